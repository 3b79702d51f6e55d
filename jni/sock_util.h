// Small socket and file helpers shared by the report transmission and the
// push client. One error convention: a helper that can fail returns false
// (or null, or -1 for a descriptor) and, where it says so, leaves the error
// number in *err. Every descriptor a helper opens is close-on-exec.
#ifndef STA_SOCK_UTIL_H
#define STA_SOCK_UTIL_H

#include <netdb.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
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

// ---- Files ----------------------------------------------------------------

// Writes all n bytes, going on after short and interrupted writes. False
// with *err the error number (0 for a write that took no byte).
bool WriteAll(int fd, const void* data, size_t n, int* err);

// Reads until end of file or until cap bytes are in, going on after
// interrupted reads. The count, or -1 with *err.
ssize_t ReadUpTo(int fd, void* buf, size_t cap, int* err);

// Follows path through symbolic links (at most 40) to the name they end at,
// which may not exist yet, into out (PATH_MAX bytes). A relative link is
// taken from the directory of the name that holds it. False with *err
// (ELOOP, ENAMETOOLONG, or what lstat or readlink gave).
bool FollowLinks(const char* path, char* out, int* err);

// The directory part of path opened for the *at calls, with *base pointed
// at the last component inside path ("." when path has no slash). -1 with
// *err, EISDIR when path ends in a slash.
int OpenParentDir(const char* path, const char** base, int* err);

// Temporary files beside a file named base in directory dirfd, named
//   .<base>.sta-tmp-XXXXXX
// with base cut to fit NAME_MAX. CreateTempBeside makes a new one (mode
// 0600, opened for writing) into name (NAME_MAX + 1 bytes) and holds an
// exclusive flock on it for as long as the descriptor stays open, so that
// RemoveLeftoverTemps, which removes every such file whose lock it can
// take, removes only the files of saves that have ended without renaming
// theirs (a killed process gives up its locks). -1 with *err. Where the
// file system has no flock, nothing is removed.
int CreateTempBeside(int dirfd, const char* base, char* name, int* err);
void RemoveLeftoverTemps(int dirfd, const char* base);

}  // namespace sta

#endif  // STA_SOCK_UTIL_H
