// Small IPv4 socket helpers shared by the report transmission and the push
// client. One error convention: a helper that can fail returns false (or
// null) and, where it says so, leaves the error number in *err.
#ifndef STA_SOCK_UTIL_H
#define STA_SOCK_UTIL_H

#include <netdb.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

namespace sta {

// ms milliseconds as the socket time-limit options take them; 0 is {0, 0},
// which those options read as no limit.
timeval MsToTimeval(unsigned int ms);

// The IPv4 address ip (network byte order) and port (host byte order).
sockaddr_in Ipv4Address(uint32_t ip, unsigned short port);

inline const sockaddr* AsSockaddr(const sockaddr_in& a) { return reinterpret_cast<const sockaddr*>(&a); }

// Sends all n bytes on a connected stream, going on after short sends and
// after sends interrupted before they took a byte. MSG_NOSIGNAL: a peer that
// has gone gives EPIPE, never a SIGPIPE that would end the app. False when a
// send failed, with *err its error number (EAGAIN: the send time limit ran
// out), or 0 when a send took no byte and gave no error.
bool SendAll(int fd, const void* data, size_t n, int* err);

// A point on the monotonic clock that a series of waits may not pass, or
// none (wait without limit).
struct Deadline {
    bool none;
    timespec at;
};

// The deadline ms milliseconds from now; none when ms is 0 or less.
Deadline DeadlineAfter(int ms);

// Waits until fd has bytes to read or an end or error to tell, going on
// after signals with the time that is left. False when the deadline passed
// (*err ETIMEDOUT) or the wait failed (*err its error number).
bool WaitReadable(int fd, const Deadline& deadline, int* err);

// The IPv4 addresses of name in the resolver's order, one entry each, or
// null when it has none. getaddrinfo keeps its answer per call, unlike
// gethostbyname's shared static one, so both subsystems may resolve on
// different threads at once. The caller frees the list with freeaddrinfo.
addrinfo* LookupIpv4(const char* name);

// The IPv4 address of a list entry of LookupIpv4.
inline in_addr EntryAddress(const addrinfo* ai) { return reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr; }

}  // namespace sta

#endif  // STA_SOCK_UTIL_H
