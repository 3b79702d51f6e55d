// Client sockets on the loopback interface for tests of the tools. Every
// read waits at most the limit it is given.
#ifndef STA_TEST_LOOPBACK_CLIENT_H
#define STA_TEST_LOOPBACK_CLIENT_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The bytes of a push request that carries body, as a client sends it to
// sta-pushd.
std::string PushRequest(const std::string& body);

// One datagram to 127.0.0.1:port from a fresh socket; whether it was sent.
bool SendDatagram(int port, const Bytes& data);

// A TCP connection to 127.0.0.1:port, closed when it goes out of scope.
class Connection {
public:
    explicit Connection(int port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Sends every byte; whether all went.
    bool Send(const void* data, size_t len);
    bool Send(const std::string& text) { return Send(text.data(), text.size()); }
    bool Send(const Bytes& data) { return Send(data.data(), data.size()); }

    // Reads one HTTP response framed by its Content-Length; false when it
    // is not complete within the limit. *head excludes the blank line.
    // Bytes past the response are kept for the next read.
    bool ReadHttpResponse(std::chrono::milliseconds limit, std::string* head, std::string* body);
    // True when the peer closes the connection within the limit; what it
    // sent before goes to *rest.
    bool ClosedByPeer(std::chrono::milliseconds limit, std::string* rest = nullptr);

private:
    // Reads once into pending_, waiting at most until the deadline: the
    // bytes read, 0 at the peer's end, -1 on an error or at the deadline
    // (errno ETIMEDOUT; also when the wait itself failed).
    ssize_t ReadSome(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string pending_;  // received, not yet handed out
};

#endif
