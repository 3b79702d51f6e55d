#include "sock_util.h"

#include <errno.h>
#include <poll.h>
#include <string.h>

namespace sta {

timeval MsToTimeval(unsigned int ms) {
    timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return tv;
}

sockaddr_in Ipv4Address(uint32_t ip, unsigned short port) {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = ip;
    return a;
}

bool SendAll(int fd, const void* data, size_t n, int* err) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r > 0) {
            p += r;
            n -= static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        *err = r < 0 ? errno : 0;
        return false;
    }
    return true;
}

Deadline DeadlineAfter(int ms) {
    Deadline d = {ms <= 0, {0, 0}};
    if (d.none) return d;
    clock_gettime(CLOCK_MONOTONIC, &d.at);
    d.at.tv_sec += static_cast<time_t>(ms / 1000);
    d.at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (d.at.tv_nsec >= 1000000000L) {
        d.at.tv_sec += 1;
        d.at.tv_nsec -= 1000000000L;
    }
    return d;
}

bool WaitReadable(int fd, const Deadline& deadline, int* err) {
    for (;;) {
        timespec left = {0, 0};
        if (!deadline.none) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            left = {deadline.at.tv_sec - now.tv_sec, deadline.at.tv_nsec - now.tv_nsec};
            if (left.tv_nsec < 0) {
                left.tv_sec -= 1;
                left.tv_nsec += 1000000000L;
            }
            if (left.tv_sec < 0) left = {0, 0};
        }
        pollfd p = {fd, POLLIN, 0};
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
