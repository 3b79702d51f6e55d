/*
 * Wraps the IPv4 socket calls so that callers deal in plain descriptors, counts and addresses. The
 * set-up functions build an address, open a socket held by an OwnedFd and call release() only
 * after the last step has worked, which passes the descriptor to the caller. The transfer
 * functions loop around one system call and repeat it on EINTR; other failures go straight back
 * with errno. Timed waits count down to one steady-clock deadline through MillisLeft.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1   // recvmmsg
#endif
#include "net_util.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fd_util.h"   // sta::OwnedFd

namespace tools {

namespace {

// Reads errno when called, so it has to run before another system call can overwrite the value.
std::string Reason(const std::string& what) { return what + ": " + strerror(errno); }

// Takes the port in host order and stores it in network order: 5555 (0x15b3) becomes the bytes 15
// b3.
sockaddr_in Ipv4Address(in_addr ip, uint16_t port) {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr = ip;
    return a;
}

const sockaddr* Sa(const sockaddr_in& a) { return reinterpret_cast<const sockaddr*>(&a); }

// The address getsockname or getpeername gives for fd; all zero on failure.
sockaddr_in SocketName(int fd, int (*name)(int, sockaddr*, socklen_t*)) {
    sockaddr_in addr;
    // Goes in as the room in addr and comes back as the length of the address.
    socklen_t len = sizeof addr;
    if (name(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) memset(&addr, 0, sizeof addr);
    return addr;
}

}  // namespace

bool ParseUnsigned(const char* text, unsigned long max, unsigned long* value) {
    // strtoul itself skips leading blanks and accepts a sign, and would turn "-1" into a huge
    // value without an error; demanding a digit first rules that out.
    if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
    // strtoul sets ERANGE on overflow but leaves errno alone on success, so an old value would
    // look like a failure.
    errno = 0;
    char* end;
    unsigned long v = strtoul(text, &end, 10);
    // The end test refuses text such as "80x". *value stays untouched on every refusal.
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

sockaddr_in LoopbackAddress(uint16_t port) {
    in_addr loopback;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    return Ipv4Address(loopback, port);
}

int BindIpv4(int type, const char* dotted, uint16_t port, std::string* err) {
    in_addr ip;
    // Malformed text gives 0 and sets no errno, hence the message without Reason.
    if (inet_pton(AF_INET, dotted, &ip) != 1) {
        *err = std::string("not a dotted IPv4 address: ") + dotted;
        return -1;
    }
    sockaddr_in addr = Ipv4Address(ip, port);
    sta::OwnedFd fd(socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        *err = Reason("socket");
        return -1;
    }
    int on = 1;
    // Has to come before bind, which is where address reuse is looked at.
    if (type == SOCK_STREAM && setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        *err = Reason("SO_REUSEADDR");
        return -1;
    }
    if (bind(fd.get(), Sa(addr), sizeof addr) < 0) {
        *err = Reason("bind " + AddressText(addr));
        return -1;
    }
    return fd.release();
}

int TcpListen(const char* dotted, uint16_t port, std::string* err, int backlog) {
    sta::OwnedFd fd(BindIpv4(SOCK_STREAM, dotted, port, err));
    // BindIpv4 has already filled *err.
    if (!fd.valid()) return -1;
    if (listen(fd.get(), backlog) < 0) {
        *err = Reason("listen");
        return -1;
    }
    return fd.release();
}

int UdpBind(const char* dotted, uint16_t port, std::string* err) {
    return BindIpv4(SOCK_DGRAM, dotted, port, err);
}

int ConnectLoopback(uint16_t port) {
    sta::OwnedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return -1;
    sockaddr_in addr = LoopbackAddress(port);
    // An interrupted connect goes on in the background; poll sees its end.
    if (connect(fd.get(), Sa(addr), sizeof addr) < 0 && errno != EINTR) return -1;
    return fd.release();
}

sockaddr_in LocalAddress(int fd) { return SocketName(fd, getsockname); }

// Gives 0 when the address cannot be read, because SocketName zeroes it.
uint16_t LocalPort(int fd) { return ntohs(LocalAddress(fd).sin_port); }

sockaddr_in PeerAddress(int fd) { return SocketName(fd, getpeername); }

std::string AddressText(const sockaddr_in& addr) {
    // The "?" stays if the conversion fails.
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

int Accept(int listener, sockaddr_in* peer) {
    for (;;) {
        // Set again for each try, as accept4 writes to it. sizeof does not evaluate its operand,
        // so a null peer is not dereferenced here.
        socklen_t len = sizeof *peer;
        int fd = accept4(listener, reinterpret_cast<sockaddr*>(peer), peer ? &len : nullptr, SOCK_CLOEXEC);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

ssize_t Recv(int fd, void* buf, size_t len) {
    for (;;) {
        ssize_t n = recv(fd, buf, len, 0);
        if (n >= 0 || errno != EINTR) return n;
    }
}

int RecvWaiting(int fd, mmsghdr* msgs, unsigned n) {
    for (;;) {
        int got = recvmmsg(fd, msgs, n, MSG_DONTWAIT, nullptr);
        if (got >= 0 || errno != EINTR) return got;
    }
}

int SetReceiveBuffer(int fd, int bytes) {
    // The forced form passes over the system's limit (net.core.rmem_max)
    // where the process may; elsewhere the plain one is capped at it.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    // Neither request above is checked; reading the size back shows what took effect. Linux
    // doubles the size it is asked for, so the result can exceed bytes.
    int got = 0;
    socklen_t len = sizeof got;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &len) != 0) return -1;
    return got;
}

bool SendAll(int fd, const void* buf, size_t len) {
    const char* p = static_cast<const char*>(buf);
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // After a failure part of the buffer may already be sent, and the caller is not told how
        // much.
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool Readable(int fd, int ms) {
    // A wait interrupted by a signal goes on with what is left of the limit.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    pollfd p = {fd, POLLIN, 0};
    int r;
    do r = poll(&p, 1, ms < 0 ? -1 : MillisLeft(deadline));
    while (r < 0 && errno == EINTR);
    // A hang-up or socket error also makes poll return 1, so true means that a read will not
    // block, not that data is there.
    return r > 0;
}

void CloseWithReset(int fd) {
    // Without the option the close is an orderly one; it still closes.
    linger reset = {1, 0};
    // Must precede close, which acts on the option. The descriptor is gone afterwards.
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
}

void ShutdownSend(int fd) { shutdown(fd, SHUT_WR); }

int MillisLeft(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The clamp matters to poll, where a negative limit means waiting forever. Fractions are
    // dropped: 1.9 ms left gives 1.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace tools
