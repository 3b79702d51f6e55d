// The library's file helpers: the save's replacement of a file, the links
// it follows, the sweep of killed saves' temporary files, and the reads and
// writes of the save and the re-send, each system call wrapped once. The
// error convention is sock_util.h's: a helper that can fail returns false
// (-1 for a descriptor or a count) and leaves the error number in *err;
// calls are made again after EINTR; every descriptor made is close-on-exec
// (O_CLOEXEC).
//
// Not checked: the unlinkat that removes a failed save's temporary file:
// the save has failed already, and a file left behind is removed by the
// next save to the same name (RemoveLeftoverTemps).
#ifndef STA_FILE_UTIL_H
#define STA_FILE_UTIL_H

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "fd_util.h"

namespace sta {

// Opens path for access (O_RDONLY or O_WRONLY) without waiting: O_NONBLOCK
// makes the open of a FIFO whose other end nobody holds return at once
// (for writing, with ENXIO), and O_NOCTTY keeps a terminal from becoming
// the app's. -1 with *err.
int OpenWithoutWaiting(const char* path, int access, int* err);

// Writes all n bytes, going on after short and interrupted writes. False
// with *err the error number (0 for a write that took no byte).
bool WriteAll(int fd, const void* data, size_t n, int* err);

// Reads until end of file or until cap bytes are in, going on after
// interrupted reads. The count, or -1 with *err.
ssize_t ReadUpTo(int fd, void* buf, size_t cap, int* err);

// Replaces the file at target (a regular file, old its status, or no file
// yet when old is null) with n bytes: they go into a new file beside it,
// which is synced, renamed over target, and then the directory is synced,
// so target holds either its earlier file or the whole new one, never a
// torn one, and once this returns true the new file is at target also
// after a power cut. The new file takes old's permissions, or 0600. Once it
// exists, the leftovers of replacements of the same name that were killed
// part way are removed, at the process's first replacement of that path
// (the last 16 paths are remembered): a leftover is a killed process's, as
// a failed save removes its own, so the sweep of each process's first save
// keeps them bounded, and the saves after it cost no directory read. False
// with *err: the new file is then removed, or,
// when only the directory's sync failed, is at target but perhaps not on
// the disk yet.
bool ReplaceFile(const char* target, const struct stat* old, const void* data, size_t n, int* err);

// Makes a new file at target holding n bytes, never replacing one: the
// bytes go into a temporary file beside it (CreateTempBeside), which is
// synced and then moved to target only if no name target exists
// (RenameNoReplace);
// then the directory is synced. Removes no leftovers of other saves. False
// with *err: EEXIST when target was taken (nothing written there); *placed
// says whether the new file is at target (true only when the directory's
// sync alone failed). With made, the new file's status goes there once it
// is at target (zeros when that status cannot be had).
bool CreateNewFile(const char* target, const void* data, size_t n, bool* placed, int* err,
                   struct stat* made = nullptr);

// Moves from to to within dirfd only if no name to exists: renameat2 with
// RENAME_NOREPLACE, or, where the kernel or the file system has no such
// rename, a hard link to and the removal of the name from. False with
// *err, EEXIST when to was taken (then from stays as it was).
bool RenameNoReplace(int dirfd, const char* from, const char* to, int* err);
bool LinkNoReplace(int dirfd, const char* from, const char* to, int* err);

// Writes n bytes over the regular file open at fd, cuts it to n bytes and
// syncs it. Not atomic: for where no file can be made beside it. False with
// *err.
bool RewriteInPlace(int fd, const void* data, size_t n, int* err);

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

// The queue directory's helpers (ReportQueue's natives).

// Opens the queue's lock file name in directory dirfd for reading and
// writing, made (0600) when missing, without following a link and without
// waiting: -1 with *err when the name is no regular file or cannot be
// opened (a directory, a link, a FIFO), and nothing is made then.
int OpenLockFile(int dirfd, const char* name, int* err);

// Takes an exclusive flock on fd, waiting at most ms milliseconds for
// another holder to let go. flock locks belong to the open file: two
// descriptors opened apart exclude each other also within one process,
// and closing one never releases the other's. 1 when taken, 0 when the
// time ran out, -1 with *err (ENOLCK, or EINVAL where the file system has
// no flock).
int LockWithin(int fd, unsigned ms, int* err);

// Calls visit(ctx, name) for every entry of directory dirfd but "." and
// "..", read from its start on a descriptor of its own with getdents64 into
// a buffer on the stack. False with *err when a read of the directory
// failed, also part way (the names seen until then were visited).
bool ForEachName(int dirfd, int* err, void (*visit)(void* ctx, const char* name), void* ctx);

// Whether name is the temporary file name of a save (CreateTempBeside) to
// some base: '.', the base (baseLen bytes, which isBase accepts), the mark,
// then exactly the six random characters.
bool IsTempName(const char* name, size_t baseLen, bool (*isBase)(const char* base, size_t len));

// Removes the file name of directory dirfd when it is a regular file whose
// flock can be taken, that is a temporary file no save holds any more.
void RemoveIfAbandoned(int dirfd, const char* name);

// Opens the directory at path for the *at calls. -1 with *err.
int OpenDirectory(const char* path, int* err);

// Syncs the directory at path. False with *err.
bool SyncDirectory(const char* path, int* err);

// Reads n little-endian 8-byte words from the start of fd (a word the file
// is too short for reads as 0), or writes them. False with *err.
bool ReadWords(int fd, int64_t* words, size_t n, int* err);
bool WriteWords(int fd, const int64_t* words, size_t n, int* err);

// Opens the queued report at path for a flush or a check: only a regular
// file (not a link, not followed; opened without waiting), with its flock
// taken without waiting, so that while the descriptor is held no other
// holder of the directory removes the file (RemoveIfSame). Its status in
// *st, and its first cap bytes (all of it, when shorter) read into buf,
// their count in *got. -1 with *err: ENOENT no such file, or no longer
// under path once its flock was taken (removed meanwhile); ELOOP or EINVAL
// a link, or no regular file; EWOULDBLOCK its flock is held elsewhere (a
// flush is sending it); anything else: it could not be opened or read.
int OpenReport(const char* path, struct stat* st, void* buf, size_t cap, size_t* got, int* err);

// Removes path when it still names the file (dev, ino), as a listing or
// OpenReport saw it, so that a file saved under the name since is kept.
// With held, the caller holds the file's flock (OpenReport); without, it is
// taken here first, when the file can be opened (one that cannot, a file
// the app may not read, is removed without). 1 removed, 0 no such file
// there any more (gone, or another file under the name), -1 with *err:
// EWOULDBLOCK when another holds its flock, else why it could not be
// removed.
int RemoveIfSame(const char* path, dev_t dev, ino_t ino, bool held, int* err);

// The status of name in directory dirfd, links not followed. False with *err.
bool StatAt(int dirfd, const char* name, struct stat* st, int* err);

}  // namespace sta

#endif  // STA_FILE_UTIL_H
