// Saving the record's packet to a file: the whole packet or, on failure,
// nothing new and the earlier file as it was; never a torn file, never a
// temporary file left behind for long; links followed, permissions kept,
// and nothing to wait for but the disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "file_util.h"
#include "iosreport.h"
#include "log_capture.h"
#include "loopback.h"
#include "report_record.h"

using testing::ElementsAre;

namespace {

const Bytes kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'f', 'i', 'l', 'e'};

bool IsSymlink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

size_t EntriesIn(const std::string& dir) {
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) n += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
        closedir(d);
    }
    return n;
}

mode_t Mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A save that must fail or succeed at once: in a child that an alarm ends
// if the save waits (the status is then 128 + SIGALRM).
int SaveWithin(const std::string& path, unsigned seconds = 5) {
    return RunInChild([&] {
        alarm(seconds);
        return m_Statistic.SaveReportData(path.c_str());
    });
}

}  // namespace

TEST(Save, WritesThePacketOverAnEarlierFile) {
    TempDir dir;
    const std::string path = dir.File("report.bin");
    // The earlier file is longer than the packet: nothing of it may remain.
    WriteFileBytes(path, Bytes(100, 0xAA));
    FillRecord(30);
    const Bytes image = RecordImage();
    LogCapture log;
    EXPECT_EQ(SAVE_OK, m_Statistic.SaveReportData(path.c_str()));
    EXPECT_EQ(CurrentPacket(), ReadFileBytes(path));
    EXPECT_THAT(dir.Names(), ElementsAre("report.bin"));
    EXPECT_EQ(image, RecordImage());
    EXPECT_TRUE(log.Entries().empty());
    m_Statistic.Clear();
}

TEST(Save, LargestPacketAndBareHeader) {
    TempDir dir;
    for (unsigned len : {14u, STAT_MAX_PACKET}) {
        FillRecord(len);
        const std::string path = dir.File("r" + std::to_string(len));
        ASSERT_EQ(SAVE_OK, m_Statistic.SaveReportData(path.c_str()));
        EXPECT_EQ(CurrentPacket(), ReadFileBytes(path));
        EXPECT_EQ(len, ReadFileBytes(path).size());
    }
    m_Statistic.Clear();
}

TEST(Save, UnwritablePathsFailAndLeaveNothing) {
    TempDir dir;
    ASSERT_EQ(0, mkdir(dir.File("adir").c_str(), 0700));
    FillRecord(30);
    const Bytes image = RecordImage();
    LogCapture log;
    // A missing directory, and a directory at the path (never replaced).
    EXPECT_EQ(SAVE_ERR_WRITE, m_Statistic.SaveReportData(dir.File("missing/report.bin").c_str()));
    EXPECT_EQ(SAVE_ERR_WRITE, m_Statistic.SaveReportData(dir.File("adir").c_str()));
    // A name ending in a slash names a directory, never a file.
    EXPECT_EQ(SAVE_ERR_WRITE, m_Statistic.SaveReportData(dir.File("adir/").c_str()));
    EXPECT_EQ(SAVE_ERR_WRITE, m_Statistic.SaveReportData(dir.File("new/").c_str()));
    EXPECT_THAT(dir.Names(), ElementsAre("adir"));
    EXPECT_EQ(0, rmdir(dir.File("adir").c_str()));   // still the empty directory
    EXPECT_EQ(image, RecordImage());
    EXPECT_TRUE(log.Entries().empty());
    m_Statistic.Clear();
}

// A save that runs out of room part way: in a child whose file size limit
// is below the packet's size, with SIGXFSZ ignored so writes fail instead.
// The earlier file is none, one at the path, or one a link at the path
// points to.
enum class Earlier { kNone, kKept, kThroughLink };

std::string EarlierName(const testing::TestParamInfo<Earlier>& p) {
    switch (p.param) {
        case Earlier::kNone: return "None";
        case Earlier::kKept: return "Kept";
        case Earlier::kThroughLink: return "ThroughLink";
    }
    return "";
}

class SaveOutOfRoom : public testing::TestWithParam<Earlier> {};

TEST_P(SaveOutOfRoom, FailsAndKeepsTheEarlierFile) {
    const Earlier earlier = GetParam();
    TempDir dir;
    const std::string path = dir.File("report.bin");
    if (earlier == Earlier::kKept) WriteFileBytes(path, kEarlier);
    if (earlier == Earlier::kThroughLink) {
        WriteFileBytes(dir.File("target.bin"), kEarlier);
        ASSERT_EQ(0, symlink("target.bin", path.c_str()));
    }
    FillRecord(STAT_MAX_PACKET);
    int rc = RunInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim = {1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 99;
        return m_Statistic.SaveReportData(path.c_str());
    });
    EXPECT_EQ(SAVE_ERR_WRITE, rc);
    switch (earlier) {
        case Earlier::kNone:
            EXPECT_TRUE(dir.Names().empty());
            break;
        case Earlier::kKept:
            EXPECT_THAT(dir.Names(), ElementsAre("report.bin"));
            EXPECT_EQ(kEarlier, ReadFileBytes(path));
            break;
        case Earlier::kThroughLink:
            EXPECT_THAT(dir.Names(), ElementsAre("report.bin", "target.bin"));
            EXPECT_TRUE(IsSymlink(path));
            EXPECT_EQ(kEarlier, ReadFileBytes(path));
            break;
    }
    m_Statistic.Clear();
}

INSTANTIATE_TEST_SUITE_P(EarlierFile, SaveOutOfRoom,
                         testing::Values(Earlier::kNone, Earlier::kKept, Earlier::kThroughLink), EarlierName);

// link.bin, then n - 1 further links, the last pointing to target.bin.
std::vector<std::pair<std::string, std::string>> LinkChain(int n) {
    std::vector<std::pair<std::string, std::string>> links;
    for (int i = 0; i < n; i++)
        links.push_back({i == 0 ? "link.bin" : "l" + std::to_string(i), i == n - 1 ? "target.bin" : "l" + std::to_string(i + 1)});
    return links;
}

TEST(Save, SymbolicLinksAreFollowedAndTheirTargetReplaced) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;   // name, what it points to
        bool targetExists;
        int want = SAVE_OK;
    };
    const Case cases[] = {
        {"relative", {{"link.bin", "target.bin"}}, true},
        {"absolute", {{"link.bin", "{dir}/target.bin"}}, true},
        {"chain", {{"link.bin", "second.bin"}, {"second.bin", "target.bin"}}, true},
        {"dangling", {{"link.bin", "target.bin"}}, false},
        {"forty links, as many as the kernel follows", LinkChain(40), true},
        {"forty-one links: refused, the target kept", LinkChain(41), true, SAVE_ERR_WRITE},
    };
    FillRecord(30);
    for (const Case& c : cases) {
        TempDir dir;
        const std::string target = dir.File("target.bin");
        if (c.targetExists) WriteFileBytes(target, Bytes(100, 0xAA));
        for (const auto& [name, to] : c.links) {
            std::string dest = to.rfind("{dir}", 0) == 0 ? dir.path() + to.substr(5) : to;
            ASSERT_EQ(0, symlink(dest.c_str(), dir.File(name).c_str())) << c.name;
        }
        struct stat before = {};
        stat(target.c_str(), &before);
        EXPECT_EQ(c.want, m_Statistic.SaveReportData(dir.File("link.bin").c_str())) << c.name;
        EXPECT_EQ(c.want == SAVE_OK ? CurrentPacket() : Bytes(100, 0xAA), ReadFileBytes(target)) << c.name;
        for (const auto& link : c.links) EXPECT_TRUE(IsSymlink(dir.File(link.first))) << c.name;
        // Replaced, as a regular file is: a new file took the target's name.
        struct stat after = {};
        ASSERT_EQ(0, stat(target.c_str(), &after)) << c.name;
        if (c.targetExists) {
            EXPECT_EQ(c.want == SAVE_OK, before.st_ino != after.st_ino) << c.name;
        }
        EXPECT_EQ(c.links.size() + 1, dir.Names().size()) << c.name;
    }
    m_Statistic.Clear();
}

TEST(Save, LongestFileNames) {
    // Names of up to NAME_MAX bytes are valid; the save's own temporary
    // name must fit beside them.
    TempDir dir;
    FillRecord(30);
    for (size_t n : {249u, 254u, 255u}) {
        const std::string name(n, 'r');
        EXPECT_EQ(SAVE_OK, m_Statistic.SaveReportData(dir.File(name).c_str())) << n;
        EXPECT_EQ(CurrentPacket(), ReadFileBytes(dir.File(name))) << n;
        EXPECT_EQ(SAVE_OK, m_Statistic.SaveReportData(dir.File(name).c_str())) << n << ", again";
        unlink(dir.File(name).c_str());
        EXPECT_TRUE(dir.Names().empty()) << n;
    }
    m_Statistic.Clear();
}

// Paths of up to PATH_MAX - 1 bytes are valid, given or reached through a
// relative link (the directory of the link's name, then its text); one byte
// more is refused before it is copied into a buffer of PATH_MAX bytes.
TEST(Save, LongestPaths) {
    TempDir dir;
    // Directories nested deep enough that a last name of 1 to 255 bytes
    // makes a path of PATH_MAX - 1 or PATH_MAX bytes.
    std::vector<std::string> nested;
    std::string parent = dir.path();
    while (parent.size() + 101 <= PATH_MAX - 100) {
        parent += "/" + std::string(100, 'd');
        ASSERT_EQ(0, mkdir(parent.c_str(), 0700)) << strerror(errno);
        nested.push_back(parent);
    }
    auto pathOf = [&](size_t length) { return parent + "/" + std::string(length - parent.size() - 1, 'p'); };
    const struct {
        const char* what;
        size_t length;
        bool throughLink;
        int want;
    } cases[] = {
        {"PATH_MAX - 1 bytes", PATH_MAX - 1, false, SAVE_OK},
        {"PATH_MAX bytes", PATH_MAX, false, SAVE_ERR_WRITE},
        {"a link to PATH_MAX - 1 bytes", PATH_MAX - 1, true, SAVE_OK},
        {"a link to PATH_MAX bytes", PATH_MAX, true, SAVE_ERR_WRITE},
    };
    FillRecord(30);
    const std::string link = dir.File("link.bin");
    for (const auto& c : cases) {
        const std::string path = pathOf(c.length);
        ASSERT_EQ(c.length, path.size());
        if (c.throughLink) {
            ASSERT_EQ(0, symlink(path.c_str() + dir.path().size() + 1, link.c_str())) << c.what;
        }
        EXPECT_EQ(c.want, m_Statistic.SaveReportData(c.throughLink ? link.c_str() : path.c_str())) << c.what;
        if (c.want == SAVE_OK) {
            EXPECT_EQ(CurrentPacket(), ReadFileBytes(path)) << c.what;
            EXPECT_EQ(0, unlink(path.c_str())) << c.what;
        }
        EXPECT_EQ(0u, EntriesIn(parent)) << c.what;
        unlink(link.c_str());
    }
    for (auto d = nested.rbegin(); d != nested.rend(); ++d) rmdir(d->c_str());
    m_Statistic.Clear();
}

TEST(Save, FifoIsNeverWaitedFor) {
    TempDir dir;
    const std::string path = dir.File("fifo");
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    FillRecord(STAT_MAX_PACKET);
    // No reader: the save fails at once.
    EXPECT_EQ(SAVE_ERR_WRITE, SaveWithin(path));
    // A reader that does not read: the packet goes into the pipe in place.
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(SAVE_OK, SaveWithin(path));
    Bytes got(STAT_RECORD_SIZE);
    ssize_t n = read(reader, got.data(), got.size());
    close(reader);
    ASSERT_EQ(static_cast<ssize_t>(STAT_MAX_PACKET), n);
    got.resize(static_cast<size_t>(n));
    EXPECT_EQ(CurrentPacket(), got);
    EXPECT_THAT(dir.Names(), ElementsAre("fifo"));
    m_Statistic.Clear();
}

TEST(Save, DeviceIsWrittenInPlace) {
    // A node of the null device of its own, so that a save that replaced
    // devices could not replace the machine's /dev/null.
    TempDir dir;
    const std::string path = dir.File("null");
    if (mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << strerror(errno);
    FillRecord(30);
    EXPECT_EQ(SAVE_OK, m_Statistic.SaveReportData(path.c_str()));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_THAT(dir.Names(), ElementsAre("null"));
    m_Statistic.Clear();
}

TEST(Save, KilledSavesLeaveABoundedNumberOfLeftovers) {
    // A file size limit with SIGXFSZ left at its default ends the process
    // in the middle of writing its temporary file, as a kill would.
    TempDir dir;
    const std::string path = dir.File("report.bin");
    WriteFileBytes(path, kEarlier);
    FillRecord(STAT_MAX_PACKET);
    for (int i = 0; i < 10; i++) {
        int rc = RunInChild([&] {
            rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            signal(SIGXFSZ, SIG_DFL);
            rlimit lim = {1000, 1000};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 99;
            return m_Statistic.SaveReportData(path.c_str());
        });
        ASSERT_EQ(128 + SIGXFSZ, rc) << i;
        EXPECT_EQ(kEarlier, ReadFileBytes(path)) << i;
        EXPECT_LE(dir.Names().size(), 2u) << i;   // the file and one leftover
    }
    EXPECT_EQ(SAVE_OK, m_Statistic.SaveReportData(path.c_str()));
    EXPECT_EQ(CurrentPacket(), ReadFileBytes(path));
    EXPECT_THAT(dir.Names(), ElementsAre("report.bin"));
    m_Statistic.Clear();
}

TEST(Save, ConcurrentSavesToOnePathAllSucceed) {
    // Processes, each with two threads, saving to the same name at once:
    // each save's clearing of leftovers must never take another's file in
    // progress.
    constexpr int kProcesses = 3;
    constexpr int kRounds = 200;   // per thread
    TempDir dir;
    const std::string path = dir.File("report.bin");
    FillRecord(STAT_MAX_PACKET);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; p++) {
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(60);
            std::atomic<int> failed{0};
            auto saves = [&] {
                for (int i = 0; i < kRounds; i++) failed += m_Statistic.SaveReportData(path.c_str()) != SAVE_OK;
            };
            std::thread other(saves);
            saves();
            other.join();
            _exit(failed > 100 ? 100 : failed.load());
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    EXPECT_EQ(CurrentPacket(), ReadFileBytes(path));
    EXPECT_THAT(dir.Names(), ElementsAre("report.bin"));
    m_Statistic.Clear();
}

TEST(Save, NewFileIsReadableByItsOwnerOnly) {
    TempDir dir;
    const std::string path = dir.File("report.bin");
    FillRecord(30);
    mode_t saved = umask(0);   // the mode must not come from the umask
    int rc = m_Statistic.SaveReportData(path.c_str());
    umask(saved);
    EXPECT_EQ(SAVE_OK, rc);
    EXPECT_EQ(0600u, Mode(path));
    m_Statistic.Clear();
}

TEST(Save, EarlierFileKeepsItsPermissions) {
    TempDir dir;
    const std::string path = dir.File("report.bin");
    WriteFileBytes(path, kEarlier);
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
    FillRecord(30);
    EXPECT_EQ(SAVE_OK, m_Statistic.SaveReportData(path.c_str()));
    EXPECT_EQ(CurrentPacket(), ReadFileBytes(path));
    EXPECT_EQ(0640u, Mode(path));
    m_Statistic.Clear();
}

// What a process may write decides: run as an unprivileged user, since
// root may write any file and any directory.
// The sweep removes a killed save's temporary file of the same name and
// nothing else: not one of another base, not a look-alike whose random part
// is one character longer or shorter.
TEST(Save, SweepRemovesOnlyTheTemporaryFilesOfItsName) {
    TempDir dir;
    const std::string path = dir.File("report.bin");
    const char* kept[] = {".report.bin.sta-tmp-abcde", ".report.bin.sta-tmp-abcdefg", ".other.bin.sta-tmp-abcdef",
                          "report.bin.sta-tmp-abcdef"};
    for (const char* n : kept) WriteFileBytes(dir.File(n), kEarlier);
    WriteFileBytes(dir.File(".report.bin.sta-tmp-abcdef"), kEarlier);   // killed: nobody holds its lock
    FillRecord(30);
    ASSERT_EQ(SAVE_OK, m_Statistic.SaveReportData(path.c_str()));
    std::vector<std::string> want(std::begin(kept), std::end(kept));
    want.push_back("report.bin");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, dir.Names());
    m_Statistic.Clear();
}

TEST(Save, WhatTheProcessMayNotWrite) {
    constexpr uid_t kNobody = 65534;
    const bool root = geteuid() == 0;
    TempDir dir;
    // "open": a directory the saving process may write to, "closed": one it
    // may not write to; in each a file of the earlier report. "sticky": a
    // directory everyone may write to but where only a file's owner may
    // rename over it (EPERM, where "closed" gives EACCES), with a file of
    // the earlier report that another user owns and everyone may write:
    // only root can make that, so as another user that case is skipped.
    const std::string open = dir.File("open"), closed = dir.File("closed"), sticky = dir.File("sticky");
    ASSERT_EQ(0, mkdir(open.c_str(), 0755));
    ASSERT_EQ(0, mkdir(closed.c_str(), 0755));
    ASSERT_EQ(0, mkdir(sticky.c_str(), 0755));
    const std::string readOnly = open + "/report.bin", writable = closed + "/report.bin";
    const std::string others = sticky + "/report.bin";
    // The files written in place are longer than the packet: a rewrite
    // must cut them to it.
    const Bytes longer(100, 'e');
    WriteFileBytes(readOnly, kEarlier);
    WriteFileBytes(writable, longer);
    WriteFileBytes(others, longer);
    ASSERT_EQ(0, chmod(readOnly.c_str(), 0444));
    ASSERT_EQ(0, chmod(writable.c_str(), 0644));
    ASSERT_EQ(0, chmod(others.c_str(), 0666));
    ASSERT_EQ(0, chmod(sticky.c_str(), 01777));
    if (root) {
        ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
        ASSERT_EQ(0, chown(open.c_str(), kNobody, kNobody));
        ASSERT_EQ(0, chown(readOnly.c_str(), kNobody, kNobody));
        ASSERT_EQ(0, chown(writable.c_str(), kNobody, kNobody));
    } else {
        ASSERT_EQ(0, chmod(closed.c_str(), 0555));
    }
    FillRecord(30);
    constexpr int kCannotDrop = 77;
    auto saveAsUnprivileged = [&](const std::string& path) {
        return RunInChild([&] {
            if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
                return kCannotDrop;
            return m_Statistic.SaveReportData(path.c_str());
        });
    };
    int readOnlyResult = saveAsUnprivileged(readOnly);
    int writableResult = saveAsUnprivileged(writable);
    int othersResult = saveAsUnprivileged(others);
    const Bytes readOnlyAfter = ReadFileBytes(readOnly), writableAfter = ReadFileBytes(writable);
    const Bytes othersAfter = ReadFileBytes(others);
    const size_t openNames = EntriesIn(open), closedNames = EntriesIn(closed), stickyNames = EntriesIn(sticky);
    const mode_t readOnlyMode = Mode(readOnly);
    chmod(closed.c_str(), 0755);
    for (const std::string& f : {readOnly, writable, others}) unlink(f.c_str());
    rmdir(open.c_str());
    rmdir(closed.c_str());
    rmdir(sticky.c_str());
    if (readOnlyResult == kCannotDrop) GTEST_SKIP() << "cannot run as an unprivileged user here";

    // A file it may not write is not replaced, though its directory allows it.
    EXPECT_EQ(SAVE_ERR_WRITE, readOnlyResult);
    EXPECT_EQ(kEarlier, readOnlyAfter);
    EXPECT_EQ(0444u, readOnlyMode);
    EXPECT_EQ(1u, openNames);
    // A file it may write in a directory it may not: written in place.
    EXPECT_EQ(SAVE_OK, writableResult);
    EXPECT_EQ(CurrentPacket(), writableAfter);
    EXPECT_EQ(1u, closedNames);
    if (root) {
        // Written in place too when the rename is refused with EPERM.
        EXPECT_EQ(SAVE_OK, othersResult);
        EXPECT_EQ(CurrentPacket(), othersAfter);
        EXPECT_EQ(1u, stickyNames);
    }
    m_Statistic.Clear();
    if (!root) GTEST_SKIP() << "a file of another user in a sticky directory needs root to make";
}

TEST(Save, AfterAFailedReportSavesThePacketItTriedToSend) {
    TempDir dir;
    const std::string path = dir.File("report.bin");
    RefusedPort refused;
    m_Statistic.Clear();
    m_Statistic.SetCmd(7);
    ASSERT_EQ(STAT_OK, m_Statistic.SetStatistic_int(100, 5));
    ASSERT_EQ(REPORT_ERR_CONNECT, m_Statistic.Report("127.0.0.1", refused.port(), false, 1000));
    ASSERT_EQ(SAVE_OK, m_Statistic.SaveReportData(path.c_str()));
    EXPECT_EQ(Bytes({0x00, 0x00, 0x00, 0x1E, 0x00, 0xAB, 0x41, 0x30, 0x00, 0x07, 0x01, 0x00, 0x00, 0x02, 0x08,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x64, 0x00, 0x04, 0x00, 0x05, 0x00, 0x00, 0x00}),
              ReadFileBytes(path));
    m_Statistic.Clear();
}

// A save to a new name never replaces what is at the name, whatever it is:
// a file, a directory, a link that leads nowhere (whose target it does not
// make either); the name is then left as it was, with no temporary beside it.
TEST(SaveNew, NeverReplacesWhatIsAtTheName) {
    const Bytes packet = Text("a new packet");
    struct Case {
        const char* what;
        void (*make)(const TempDir&, const std::string& path);
        int result;
    };
    const Case cases[] = {
        {"no file", [](const TempDir&, const std::string&) {}, SAVE_OK},
        {"a file", [](const TempDir&, const std::string& p) { WriteFileBytes(p, kEarlier); }, SAVE_ERR_EXISTS},
        {"an empty file", [](const TempDir&, const std::string& p) { WriteFileBytes(p, {}); }, SAVE_ERR_EXISTS},
        {"a directory", [](const TempDir&, const std::string& p) { mkdir(p.c_str(), 0700); }, SAVE_ERR_EXISTS},
        {"a dangling link",
         [](const TempDir& d, const std::string& p) { symlink(d.File("elsewhere").c_str(), p.c_str()); },
         SAVE_ERR_EXISTS},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.File("1.report");
        c.make(dir, path);
        struct stat before = {};
        lstat(path.c_str(), &before);
        EXPECT_EQ(c.result, SaveNewPacket(packet.data(), static_cast<unsigned>(packet.size()), path.c_str())) << c.what;
        struct stat after = {};
        ASSERT_EQ(0, lstat(path.c_str(), &after)) << c.what;
        if (c.result == SAVE_OK) {
            EXPECT_EQ(packet, ReadFileBytes(path));
            EXPECT_EQ(0600u, after.st_mode & 07777);
        } else {
            EXPECT_EQ(before.st_ino, after.st_ino) << c.what;
            EXPECT_EQ(before.st_size, after.st_size) << c.what;
        }
        EXPECT_EQ(1u, dir.Names().size()) << c.what;   // no temporary, no link target
    }
}

// The move of a file system without RENAME_NOREPLACE: a link, which
// fails on a taken name and leaves both files as they were, then the
// removal of the temporary name.
TEST(SaveNew, LinkFallbackNeverReplacesAndLeavesOneName) {
    TempDir dir;
    int err = 0;
    const sta::OwnedFd dirfd(sta::OpenDirectory(dir.path().c_str(), &err));
    ASSERT_TRUE(dirfd.valid());
    WriteFileBytes(dir.File("new"), Text("the new file"));
    WriteFileBytes(dir.File("taken"), kEarlier);
    EXPECT_FALSE(sta::LinkNoReplace(dirfd.get(), "new", "taken", &err));
    EXPECT_EQ(EEXIST, err);
    EXPECT_EQ(kEarlier, ReadFileBytes(dir.File("taken")));
    EXPECT_EQ(Text("the new file"), ReadFileBytes(dir.File("new")));
    ASSERT_TRUE(sta::LinkNoReplace(dirfd.get(), "new", "free", &err));
    EXPECT_EQ(Text("the new file"), ReadFileBytes(dir.File("free")));
    EXPECT_THAT(dir.Names(), ElementsAre("free", "taken"));
}

TEST(SaveNew, FailedWriteLeavesNothing) {
    TempDir dir;
    FillRecord(STAT_MAX_PACKET);
    const Bytes packet = CurrentPacket();
    const std::string path = dir.File("1.report");
    int rc = RunInChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim = {1000, 1000};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 99;
        return SaveNewPacket(packet.data(), static_cast<unsigned>(packet.size()), path.c_str());
    });
    EXPECT_EQ(SAVE_ERR_WRITE, rc);
    EXPECT_TRUE(dir.Names().empty());
    EXPECT_EQ(SAVE_ERR_WRITE, SaveNewPacket(packet.data(), 10, dir.File("no/such/dir").c_str()));
    m_Statistic.Clear();
}

// The queue's lock file: made when missing, refused when the name is no
// regular file (nothing is made then, a link is not followed); an flock on
// it excludes another descriptor of the same file within this process
// too, for at most the wait asked, and is gone once its descriptor closes.
TEST(QueueLock, OpensOnlyARegularFileAndExcludesOtherDescriptors) {
    TempDir dir;
    int err = 0;
    const sta::OwnedFd dirfd(sta::OpenDirectory(dir.path().c_str(), &err));
    ASSERT_TRUE(dirfd.valid());
    ASSERT_EQ(0, mkdir(dir.File("adir").c_str(), 0700));
    ASSERT_EQ(0, symlink(dir.File("elsewhere").c_str(), dir.File("alink").c_str()));
    ASSERT_EQ(0, mkfifo(dir.File("afifo").c_str(), 0600));
    for (const char* refused : {"adir", "alink", "afifo"}) {
        EXPECT_EQ(-1, sta::OpenLockFile(dirfd.get(), refused, &err)) << refused;
    }
    EXPECT_FALSE(IsSymlink(dir.File("elsewhere")) || access(dir.File("elsewhere").c_str(), F_OK) == 0);

    sta::OwnedFd first(sta::OpenLockFile(dirfd.get(), ".lock", &err));
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(0600u, Mode(dir.File(".lock")));
    int64_t words[2] = {-1, -1};
    ASSERT_TRUE(sta::ReadWords(first.get(), words, 2, &err));
    EXPECT_THAT(words, ElementsAre(0, 0));   // a new file
    const int64_t written[2] = {0x0102030405060708, 42};
    ASSERT_TRUE(sta::WriteWords(first.get(), written, 2, &err));
    ASSERT_TRUE(sta::ReadWords(first.get(), words, 2, &err));
    EXPECT_THAT(words, ElementsAre(0x0102030405060708, 42));

    sta::OwnedFd second(sta::OpenLockFile(dirfd.get(), ".lock", &err));
    ASSERT_TRUE(second.valid());
    ASSERT_EQ(1, sta::LockWithin(first.get(), 0, &err));
    EXPECT_EQ(0, sta::LockWithin(second.get(), 20, &err));   // held by the first
    close(dup(first.get()));   // a duplicate that closes leaves the lock held
    EXPECT_EQ(0, sta::LockWithin(second.get(), 0, &err));
    close(first.release());
    EXPECT_EQ(1, sta::LockWithin(second.get(), 0, &err));
}

// A queued report is opened only as a regular file, with its flock, and
// removed only while its name holds the file that was read: never while a
// flush holds it, never a later file under the same name.
TEST(QueueFiles, RemovalTakesOnlyTheFileItWasGivenAndNoneAFlushHolds) {
    TempDir dir;
    const std::string path = dir.File("1.report");
    WriteFileBytes(path, Text("first"));
    char buf[16];
    size_t got = 0;
    struct stat st;
    int err = 0;
    sta::OwnedFd held(sta::OpenReport(path.c_str(), &st, buf, sizeof buf, &got, &err));
    ASSERT_TRUE(held.valid());
    EXPECT_EQ(Text("first"), Bytes(buf, buf + got));
    EXPECT_EQ(-1, sta::OpenReport(path.c_str(), &st, buf, sizeof buf, &got, &err));
    EXPECT_EQ(EWOULDBLOCK, err);   // a flush holds it
    EXPECT_EQ(-1, sta::RemoveIfSame(path.c_str(), st.st_dev, st.st_ino, false, &err));
    EXPECT_EQ(EWOULDBLOCK, err);
    // Deleted by another meanwhile, and a new file saved under the name.
    ASSERT_EQ(0, unlink(path.c_str()));
    WriteFileBytes(path, Text("second"));
    EXPECT_EQ(0, sta::RemoveIfSame(path.c_str(), st.st_dev, st.st_ino, true, &err));
    EXPECT_EQ(Text("second"), ReadFileBytes(path));
    close(held.release());
    struct stat now;
    ASSERT_EQ(0, lstat(path.c_str(), &now));
    EXPECT_EQ(1, sta::RemoveIfSame(path.c_str(), now.st_dev, now.st_ino, false, &err));
    EXPECT_EQ(0, sta::RemoveIfSame(path.c_str(), now.st_dev, now.st_ino, false, &err));   // gone
    EXPECT_TRUE(dir.Names().empty());

    ASSERT_EQ(0, mkdir(dir.File("adir").c_str(), 0700));
    ASSERT_EQ(0, symlink(dir.File("target").c_str(), dir.File("alink").c_str()));
    WriteFileBytes(dir.File("target"), Text("x"));
    const std::pair<const char*, int> refused[] = {{"adir", EINVAL}, {"alink", ELOOP}, {"none", ENOENT}};
    for (const auto& r : refused) {
        EXPECT_EQ(-1, sta::OpenReport(dir.File(r.first).c_str(), &st, buf, sizeof buf, &got, &err)) << r.first;
        EXPECT_EQ(r.second, err) << r.first;
    }
}
