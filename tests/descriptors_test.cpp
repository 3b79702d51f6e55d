// The library's descriptors: every call closes what it opened, on every
// return, and every descriptor it makes is close-on-exec.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "file_util.h"
#include "iosreport.h"
#include "loopback.h"
#include "net_tcp.h"
#include "proc_entries.h"
#include "report_record.h"
#include "sock_util.h"

namespace {

// ---- what is open while the library calls fstat -----------------------------
//
// The save and the re-send call fstat with each file they have opened still
// open: the save on the path it opens, on its temporary file and on a
// leftover temporary file it clears, with the directory descriptors of the
// replacement open meanwhile; the re-send on the saved file. This program's
// own fstat, which the library's calls link to, looks at every descriptor
// then, while a test watches.
constexpr int kLowestDescriptors = 1024;   // new descriptors take the lowest free numbers

struct Watch {
    bool on = false;
    bool before[kLowestDescriptors] = {};   // open when the watch began
    int mostNew = 0;                        // the most new descriptors open at one fstat
    std::set<int> inheritable;              // new descriptors seen without FD_CLOEXEC
};
Watch g_watch;

void LookAtDescriptors() {
    int open = 0;
    for (int fd = 0; fd < kLowestDescriptors; fd++) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags < 0 || g_watch.before[fd]) continue;
        open++;
        if ((flags & FD_CLOEXEC) == 0) g_watch.inheritable.insert(fd);
    }
    g_watch.mostNew = std::max(g_watch.mostNew, open);
}

// Runs call with the watch on; what it saw.
Watch Watched(const std::function<int()>& call, int* result) {
    g_watch = Watch();
    for (int fd = 0; fd < kLowestDescriptors; fd++) g_watch.before[fd] = fcntl(fd, F_GETFD) >= 0;
    g_watch.on = true;
    *result = call();
    g_watch.on = false;
    return g_watch;
}

}  // namespace

extern "C" int fstat(int fd, struct stat* st) {
    if (g_watch.on) LookAtDescriptors();
    return fstatat(fd, "", st, AT_EMPTY_PATH);
}

namespace {

}  // namespace

TEST(Descriptors, EveryCallClosesWhatItOpenedOnEveryReturn) {
    UdpReceiver udp;
    TcpReceiver tcp;   // accepts only when asked, so it opens nothing meanwhile
    RefusedPort refused;
    TempDir dir;
    const std::string saved = dir.File("saved");
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    FillRecord(30);
    const Bytes packet = CurrentPacket();

    const struct {
        const char* what;
        std::function<int()> call;
        int want;
    } cases[] = {
        {"UDP report", [&] { return m_Statistic.Report("127.0.0.1", udp.port(), true, kWaitMs); }, REPORT_OK},
        {"TCP report", [&] { return m_Statistic.Report("127.0.0.1", tcp.port(), false, kWaitMs); }, REPORT_OK},
        {"refused report", [&] { return m_Statistic.Report("127.0.0.1", refused.port(), false, kWaitMs); },
         REPORT_ERR_CONNECT},
        {"report to no address", [&] { return m_Statistic.Report("", udp.port(), true, kWaitMs); },
         REPORT_ERR_RESOLVE},
        {"save", [&] { return m_Statistic.SaveReportData(saved.c_str()); }, SAVE_OK},
        {"save over the saved file", [&] { return m_Statistic.SaveReportData(saved.c_str()); }, SAVE_OK},
        {"save into no directory", [&] { return m_Statistic.SaveReportData(dir.File("none/x").c_str()); },
         SAVE_ERR_WRITE},
        {"save to a FIFO without reader", [&] { return m_Statistic.SaveReportData(fifo.c_str()); }, SAVE_ERR_WRITE},
        {"create-only save", [&] { return SaveNewPacket(packet.data(), 30, dir.File("new").c_str()); }, SAVE_OK},
        {"create-only save to a taken name",
         [&] { return SaveNewPacket(packet.data(), 30, dir.File("new").c_str()); }, SAVE_ERR_EXISTS},
        {"re-send", [&] { return m_Statistic.ReportUnSuccedData("127.0.0.1", udp.port(), true, kWaitMs, saved.c_str()); },
         1},
        {"refused re-send",
         [&] { return m_Statistic.ReportUnSuccedData("127.0.0.1", refused.port(), false, kWaitMs, saved.c_str()); }, 0},
        {"re-send of a FIFO",
         [&] { return m_Statistic.ReportUnSuccedData("127.0.0.1", udp.port(), true, kWaitMs, fifo.c_str()); }, 0},
        {"re-send of a directory",
         [&] { return m_Statistic.ReportUnSuccedData("127.0.0.1", udp.port(), true, kWaitMs, dir.path().c_str()); },
         0},
        {"refused push open", [&] { return net_open("127.0.0.1", 9, refused.port(), kWaitMs); }, PUSH_ERR_CONNECT},
    };
    for (const auto& c : cases) {
        const int before = OpenFds();
        ASSERT_GT(before, 0);
        EXPECT_EQ(c.want, c.call()) << c.what;
        EXPECT_EQ(before, OpenFds()) << c.what;
    }
    m_Statistic.Clear();
}

// A process the app starts inherits none of the files the library opens:
// each is close-on-exec while it is open.
TEST(Descriptors, FilesAreCloseOnExecWhileOpen) {
    TempDir dir;
    const std::string saved = dir.File("saved");
    // A temporary file a killed save left beside "saved", which the next
    // save opens to clear.
    const std::string leftover = dir.File(".saved.sta-tmp-abcdef");
    UdpReceiver udp;
    FillRecord(30);
    const Bytes packet = CurrentPacket();
    const struct {
        const char* what;
        std::function<int()> call;
        int want;
        int open;   // the new descriptors the call holds at once, at least
    } cases[] = {
        // the directory, the temporary file, the directory's scan, the leftover
        {"save of a new file", [&] { return m_Statistic.SaveReportData(saved.c_str()); }, SAVE_OK, 4},
        // the file at the path, the directory, the temporary file (the path
        // was swept at its first save)
        {"save over the saved file", [&] { return m_Statistic.SaveReportData(saved.c_str()); }, SAVE_OK, 3},
        {"re-send", [&] { return m_Statistic.ReportUnSuccedData("127.0.0.1", udp.port(), true, kWaitMs, saved.c_str()); },
         RESEND_OK, 1},
        // the directory and the temporary file
        {"create-only save", [&] { return SaveNewPacket(packet.data(), 30, dir.File("new").c_str()); }, SAVE_OK, 2},
        // the directory and the lock file
        {"the queue's lock file",
         [&] {
             int err = 0;
             const sta::OwnedFd d(sta::OpenDirectory(dir.path().c_str(), &err));
             const sta::OwnedFd lock(sta::OpenLockFile(d.get(), ".lock", &err));
             return lock.valid() ? 0 : err;
         },
         0, 2},
    };
    for (const auto& c : cases) {
        WriteFileBytes(leftover, Bytes(3, 0xAA));
        int result = -1;
        const Watch w = Watched(c.call, &result);
        EXPECT_EQ(c.want, result) << c.what;
        EXPECT_GE(w.mostNew, c.open) << c.what;
        EXPECT_THAT(w.inheritable, testing::IsEmpty()) << c.what;
    }
    m_Statistic.Clear();
}

// The report's sockets come from this helper: a process the app starts
// inherits none of them. (The push connection's flag is checked where it is
// opened, in push_connect_test.)
TEST(Descriptors, ReportSocketsAreCloseOnExec) {
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        int err = 0;
        const int fd = sta::Ipv4Socket(type, &err);
        ASSERT_GE(fd, 0) << "error " << err;
        EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC) << (type == SOCK_STREAM ? "stream" : "datagram");
        close(fd);
    }
}
