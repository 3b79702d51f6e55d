#include "sock_util.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace sta {

namespace {

// Time left until deadline, zero once it has passed.
timespec TimeLeft(const timespec& deadline) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left = {deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
        left.tv_sec -= 1;
        left.tv_nsec += 1000000000L;
    }
    if (left.tv_sec < 0) left = {0, 0};
    return left;
}

// Waits for events on fd until the deadline (see WaitReadable).
bool WaitFor(int fd, short events, const Deadline& deadline, int* err) {
    for (;;) {
        timespec left = deadline.none ? timespec{0, 0} : TimeLeft(deadline.at);
        pollfd p = {fd, events, 0};
        const int r = ppoll(&p, 1, deadline.none ? nullptr : &left, nullptr);
        if (r > 0) return true;
        if (r == 0) {
            *err = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR) {
            *err = errno;
            return false;
        }
    }
}

}  // namespace

int Ipv4Socket(int type, int* err) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) *err = errno;
    return fd;
}

bool SetNonBlocking(int fd, bool on, int* err) {
    int value = on ? 1 : 0;
    if (ioctl(fd, FIONBIO, &value) == 0) return true;
    *err = errno;
    return false;
}

bool AckNow(int fd, int* err) {
    const int on = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on) == 0) return true;
    *err = errno;
    return false;
}

bool SetTimeLimit(int fd, int option, unsigned int ms, int* err) {
    timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0) return true;
    *err = errno;
    return false;
}

sockaddr_in Ipv4Address(uint32_t ip, unsigned short port) {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = ip;
    return a;
}

namespace {
ssize_t SendSome(int fd, const char* p, size_t n, int flags) { return send(fd, p, n, flags | MSG_NOSIGNAL); }
}  // namespace

bool SendAll(int fd, const void* data, size_t n, int* err) {
    return TransferAll(data, n, err, [fd](const char* p, size_t left) { return SendSome(fd, p, left, 0); });
}

bool SendAllBy(int fd, const void* data, size_t n, const Deadline& deadline, int* err) {
    // A send that finds no room waits for it here, so that TransferAll sees
    // only sends that took bytes, failed, or ran out of time (ETIMEDOUT).
    return TransferAll(data, n, err, [fd, &deadline](const char* p, size_t left) -> ssize_t {
        for (;;) {
            const ssize_t r = SendSome(fd, p, left, MSG_DONTWAIT);
            if (r >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return r;
            int wait_err = 0;
            if (!WaitWritable(fd, deadline, &wait_err)) {
                errno = wait_err;
                return -1;
            }
        }
    });
}

bool Connect(int fd, const sockaddr_in& to, int* err) {
    if (connect(fd, AsSockaddr(to), sizeof to) == 0) return true;
    *err = errno;
    return false;
}

ssize_t ReceiveSome(int fd, void* buf, size_t n, bool wait, int* err) {
    const ssize_t r = recv(fd, buf, n, wait ? 0 : MSG_DONTWAIT);
    if (r < 0) *err = errno;
    return r;
}

bool SendDatagram(int fd, const void* data, size_t n, const sockaddr_in& to, int* err) {
    ssize_t r;
    do {
        r = sendto(fd, data, n, MSG_NOSIGNAL, AsSockaddr(to), sizeof to);
    } while (r < 0 && errno == EINTR);
    if (r >= 0 && static_cast<size_t>(r) == n) return true;
    *err = r < 0 ? errno : 0;
    return false;
}

const char* DottedText(in_addr addr, char (&text)[INET_ADDRSTRLEN]) {
    if (inet_ntop(AF_INET, &addr, text, sizeof text) == nullptr) text[0] = '\0';
    return text;
}

Deadline DeadlineAfter(unsigned int ms) {
    Deadline d = {false, {0, 0}};
    clock_gettime(CLOCK_MONOTONIC, &d.at);
    d.at.tv_sec += static_cast<time_t>(ms / 1000);
    d.at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (d.at.tv_nsec >= 1000000000L) {
        d.at.tv_sec += 1;
        d.at.tv_nsec -= 1000000000L;
    }
    return d;
}

bool HasLeft(const Deadline& deadline, unsigned int ms) {
    if (deadline.none) return true;
    const timespec left = TimeLeft(deadline.at);
    return static_cast<uint64_t>(left.tv_sec) * 1000 + static_cast<uint64_t>(left.tv_nsec) / 1000000 >= ms;
}

int64_t MillisSinceBoot() {
    timespec t;
    // A kernel older than 2.6.39 has no CLOCK_BOOTTIME; Android's all have it.
    if (clock_gettime(CLOCK_BOOTTIME, &t) != 0) clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool WaitReadable(int fd, const Deadline& deadline, int* err) { return WaitFor(fd, POLLIN, deadline, err); }

bool WaitWritable(int fd, const Deadline& deadline, int* err) { return WaitFor(fd, POLLOUT, deadline, err); }

ConnectEnd ConnectWithin(int fd, const sockaddr_in& to, unsigned int ms, int* err) {
    if (!SetNonBlocking(fd, true, err)) return ConnectEnd::kFailed;
    // A connect that is under way, or that a signal interrupted, completes
    // in the background: the wait below sees its end either way.
    if (!Connect(fd, to, err) && *err != EINPROGRESS && *err != EINTR) return ConnectEnd::kFailed;
    if (!WaitWritable(fd, DeadlineAfter(ms), err)) return *err == ETIMEDOUT ? ConnectEnd::kTimedOut : ConnectEnd::kFailed;
    int pending = 0;
    socklen_t size = sizeof pending;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) pending = errno;
    if (pending != 0) {
        *err = pending;
        return ConnectEnd::kFailed;
    }
    return ConnectEnd::kConnected;
}

addrinfo* LookupIpv4(const char* name) {
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0) return nullptr;
    return list;
}

}  // namespace sta
