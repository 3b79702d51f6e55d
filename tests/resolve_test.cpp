// Turning the server text into an address: dotted addresses by inet_pton's
// rules, everything else (names that begin with a digit included) through
// the resolver. Lookups of unknown names are few: each is a real query.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "iosreport.h"
#include "log_capture.h"
#include "loopback.h"
#include "report_record.h"

namespace {

// A name no resolver knows, beginning with a digit: it must be looked up,
// not read as a broken dotted address.
const char kUnknownDigitName[] = "3com.invalid";

}  // namespace

TEST(Resolve, DottedTextsAndNames) {
    struct Case {
        const char* text;
        uint32_t ip;
    };
    const Case cases[] = {
        {"127.0.0.1", Ip("127.0.0.1").s_addr},
        {"10.20.30.40", Ip("10.20.30.40").s_addr},           // only converted, nothing is sent
        {"255.255.255.255", Ip("255.255.255.255").s_addr},
        {"0.0.0.0", 0},                                      // no server
        {"", 0},
        {"localhost", Ip("127.0.0.1").s_addr},
        {"1.2.3.256", 0},                                    // no dotted address: an unknown name
        {"127.1", Ip("127.0.0.1").s_addr},                   // glibc's resolver reads the short number forms
        {kUnknownDigitName, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ip, dns(c.text)) << '"' << c.text << '"';
}

TEST(Resolve, ReportFailsOnTextsWithoutAddress) {
    UdpReceiver server;
    FillRecord(30);
    const Bytes image = RecordImage();
    struct Case {
        const char* text;
        bool udp;
    };
    // The unknown name went to the resolver: 3, where a broken dotted
    // address would have been sent (UDP 0) or connected to (TCP 4).
    for (const Case& c : {Case{"0.0.0.0", true}, Case{"", false}, Case{kUnknownDigitName, true},
                          Case{kUnknownDigitName, false}}) {
        LogCapture log;
        EXPECT_EQ(REPORT_ERR_RESOLVE, m_Statistic.Report(c.text, server.port(), c.udp, 1000)) << c.text;
        EXPECT_EQ(1, log.Count(STAT_LOG_TAG, 'E', std::string("无法解析域名,") + c.text + ", {file},{line}\n"));
        EXPECT_EQ(image, RecordImage());
    }
    EXPECT_TRUE(server.NothingArrived());
    m_Statistic.Clear();
}

TEST(Resolve, ReportToLocalhostByName) {
    TcpReceiver server;
    FillRecord(30);
    LogCapture log;
    ASSERT_EQ(REPORT_OK, m_Statistic.Report("localhost", server.port(), false, 3000));
    EXPECT_EQ(CurrentPacket(), server.Receive());
    EXPECT_EQ(1, log.Count(STAT_LOG_TAG, 'I',
                           "TCP report,sever=localhost,ip=127.0.0.1,port=" + std::to_string(server.port()) +
                               ",timeout=3000\n"));
    m_Statistic.Clear();
}

// A name that begins with a digit and resolves: in a child process with a
// private mount namespace whose /etc/hosts knows it (needs root).
TEST(Resolve, ReportToNameBeginningWithDigit) {
    constexpr int kSkip = 77;
    UdpReceiver server;
    FillRecord(30);
    const Bytes packet = CurrentPacket();
    TempDir dir;
    const std::string hosts = dir.File("hosts");
    const std::string line = "127.0.0.1 163.test\n";
    WriteFileBytes(hosts, Bytes(line.begin(), line.end()));
    int rc = RunInChild([&] {
        if (unshare(CLONE_NEWNS) != 0) return kSkip;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kSkip;
        if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return kSkip;
        return m_Statistic.Report("163.test", server.port(), true, 1000);
    });
    if (rc == kSkip) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(REPORT_OK, rc);
    EXPECT_EQ(packet, server.Receive());
    m_Statistic.Clear();
}
