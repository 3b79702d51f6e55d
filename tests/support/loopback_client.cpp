#include "loopback_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(int port) {
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

int MillisLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

bool SendDatagram(int port, const Bytes& data) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr = Loopback(port);
    ssize_t n = sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    close(fd);
    return n == static_cast<ssize_t>(data.size());
}

Connection::Connection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(port);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        close(fd_);
        fd_ = -1;
    }
}

Connection::~Connection() {
    if (fd_ >= 0) close(fd_);
}

bool Connection::Send(const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = send(fd_, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool Connection::ReadSome(Clock::time_point deadline) {
    pollfd pfd = {fd_, POLLIN, 0};
    int ready;
    do {
        ready = poll(&pfd, 1, MillisLeft(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    return true;
}

bool Connection::ReadHttpResponse(std::chrono::milliseconds limit, std::string* head, std::string* body) {
    auto deadline = Clock::now() + limit;
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
        if (!ReadSome(deadline)) return false;
    *head = pending_.substr(0, end);
    size_t at = head->find("\r\nContent-Length: ");
    if (at == std::string::npos) return false;
    size_t length = strtoul(head->c_str() + at + strlen("\r\nContent-Length: "), nullptr, 10);
    size_t total = end + 4 + length;
    while (pending_.size() < total)
        if (!ReadSome(deadline)) return false;
    *body = pending_.substr(end + 4, length);
    pending_.erase(0, total);
    return true;
}

bool Connection::ClosedByPeer(std::chrono::milliseconds limit, std::string* rest) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        pollfd pfd = {fd_, POLLIN, 0};
        int ready = poll(&pfd, 1, MillisLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            pending_.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (rest) *rest = pending_;
        return n == 0 || errno == ECONNRESET;
    }
}
