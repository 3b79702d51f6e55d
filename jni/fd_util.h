// The descriptor helpers that the socket and the file helpers share: the
// owner of one descriptor, and the loop that hands bytes to a send or a
// write until all are taken. Same error convention as sock_util.h.
#ifndef STA_FD_UTIL_H
#define STA_FD_UTIL_H

#include <errno.h>
#include <stddef.h>
#include <sys/types.h>
#include <unistd.h>

namespace sta {

// The owner of one descriptor, which it closes when it goes (sock_util.h
// says why the close's result is not needed). Every descriptor the library opens
// for the length of a call is held in one, so that no return path closes by
// hand.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0) close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over to the caller, who closes it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Hands the n bytes to io(p, left), a send or a write, until all are taken:
// a short call goes on with the rest, an interrupted one that took no byte
// is made again. False with *err the error number, or 0 when a call took
// no byte and gave no error.
template <class Io>
inline bool TransferAll(const void* data, size_t n, int* err, Io io) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t r = io(p, n);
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

}  // namespace sta

#endif  // STA_FD_UTIL_H
