#include "net_util.h"

#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tools {

namespace {

constexpr int LISTEN_BACKLOG = 16;

std::string Reason(const char* what) { return std::string(what) + ": " + strerror(errno); }

bool MakeAddress(const char* dotted, uint16_t port, sockaddr_in* out, std::string* err) {
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    if (inet_pton(AF_INET, dotted, &out->sin_addr) != 1) {
        *err = std::string("not a dotted IPv4 address: ") + dotted;
        return false;
    }
    return true;
}

int BoundSocket(int type, const char* dotted, uint16_t port, std::string* err) {
    sockaddr_in addr;
    if (!MakeAddress(dotted, port, &addr, err)) return -1;
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = Reason("socket");
        return -1;
    }
    int on = 1;
    if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) < 0) {
        *err = Reason(("bind " + AddressText(addr)).c_str());
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool ParseUnsigned(const char* text, unsigned long max, unsigned long* value) {
    if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end;
    unsigned long v = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *value = v;
    return true;
}

bool ParsePort(const char* text, uint16_t* port) {
    unsigned long v;
    if (!ParseUnsigned(text, 65535, &v)) return false;
    *port = static_cast<uint16_t>(v);
    return true;
}

int TcpListen(const char* dotted, uint16_t port, std::string* err) {
    int fd = BoundSocket(SOCK_STREAM, dotted, port, err);
    if (fd >= 0 && listen(fd, LISTEN_BACKLOG) < 0) {
        *err = Reason("listen");
        close(fd);
        return -1;
    }
    return fd;
}

int UdpBind(const char* dotted, uint16_t port, std::string* err) {
    return BoundSocket(SOCK_DGRAM, dotted, port, err);
}

sockaddr_in LocalAddress(int fd) {
    sockaddr_in addr;
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) memset(&addr, 0, sizeof addr);
    return addr;
}

uint16_t LocalPort(int fd) { return ntohs(LocalAddress(fd).sin_port); }

std::string AddressText(const sockaddr_in& addr) {
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

int Accept(int listener, sockaddr_in* peer) {
    for (;;) {
        socklen_t len = sizeof *peer;
        int fd = accept4(listener, reinterpret_cast<sockaddr*>(peer), &len, SOCK_CLOEXEC);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

ssize_t Recv(int fd, void* buf, size_t len) {
    for (;;) {
        ssize_t n = recv(fd, buf, len, 0);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool SendAll(int fd, const void* buf, size_t len) {
    const char* p = static_cast<const char*>(buf);
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace tools
