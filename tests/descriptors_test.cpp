// The library's descriptors: every call closes what it opened, on every
// return, and every descriptor it makes is close-on-exec.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "iosreport.h"
#include "loopback.h"
#include "net_tcp.h"
#include "report_record.h"
#include "sock_util.h"

namespace {

// The number of descriptors open in this process.
int OpenDescriptors() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') n++;
    closedir(dir);
    return n - 1;   // the directory's own
}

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
        const int before = OpenDescriptors();
        ASSERT_GT(before, 0);
        EXPECT_EQ(c.want, c.call()) << c.what;
        EXPECT_EQ(before, OpenDescriptors()) << c.what;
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
