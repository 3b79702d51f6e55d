// The bench's own loopback peers (127.0.0.1 only), each serving on a
// thread of its own until destroyed: a UDP receiver and a TCP sink for the
// reports, an HTTP server for the push exchanges. Every wait of theirs has
// a limit, so that they notice when to stop.
#ifndef STA_BENCH_LOOPBACK_H
#define STA_BENCH_LOOPBACK_H

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace bench {

// Sets a socket's receive and send timeouts; the bench's clients use it so
// that none of their calls can block for ever.
void SetTimeouts(int fd, int ms);

// A listening or bound socket on 127.0.0.1 with an ephemeral port, served
// by a thread that runs Serve() until the peer is destroyed.
class Peer {
public:
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    virtual ~Peer();
    uint16_t port() const { return port_; }

protected:
    explicit Peer(int type);
    // Start runs Serve on the peer's thread; the derived class's destructor
    // calls Stop, which ends and joins it.
    void Start();
    void Stop();
    bool stopping() const { return stop_.load(std::memory_order_relaxed); }
    // Waits up to the poll interval for fd to become readable: true when
    // it is, false on a timeout (the caller then looks at stopping()).
    bool Readable(int fd) const;
    int fd_ = -1;

private:
    virtual void Serve() = 0;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Receives datagrams and drops them.
class UdpReceiver : public Peer {
public:
    UdpReceiver();
    ~UdpReceiver() override;

private:
    void Serve() override;
};

// Accepts connections one after another and reads each to its end, then
// resets it, so that the client's side leaves no TIME_WAIT behind.
class TcpSink : public Peer {
public:
    TcpSink();
    ~TcpSink() override;

private:
    void Serve() override;
};

// An HTTP/1.1 server for one connection at a time: answers every request
// with "200 OK" and a body that repeats the request's, written with one
// send, and keeps the connection until the client closes it.
class HttpEchoServer : public Peer {
public:
    HttpEchoServer();
    ~HttpEchoServer() override;

private:
    void Serve() override;
    void ServeConnection(int conn);
};

}  // namespace bench

#endif  // STA_BENCH_LOOPBACK_H
