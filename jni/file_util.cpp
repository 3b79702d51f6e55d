#include "file_util.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace sta {

namespace {

constexpr int kMaxLinks = 40;                 // as the kernel's own limit
constexpr char kTempMark[] = ".sta-tmp-";
constexpr size_t kTempRandom = 6;
constexpr size_t kTempMarkLen = sizeof kTempMark - 1;
// "." + base + mark + random fits NAME_MAX.
constexpr size_t kTempBaseMax = NAME_MAX - 1 - kTempMarkLen - kTempRandom;
constexpr int kTempAttempts = 64;
constexpr size_t kSweptPaths = 16;
constexpr size_t kMaxWords = 4;   // of ReadWords and WriteWords
// A getdents64 record: inode (8 bytes), offset (8), record length (2),
// type (1), then the name with its terminating zero.
constexpr size_t kDirentRecLen = 16;
constexpr size_t kDirentName = 19;

// ".<base cut to kTempBaseMax>.sta-tmp-" into out; its length.
size_t TempPrefix(const char* base, char* out) {
    size_t n = strnlen(base, kTempBaseMax);
    out[0] = '.';
    memcpy(out + 1, base, n);
    memcpy(out + 1 + n, kTempMark, kTempMarkLen);
    out[1 + n + kTempMarkLen] = '\0';
    return 1 + n + kTempMarkLen;
}

// Random enough to make clashes rare; O_EXCL makes them harmless.
uint64_t NameSeed() {
    static std::atomic<uint64_t> counter{0};
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    uint64_t x = (static_cast<uint64_t>(getpid()) << 40) ^ static_cast<uint64_t>(t.tv_nsec) ^
                 (static_cast<uint64_t>(t.tv_sec) << 30) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    return x;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

// The name is removed only while its lock is held here and it still is the
// file that was locked.
void RemoveIfAbandoned(int dirfd, const char* name) {
    const OwnedFd fd(openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return;
    struct stat held, named;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && fstat(fd.get(), &held) == 0 &&
        fstatat(dirfd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode) && SameFile(held, named))
        unlinkat(dirfd, name, 0);
}

int OpenWithoutWaiting(const char* path, int access, int* err) {
    int fd = open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) *err = errno;
    return fd;
}

bool WriteAll(int fd, const void* data, size_t n, int* err) {
    return TransferAll(data, n, err, [fd](const char* p, size_t left) { return write(fd, p, left); });
}

ssize_t ReadUpTo(int fd, void* buf, size_t cap, int* err) {
    char* p = static_cast<char*>(buf);
    size_t got = 0;
    while (got < cap) {
        ssize_t r = read(fd, p + got, cap - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            *err = errno;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

namespace {

// A new temporary file beside target, made and locked by CreateTempBeside,
// with its directory open: what both kinds of save start from. valid() is
// false with *err when either could not be made.
struct TempBeside {
    // Members are made in their order: base by dir's open, name by fd's.
    TempBeside(const char* target, int* err)
        : dir(OpenParentDir(target, &base, err)), fd(dir.valid() ? CreateTempBeside(dir.get(), base, name, err) : -1) {}
    bool valid() const { return fd.valid(); }
    // Removes the temporary name, the save having failed.
    void Discard() const { unlinkat(dir.get(), name, 0); }

    const char* base = nullptr;
    OwnedFd dir;
    char name[NAME_MAX + 1];
    OwnedFd fd;
};

// Both saves: data[0, n) into temp, with mode when one is given, synced,
// then moved to temp's target (over a file there when replace, else only
// where none is) while the descriptor, and with it the lock, is still held.
// *placed once the file is at the target. The new name is on the disk only
// once the directory is: until then a power cut can leave the earlier
// file, or none, at target, so the directory is synced before success.
bool PlaceFile(const TempBeside& temp, const mode_t* mode, bool replace, const void* data, size_t n,
               bool* placed, int* err) {
    const int dir = temp.dir.get(), fd = temp.fd.get();
    bool ok = WriteAll(fd, data, n, err);
    if (ok && ((mode != nullptr && fchmod(fd, *mode) != 0) || fsync(fd) != 0)) {
        *err = errno;
        ok = false;
    }
    if (ok) {
        if (!replace) {
            ok = RenameNoReplace(dir, temp.name, temp.base, err);
        } else if (renameat(dir, temp.name, dir, temp.base) != 0) {
            *err = errno;
            ok = false;
        }
    }
    if (!ok) {
        temp.Discard();
        return false;
    }
    *placed = true;
    if (fsync(dir) != 0) {
        *err = errno;
        return false;
    }
    return true;
}

// Whether the process swept the leftovers of target already; notes it when
// not. A hash of the path in a ring of the last kSweptPaths: two paths of
// one hash are as rare as to be harmless (a sweep missed until the next
// process).
bool SweptBefore(const char* target) {
    static std::atomic<uint64_t> swept[kSweptPaths];
    static std::atomic<unsigned> next{0};
    uint64_t h = 0xCBF29CE484222325ull;   // FNV-1a
    for (const char* p = target; *p != '\0'; p++) h = (h ^ static_cast<unsigned char>(*p)) * 0x100000001B3ull;
    h |= 1;   // 0 marks an empty slot
    for (const auto& slot : swept)
        if (slot.load(std::memory_order_relaxed) == h) return true;
    swept[next.fetch_add(1, std::memory_order_relaxed) % kSweptPaths].store(h, std::memory_order_relaxed);
    return false;
}

}  // namespace

bool LinkNoReplace(int dirfd, const char* from, const char* to, int* err) {
    if (linkat(dirfd, from, dirfd, to, 0) != 0) {
        *err = errno;
        return false;
    }
    unlinkat(dirfd, from, 0);   // the file is at to; a stray name is swept as a leftover
    return true;
}

bool RenameNoReplace(int dirfd, const char* from, const char* to, int* err) {
#ifdef SYS_renameat2
    constexpr unsigned kRenameNoReplace = 1;   // RENAME_NOREPLACE of linux/fs.h
    if (syscall(SYS_renameat2, dirfd, from, dirfd, to, kRenameNoReplace) == 0) return true;
    // ENOSYS: a kernel before 3.15; EINVAL: a file system without the flag.
    if (errno != ENOSYS && errno != EINVAL) {
        *err = errno;
        return false;
    }
#endif
    return LinkNoReplace(dirfd, from, to, err);
}

bool ReplaceFile(const char* target, const struct stat* old, const void* data, size_t n, int* err) {
    TempBeside temp(target, err);
    if (!temp.valid()) return false;
    if (!SweptBefore(target)) RemoveLeftoverTemps(temp.dir.get(), temp.base);
    const mode_t mode = old ? old->st_mode & 07777 : S_IRUSR | S_IWUSR;
    bool placed = false;
    return PlaceFile(temp, &mode, true, data, n, &placed, err);
}

bool CreateNewFile(const char* target, const void* data, size_t n, bool* placed, int* err, struct stat* made) {
    *placed = false;
    TempBeside temp(target, err);
    const bool ok = temp.valid() && PlaceFile(temp, nullptr, false, data, n, placed, err);
    // The descriptor still names the file now at target: its identity
    // without opening the name again.
    if (*placed && made != nullptr && fstat(temp.fd.get(), made) != 0) memset(made, 0, sizeof *made);
    return ok;
}

bool RewriteInPlace(int fd, const void* data, size_t n, int* err) {
    if (!WriteAll(fd, data, n, err)) return false;
    if (ftruncate(fd, static_cast<off_t>(n)) == 0 && fsync(fd) == 0) return true;
    *err = errno;
    return false;
}

bool FollowLinks(const char* path, char* out, int* err) {
    size_t n = strlen(path);
    if (n >= PATH_MAX) {
        *err = ENAMETOOLONG;
        return false;
    }
    memcpy(out, path, n + 1);
    for (int hops = 0;; hops++) {
        struct stat st;
        if (lstat(out, &st) != 0) {
            if (errno == ENOENT) return true;   // the name a new file takes
            *err = errno;
            return false;
        }
        if (!S_ISLNK(st.st_mode)) return true;
        if (hops == kMaxLinks) {
            *err = ELOOP;
            return false;
        }
        char link[PATH_MAX];
        ssize_t len = readlink(out, link, sizeof link);
        if (len < 0) {
            *err = errno;
            return false;
        }
        const char* slash = strrchr(out, '/');
        size_t keep = link[0] == '/' || slash == nullptr ? 0 : static_cast<size_t>(slash - out) + 1;
        if (static_cast<size_t>(len) >= sizeof link || keep + static_cast<size_t>(len) >= PATH_MAX) {
            *err = ENAMETOOLONG;
            return false;
        }
        memcpy(out + keep, link, static_cast<size_t>(len));
        out[keep + static_cast<size_t>(len)] = '\0';
    }
}

int OpenParentDir(const char* path, const char** base, int* err) {
    const char* slash = strrchr(path, '/');
    *base = slash == nullptr ? path : slash + 1;
    if (**base == '\0') {   // "dir/": no file name at all
        *err = EISDIR;
        return -1;
    }
    char dir[PATH_MAX] = ".";
    if (slash != nullptr) {
        size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);   // "/x" lies in "/"
        memcpy(dir, path, n);
        dir[n] = '\0';
    }
    return OpenDirectory(dir, err);
}

int CreateTempBeside(int dirfd, const char* base, char* name, int* err) {
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz012345";   // 32
    size_t prefix = TempPrefix(base, name);
    for (int attempt = 0; attempt < kTempAttempts; attempt++) {
        uint64_t x = NameSeed();
        for (size_t i = 0; i < kTempRandom; i++, x >>= 5) name[prefix + i] = kDigits[x & 31];
        name[prefix + kTempRandom] = '\0';
        OwnedFd fd(openat(dirfd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            *err = errno;
            return -1;
        }
        // Between the create and the lock another save may have taken the
        // file for a leftover: it then removes it, and this save makes
        // another. Once locked and still named, the file is this save's.
        if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
        struct stat st;
        if (fstat(fd.get(), &st) == 0 && st.st_nlink > 0) return fd.release();
    }
    *err = EEXIST;
    return -1;
}

bool ForEachName(int dirfd, int* err, void (*visit)(void* ctx, const char* name), void* ctx) {
    // opendir would allocate a 32 KB buffer for every call; a descriptor of
    // its own reads from the first entry.
    const OwnedFd fd(openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        *err = errno;
        return false;
    }
    alignas(8) char buf[2048];
    for (;;) {
        long got = syscall(SYS_getdents64, fd.get(), buf, sizeof buf);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return false;
        }
        for (long at = 0; at < got;) {
            unsigned short reclen;
            memcpy(&reclen, buf + at + kDirentRecLen, sizeof reclen);
            const char* name = buf + at + kDirentName;
            if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0) visit(ctx, name);
            at += reclen;
        }
    }
}

bool IsTempName(const char* name, size_t baseLen, bool (*isBase)(const char* base, size_t len)) {
    return strlen(name) == 1 + baseLen + kTempMarkLen + kTempRandom && name[0] == '.' && isBase(name + 1, baseLen) &&
           memcmp(name + 1 + baseLen, kTempMark, kTempMarkLen) == 0;
}

void RemoveLeftoverTemps(int dirfd, const char* base) {
    struct Sweep {
        int dirfd;
        char prefix[NAME_MAX + 1];
        size_t n;
    } sweep{dirfd, {}, 0};
    sweep.n = TempPrefix(base, sweep.prefix);
    int err = 0;
    ForEachName(dirfd, &err, [](void* ctx, const char* name) {
        const Sweep& s = *static_cast<const Sweep*>(ctx);
        if (strlen(name) == s.n + kTempRandom && memcmp(name, s.prefix, s.n) == 0) RemoveIfAbandoned(s.dirfd, name);
    }, &sweep);
}

int OpenLockFile(int dirfd, const char* name, int* err) {
    OwnedFd fd(openat(dirfd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0) {
        *err = errno;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {   // a FIFO or a device at the name
        *err = EINVAL;
        return -1;
    }
    return fd.release();
}

int LockWithin(int fd, unsigned ms, int* err) {
    // flock has no time limit of its own: tries without waiting, with pauses
    // that grow from 1 to 16 ms, until the limit.
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (long pause = 1;; pause = pause < 16 ? pause * 2 : 16) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            *err = errno;
            return -1;
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long waited = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited >= static_cast<long>(ms)) return 0;
        long left = static_cast<long>(ms) - waited;
        timespec nap = {0, (pause < left ? pause : left) * 1000000};
        nanosleep(&nap, nullptr);   // an interrupted pause is only shorter
    }
}

int OpenDirectory(const char* path, int* err) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) *err = errno;
    return fd;
}

bool SyncDirectory(const char* path, int* err) {
    const OwnedFd fd(OpenDirectory(path, err));
    if (!fd.valid()) return false;
    if (fsync(fd.get()) == 0) return true;
    *err = errno;
    return false;
}

bool ReadWords(int fd, int64_t* words, size_t n, int* err) {
    unsigned char b[8 * kMaxWords] = {};
    if (n > kMaxWords) n = kMaxWords;
    ssize_t r;
    do r = pread(fd, b, 8 * n, 0);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        *err = errno;
        return false;
    }
    for (size_t w = 0; w < n; w++) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; i--) v = v << 8 | b[8 * w + i];   // little-endian
        // A word the file is too short for (a new file) reads as 0.
        words[w] = 8 * (w + 1) <= static_cast<size_t>(r) ? static_cast<int64_t>(v) : 0;
    }
    return true;
}

bool WriteWords(int fd, const int64_t* words, size_t n, int* err) {
    unsigned char b[8 * kMaxWords];
    if (n > kMaxWords) n = kMaxWords;
    for (size_t w = 0; w < n; w++)
        for (int i = 0; i < 8; i++) b[8 * w + i] = static_cast<unsigned char>(static_cast<uint64_t>(words[w]) >> (8 * i));
    ssize_t r;
    do r = pwrite(fd, b, 8 * n, 0);
    while (r < 0 && errno == EINTR);
    if (r == static_cast<ssize_t>(8 * n)) return true;
    *err = r < 0 ? errno : EIO;
    return false;
}

bool StatAt(int dirfd, const char* name, struct stat* st, int* err) {
    if (fstatat(dirfd, name, st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    *err = errno;
    return false;
}

// Whether path names the file (dev, ino), without following a link: 1 it
// does, 0 no such name or another file under it, -1 with *err.
static int NameHolds(const char* path, dev_t dev, ino_t ino, int* err) {
    struct stat named;
    if (!StatAt(AT_FDCWD, path, &named, err)) return *err == ENOENT ? 0 : -1;
    return named.st_dev == dev && named.st_ino == ino ? 1 : 0;
}

int OpenReport(const char* path, struct stat* st, void* buf, size_t cap, size_t* got, int* err) {
    OwnedFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() || fstat(fd.get(), st) != 0) {
        *err = errno;
        return -1;
    }
    if (!S_ISREG(st->st_mode)) {   // a directory, a FIFO, a device
        *err = EINVAL;
        return -1;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        *err = errno;
        return -1;
    }
    // Between the open and the flock another process's bounds may have
    // taken the flock and deleted the file: then it is gone (counted
    // dropped there), and sending it would count it twice.
    const int named = NameHolds(path, st->st_dev, st->st_ino, err);
    if (named != 1) {
        if (named == 0) *err = ENOENT;
        return -1;
    }
    ssize_t n = ReadUpTo(fd.get(), buf, cap, err);
    if (n < 0) return -1;
    *got = static_cast<size_t>(n);
    return fd.release();
}

int RemoveIfSame(const char* path, dev_t dev, ino_t ino, bool held, int* err) {
    // Its flock keeps a flush's report in place; a file this process cannot
    // open is no flush's and goes without.
    const OwnedFd fd(held ? -1 : open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!held) {
        if (!fd.valid() && errno == ENOENT) return 0;
        if (fd.valid() && flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            *err = errno;
            return -1;
        }
    }
    // No name, or another file under it. No save moves a file over a name
    // (they make new names only), so the name still holds this file at the
    // unlink.
    const int named = NameHolds(path, dev, ino, err);
    if (named != 1) return named;
    if (unlinkat(AT_FDCWD, path, 0) == 0) return 1;
    if (errno == ENOENT) return 0;
    *err = errno;
    return -1;
}

}  // namespace sta
