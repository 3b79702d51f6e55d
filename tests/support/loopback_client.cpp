/*
 * Plays the client side against the tools' servers. Connection gathers what arrives in pending_
 * through ReadSome, and ReadHttpResponse cuts one response at a time from its front, so responses
 * that arrive together are handed out in turn. A failed connect leaves fd_ negative, so
 * connected() has to be checked first.
 */
#include "loopback_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "net_util.h"

bool SendDatagram(int port, const Bytes& data) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr = tools::LoopbackAddress(static_cast<uint16_t>(port));
    ssize_t n = sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    close(fd);
    return n == static_cast<ssize_t>(data.size());
}

Connection::Connection(int port) : fd_(tools::ConnectLoopback(static_cast<uint16_t>(port))) {}

Connection::~Connection() {
    if (fd_ >= 0) close(fd_);
}

bool Connection::Send(const void* data, size_t len) { return tools::SendAll(fd_, data, len); }

ssize_t Connection::ReadSome(std::chrono::steady_clock::time_point deadline) {
    if (!tools::Readable(fd_, tools::MillisLeft(deadline))) {
        // Sets errno itself, since ClosedByPeer reads it after a -1 and an old ECONNRESET would
        // pass for a close.
        errno = ETIMEDOUT;
        return -1;
    }
    char buf[4096];
    ssize_t n = tools::Recv(fd_, buf, sizeof buf);
    if (n > 0) pending_.append(buf, static_cast<size_t>(n));
    return n;
}

bool Connection::ReadHttpResponse(std::chrono::milliseconds limit, std::string* head, std::string* body) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
        if (ReadSome(deadline) <= 0) return false;
    *head = pending_.substr(0, end);
    size_t at = head->find("\r\nContent-Length: ");
    if (at == std::string::npos) return false;
    size_t length = strtoul(head->c_str() + at + strlen("\r\nContent-Length: "), nullptr, 10);
    // With a 34-byte head and a Content-Length of 5, total is 34 + 4 + 5 = 43; anything beyond
    // that stays in pending_.
    size_t total = end + 4 + length;
    while (pending_.size() < total)
        if (ReadSome(deadline) <= 0) return false;
    *body = pending_.substr(end + 4, length);
    pending_.erase(0, total);
    return true;
}

bool Connection::ClosedByPeer(std::chrono::milliseconds limit, std::string* rest) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    ssize_t n;
    while ((n = ReadSome(deadline)) > 0) {
    }
    // Includes bytes left over from earlier reads, and is filled even when the result is false.
    if (rest) *rest = pending_;
    return n == 0 || errno == ECONNRESET;
}

std::string PushRequest(const std::string& body) {
    return "POST http://push.example:1863/ HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}
