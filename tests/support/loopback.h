// Real loopback peers for the transmission tests: sockets on 127.0.0.1 that
// record what reaches them, and servers that refuse or never answer. Every
// wait is bounded by the timeout its caller gives.
#ifndef STA_TEST_LOOPBACK_H
#define STA_TEST_LOOPBACK_H

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net_util.h"

using Bytes = std::vector<uint8_t>;

constexpr int kWaitMs = 10000;   // limit of every wait for a peer

// The tools' socket helpers (tools/net_util.h) are the tests' too; these
// are the ones the tests call by their short names.
using tools::CloseWithReset;
using tools::LocalPort;
using tools::Readable;
using tools::SendAll;

// The address of a dotted text (network byte order), or 0.0.0.0.
inline in_addr Ip(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a;
}

// A UDP socket bound to 127.0.0.1 on a port of the system's choice.
class UdpReceiver {
public:
    UdpReceiver();
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    uint16_t port() const { return port_; }
    // The next datagram, whole; nothing when none came within timeoutMs.
    std::optional<Bytes> Receive(int timeoutMs = kWaitMs);
    // Sends a marker datagram of its own and receives: true when the marker
    // is the first to arrive, that is when nothing came before it.
    bool NothingArrived();

private:
    int fd_;
    uint16_t port_;
};

// A TCP listener on 127.0.0.1.
class TcpReceiver {
public:
    explicit TcpReceiver(int backlog = 16);
    ~TcpReceiver();
    TcpReceiver(const TcpReceiver&) = delete;
    TcpReceiver& operator=(const TcpReceiver&) = delete;

    uint16_t port() const { return port_; }
    // Accepts one connection and reads it to its end: the bytes, possibly
    // none; nothing when no connection came or it did not end in time.
    // onData, when given, runs once the first bytes are in.
    std::optional<Bytes> Receive(int timeoutMs = kWaitMs, const std::function<void()>& onData = nullptr);
    // Accepts one connection, closes its own side at once (FIN), reads at
    // least n bytes and then resets the connection (SO_LINGER 0): a sender
    // still sending meets EPIPE. False when that did not happen in time.
    bool HangUpAfter(size_t n, int timeoutMs = kWaitMs);
    // Makes a marker connection of its own and accepts: true when the
    // marker is the first connection in the queue.
    bool NothingArrived();

private:
    int Accept(int timeoutMs);
    int fd_;
    uint16_t port_;
};

// A receiver of either transport, for tests run over both.
struct Receiver {
    explicit Receiver(bool udp) : udp(udp) {}
    bool udp;
    UdpReceiver datagrams;
    TcpReceiver stream;
    uint16_t port() const { return udp ? datagrams.port() : stream.port(); }
    std::optional<Bytes> Receive() { return udp ? datagrams.Receive() : stream.Receive(); }
    bool NothingArrived() { return udp ? datagrams.NothingArrived() : stream.NothingArrived(); }
};

// A TCP port on 127.0.0.1 with a bound socket that does not listen, so that
// every connect to it is refused.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    uint16_t port() const { return port_; }

private:
    int fd_;
    uint16_t port_;
};

// A listener made with backlog 0 that never accepts, with one connection
// already queued: the system drops the handshake of any further connect,
// which stays in progress for minutes.
class StalledListener {
public:
    StalledListener();
    ~StalledListener();
    uint16_t port() const { return port_; }

private:
    int fd_;
    int queued_;
    uint16_t port_;
};

// Runs fn in a child process and returns its result as the child's exit
// status (128 + the signal when a signal ended it). The child is ended by
// an alarm after 60 seconds, so the wait is bounded.
int RunInChild(const std::function<int()>& fn);

// Interrupts one thread with signo (SIGUSR1 unless told) about every
// millisecond until destroyed, for kWaitMs at most. Its handler does
// nothing; without restart (no SA_RESTART) blocking calls return EINTR or a
// short count, with it the system makes some of them again.
class Interrupter {
public:
    explicit Interrupter(pthread_t target = pthread_self(), int signo = SIGUSR1, bool restart = false);
    ~Interrupter();
    int sent() const { return sent_; }

private:
    pthread_t target_;
    int signo_;
    std::atomic<int> sent_{0};
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// A fresh directory under /tmp, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // The names in the directory, sorted.
    std::vector<std::string> Names() const;

private:
    std::string path_;
};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);

#endif
