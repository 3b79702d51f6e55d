// The bench's loopback peers.
#include "loopback.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "net_util.h"

namespace bench {

namespace {

constexpr int kPollMs = 100;          // how often a peer looks at its stop flag
constexpr size_t kBufferSize = 65536;

[[noreturn]] void Die(const char* what) {
    fprintf(stderr, "loopback: %s\n", what);
    abort();
}

// The value of the request's Content-Length field (any case), or 0.
size_t ContentLength(const std::string& head) {
    static const char kName[] = "content-length:";
    for (size_t at = 0; (at = head.find_first_of("cC", at)) != std::string::npos; at++) {
        if (strncasecmp(head.c_str() + at, kName, sizeof kName - 1) == 0)
            return strtoul(head.c_str() + at + sizeof kName - 1, nullptr, 10);
    }
    return 0;
}

}  // namespace

void SetTimeouts(int fd, int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Peer::Peer(int type) {
    std::string err;
    fd_ = type == SOCK_STREAM ? tools::TcpListen("127.0.0.1", 0, &err, SOMAXCONN)
                              : tools::UdpBind("127.0.0.1", 0, &err);
    if (fd_ < 0) Die(err.c_str());
    port_ = tools::LocalPort(fd_);
}

Peer::~Peer() { close(fd_); }

void Peer::Start() { thread_ = std::thread([this] { Serve(); }); }

void Peer::Stop() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
}

bool Peer::Readable(int fd) const { return tools::Readable(fd, kPollMs); }

UdpReceiver::UdpReceiver() : Peer(SOCK_DGRAM) { Start(); }
UdpReceiver::~UdpReceiver() { Stop(); }

void UdpReceiver::Serve() {
    char buf[kBufferSize];
    while (!stopping()) {
        if (Readable(fd_)) recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    }
}

TcpSink::TcpSink() : Peer(SOCK_STREAM) { Start(); }
TcpSink::~TcpSink() { Stop(); }

void TcpSink::Serve() {
    char buf[kBufferSize];
    while (!stopping()) {
        if (!Readable(fd_)) continue;
        int conn = tools::Accept(fd_, nullptr);
        if (conn < 0) continue;
        // Read until the client closes (or the wait runs out), then close
        // with a reset instead of a FIN: the client's side then ends at once
        // instead of waiting in TIME_WAIT. Reports make a connection each,
        // tens of thousands a second; left in TIME_WAIT they would use up the
        // ephemeral ports, and connects would slow down as the kernel
        // searches for a free one.
        while (!stopping() && Readable(conn) && recv(conn, buf, sizeof buf, 0) > 0) {
        }
        tools::CloseWithReset(conn);
    }
}

HttpEchoServer::HttpEchoServer() : Peer(SOCK_STREAM) { Start(); }
HttpEchoServer::~HttpEchoServer() { Stop(); }

void HttpEchoServer::Serve() {
    while (!stopping()) {
        if (!Readable(fd_)) continue;
        int conn = tools::Accept(fd_, nullptr);
        if (conn < 0) continue;
        ServeConnection(conn);
        close(conn);
    }
}

void HttpEchoServer::ServeConnection(int conn) {
    std::string in, out;
    char buf[kBufferSize];
    while (!stopping()) {
        size_t end = in.find("\r\n\r\n");
        size_t body = end == std::string::npos ? 0 : ContentLength(in.substr(0, end));
        if (end != std::string::npos && in.size() >= end + 4 + body) {
            // One whole request: answer it with one send.
            out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n";
            out.append(in, end + 4, body);
            if (!tools::SendAll(conn, out)) return;
            in.erase(0, end + 4 + body);
            continue;
        }
        if (!Readable(conn)) continue;
        ssize_t n = recv(conn, buf, sizeof buf, 0);
        if (n <= 0) return;   // the client closed the connection
        in.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace bench
