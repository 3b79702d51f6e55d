// The library's system-call helpers: the socket and wait calls of the
// report transmission and the push client are made here, each wrapped once,
// and the file calls of the save and the re-send in file_util.h, under the
// same convention; fd_util.h holds what both share.
// The units call directly only what gives its whole answer in one call and
// needs no convention: fstat, inet_pton, the wall clock of a time stamp and
// of the address cache, and the push client's shutdown and its close, whose
// result net_close returns.
//
// One error convention: a helper that can fail returns false (-1 for a
// descriptor or a count) and leaves the error number in *err; errno is not
// part of any helper's result. LookupIpv4 alone returns null with no error
// number, since the resolver's codes are not error numbers. The one helper with three outcomes,
// ConnectWithin, says so in its result type. Calls are made again after
// EINTR, and waits go on with the time that is left.
//
// Every descriptor a helper makes is close-on-exec (SOCK_CLOEXEC, O_CLOEXEC),
// so a process the app starts inherits none of them.
//
// Results not checked, and why:
//   - close: the library closes only descriptors whose bytes are sent or on
//     disk already (a save syncs before it renames), and Linux frees the
//     descriptor even when close reports an error, so there is nothing to
//     do again;
//   - clock_gettime(CLOCK_MONOTONIC): fails only for an unknown clock or a
//     bad pointer, neither of which can occur here;
//   - the unlinkat that removes a failed save's temporary file (file_util.h).
#ifndef STA_SOCK_UTIL_H
#define STA_SOCK_UTIL_H

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "fd_util.h"

namespace sta {

// ---- Sockets ----------------------------------------------------------------

// A new IPv4 socket of type SOCK_STREAM or SOCK_DGRAM, close-on-exec. -1
// with *err.
int Ipv4Socket(int type, int* err);

// Turns fd's non-blocking mode on or off. False with *err.
bool SetNonBlocking(int fd, bool on, int* err);

// Sets fd's receive (SO_RCVTIMEO) or send (SO_SNDTIMEO) time limit, option,
// to ms milliseconds; 0 is no limit. Linux applies the send limit to a
// blocking connect as well. False with *err.
bool SetTimeLimit(int fd, int option, unsigned int ms, int* err);

// Acknowledges what fd has received at once, instead of after the delayed
// acknowledgement's wait (TCP_QUICKACK). Linux keeps it only until the
// next exchange of data turns the delay back on. False with *err.
bool AckNow(int fd, int* err);

// The IPv4 address ip (network byte order) and port (host byte order).
sockaddr_in Ipv4Address(uint32_t ip, unsigned short port);

inline const sockaddr* AsSockaddr(const sockaddr_in& a) { return reinterpret_cast<const sockaddr*>(&a); }

// Sends all n bytes on a connected stream, going on after short sends and
// after sends interrupted before they took a byte. MSG_NOSIGNAL: a peer that
// has gone gives EPIPE, never a SIGPIPE that would end the app. False when a
// send failed, with *err its error number (EAGAIN: the send time limit ran
// out), or 0 when a send took no byte and gave no error.
bool SendAll(int fd, const void* data, size_t n, int* err);

// One connect of fd to to; a blocking one is bounded by fd's send time
// limit. Not made again after a signal: an interrupted connect goes on in
// the background and cannot simply be repeated (EALREADY), so what EINTR
// means is the caller's to decide. False with *err.
bool Connect(int fd, const sockaddr_in& to, int* err);

// One receive of up to n bytes into buf; with wait false it takes only what
// is there already (MSG_DONTWAIT). The count, 0 at the stream's end, or -1
// with *err, EINTR and EAGAIN included: what to do then is the caller's
// loop's to decide.
ssize_t ReceiveSome(int fd, void* buf, size_t n, bool wait, int* err);

// Sends n bytes as one datagram to to. True only when the system took all
// of them; else *err is the error number (0 for a datagram sent short).
bool SendDatagram(int fd, const void* data, size_t n, const sockaddr_in& to, int* err);

// The dotted text of addr into text, which is empty should inet_ntop fail.
const char* DottedText(in_addr addr, char (&text)[INET_ADDRSTRLEN]);

// A point on the monotonic clock that a series of waits may not pass, or
// none (wait without limit).
struct Deadline {
    bool none;
    timespec at;
};

// The deadline ms milliseconds from now (0: now, so a wait only looks).
Deadline DeadlineAfter(unsigned int ms);

// No deadline: a wait waits for as long as it takes.
constexpr Deadline kNoDeadline = {true, {0, 0}};

// Whether at least ms milliseconds are left before the deadline (always,
// for no deadline).
bool HasLeft(const Deadline& deadline, unsigned int ms);

// Milliseconds since the system started, the time it spent suspended
// included (CLOCK_BOOTTIME): for a limit that a peer keeps by its own
// clock while the phone sleeps, such as a server's idle timeout. The
// monotonic clock of Deadline stops during a suspend.
int64_t MillisSinceBoot();

// Wait until fd has bytes to read (WaitReadable) or room to write
// (WaitWritable), or an end or error to tell, going on after signals with
// the time that is left. poll, unlike select's fixed set, takes any
// descriptor number. False when the deadline passed (*err ETIMEDOUT) or the
// wait failed (*err its error number). A wait that runs out ends at the
// deadline, later only by the time the system takes to wake the thread
// (ppoll's timer slack, 50 us by default, and the scheduler's delay).
bool WaitReadable(int fd, const Deadline& deadline, int* err);
bool WaitWritable(int fd, const Deadline& deadline, int* err);

// SendAll held against a deadline: each send takes only the room there is
// (MSG_DONTWAIT) and a full connection is waited on with WaitWritable, so
// neither a peer that stops reading nor signals (with or without
// SA_RESTART) make it end later than the deadline. False with *err as
// SendAll gives it, or ETIMEDOUT when the deadline passed first.
bool SendAllBy(int fd, const void* data, size_t n, const Deadline& deadline, int* err);

// How ConnectWithin ended: three outcomes, since a caller tells a connect
// that ran out of time from one that failed.
enum class ConnectEnd { kConnected, kFailed, kTimedOut };

// Connects fd to to within ms milliseconds: a non-blocking connect, a wait
// for writability, then the socket's pending error. fd is left
// non-blocking. On kFailed *err is the error number of the failed step.
ConnectEnd ConnectWithin(int fd, const sockaddr_in& to, unsigned int ms, int* err);

// The IPv4 addresses of name in the resolver's order, one entry each, or
// null when it has none. getaddrinfo keeps its answer per call, unlike
// gethostbyname's shared static one, so both subsystems may resolve on
// different threads at once. The caller frees the list with freeaddrinfo.
addrinfo* LookupIpv4(const char* name);

// The IPv4 address of a list entry of LookupIpv4.
inline in_addr EntryAddress(const addrinfo* ai) { return reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr; }

}  // namespace sta

#endif  // STA_SOCK_UTIL_H
