// Reporting the record's packet to a server on loopback: the packet as it
// arrives over UDP and TCP, the size limit of TCP, failed and stalled
// connects, refused datagrams, and descriptor numbers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "iosreport.h"
#include "log_capture.h"
#include "loopback.h"
#include "report_record.h"

namespace {

constexpr unsigned kTimeoutMs = 3000;

std::string WithPort(std::string pattern, unsigned port) {
    return pattern.replace(pattern.find("{port}"), 6, std::to_string(port));
}

const char kConnectError[] = "@@@@@Report error, unable to connect to server, error={err}, {file},{line}";
const char kTimeoutError[] = "@@@@@Report timeout, connect to server timeout.{file},{line}";

std::string ConnectError(int err) {
    std::string p = kConnectError;
    return p.replace(p.find("{err}"), 5, std::to_string(err));
}

}  // namespace

class ReportTransport : public testing::TestWithParam<bool> {};

TEST_P(ReportTransport, PacketArrivesByteForByteTwice) {
    bool udp = GetParam();
    Receiver server(udp);
    m_Statistic.Clear();
    m_Statistic.SetCmd(0x1234);
    ASSERT_EQ(STAT_OK, m_Statistic.SetStatistic_int(100, 5));
    const Bytes image = RecordImage();
    // Length, magic, command and version big-endian; nSeq and the body
    // little-endian.
    const Bytes wire = {0x00, 0x00, 0x00, 0x1E, 0x00, 0xAB, 0x41, 0x30, 0x12, 0x34, 0x01, 0x00, 0x00, 0x02, 0x08,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x64, 0x00, 0x04, 0x00, 0x05, 0x00, 0x00, 0x00};

    LogCapture log;
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(REPORT_OK, m_Statistic.Report("127.0.0.1", server.port(), udp, kTimeoutMs));
        EXPECT_EQ(wire, server.Receive());
        EXPECT_EQ(image, RecordImage());
    }
    EXPECT_EQ(2, log.Count(STAT_LOG_TAG, 'I', "report start\n"));
    EXPECT_EQ(2, log.Count(STAT_LOG_TAG, 'I', "TCP report sucessfully"));
    int tcp = udp ? 0 : 2;
    EXPECT_EQ(tcp, log.Count(STAT_LOG_TAG, 'I',
                             WithPort("TCP report,sever=127.0.0.1,ip=127.0.0.1,port={port},timeout=3000\n",
                                      server.port())));
    EXPECT_EQ(tcp, log.Count(STAT_LOG_TAG, 'I', "report data len:30"));
    EXPECT_EQ(0, log.Count(STAT_LOG_TAG, 'E', ".*"));
    m_Statistic.Clear();
}

INSTANTIATE_TEST_SUITE_P(UdpAndTcp, ReportTransport, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Udp" : "Tcp"; });

struct SizeCase {
    bool udp;
    unsigned len;
    int result;
};

class ReportSize : public testing::TestWithParam<SizeCase> {};

TEST_P(ReportSize, TcpRefusesFourKilobytesAfterConnecting) {
    const SizeCase c = GetParam();
    Receiver server(c.udp);
    FillRecord(c.len);
    const Bytes packet = CurrentPacket();
    ASSERT_EQ(c.len, packet.size());
    const Bytes image = RecordImage();

    LogCapture log;
    EXPECT_EQ(c.result, m_Statistic.Report("127.0.0.1", server.port(), c.udp, kTimeoutMs));
    // A refused packet still made its connection, and closed it with no byte.
    EXPECT_EQ(c.result == REPORT_OK ? packet : Bytes(), server.Receive());
    EXPECT_EQ(image, RecordImage());
    EXPECT_EQ(c.result == REPORT_ERR_TOO_LARGE ? 1 : 0,
              log.Count(STAT_LOG_TAG, 'E',
                        "@@@@@Error report size too large, actual size=" + std::to_string(c.len) +
                            ", limit size:4096, {file},{line}"));
    m_Statistic.Clear();
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReportSize,
                         testing::Values(SizeCase{false, 14, REPORT_OK}, SizeCase{false, 4095, REPORT_OK},
                                         SizeCase{false, 4096, REPORT_ERR_TOO_LARGE},
                                         SizeCase{false, STAT_MAX_PACKET, REPORT_ERR_TOO_LARGE},
                                         SizeCase{true, 14, REPORT_OK}, SizeCase{true, 4095, REPORT_OK},
                                         SizeCase{true, 4096, REPORT_OK},
                                         SizeCase{true, STAT_MAX_PACKET, REPORT_OK}),
                         [](const testing::TestParamInfo<SizeCase>& p) {
                             return (p.param.udp ? "Udp" : "Tcp") + std::to_string(p.param.len);
                         });

TEST(ReportConnect, RefusedConnectionGivesFour) {
    RefusedPort refused;
    FillRecord(30);
    const Bytes image = RecordImage();
    LogCapture log;
    EXPECT_EQ(REPORT_ERR_CONNECT, m_Statistic.Report("127.0.0.1", refused.port(), false, kTimeoutMs));
    EXPECT_EQ(1, log.Count(STAT_LOG_TAG, 'E', ConnectError(ECONNREFUSED)));
    EXPECT_EQ(0, log.Count(STAT_LOG_TAG, 'I', "report data len:.*"));
    EXPECT_EQ(image, RecordImage());
}

TEST(ReportConnect, ConnectStillInProgressTimesOut) {
    StalledListener stalled;
    FillRecord(30);
    const Bytes image = RecordImage();
    for (unsigned timeout : {0u, 200u}) {
        LogCapture log;
        EXPECT_EQ(REPORT_ERR_CONNECT, m_Statistic.Report("127.0.0.1", stalled.port(), false, timeout));
        EXPECT_EQ(1, log.Count(STAT_LOG_TAG, 'E', kTimeoutError)) << timeout;
        EXPECT_EQ(image, RecordImage());
    }
}

TEST(ReportConnect, InterruptedWaitKeepsWaitingToTheLimit) {
    StalledListener stalled;
    FillRecord(30);
    LogCapture log;
    int result;
    std::chrono::steady_clock::duration waited;
    {
        Interrupter signals;
        auto start = std::chrono::steady_clock::now();
        result = m_Statistic.Report("127.0.0.1", stalled.port(), false, 300);
        waited = std::chrono::steady_clock::now() - start;
        EXPECT_GT(signals.sent(), 0);
    }
    // EINTR is no connect error and no end of the wait: it ends by its time
    // limit, the whole of it.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_EQ(REPORT_ERR_CONNECT, result);
    EXPECT_EQ(1, log.Count(STAT_LOG_TAG, 'E', kTimeoutError));
    EXPECT_EQ(0, log.Count(STAT_LOG_TAG, 'E', ConnectError(EINTR)));
}

TEST(ReportConnect, TimeoutIsUnsigned) {
    // A timeout with its top bit set is a long wait (-1 from Java is
    // 4294967295 ms), never a negative one that ends at once: the report is
    // still waiting when the child's alarm ends it.
    StalledListener stalled;
    FillRecord(30);
    for (unsigned timeout : {0xFFFFFFFFu, 0x80000000u}) {
        int rc = RunInChild([&] {
            alarm(1);
            return m_Statistic.Report("127.0.0.1", stalled.port(), false, timeout);
        });
        EXPECT_EQ(128 + SIGALRM, rc) << timeout;
    }
}

TEST(ReportUdp, RefusedDatagramIsNoSuccess) {
    // The system refuses a datagram to port 0 at once (EINVAL).
    FillRecord(30);
    const Bytes image = RecordImage();
    LogCapture log;
    EXPECT_EQ(REPORT_ERR_SEND, m_Statistic.Report("127.0.0.1", 0, true, kTimeoutMs));
    EXPECT_EQ(1, log.Count(STAT_LOG_TAG, 'E', "@@@@@Error Send,error=" + std::to_string(EINVAL) + ", {file},{line}"));
    EXPECT_EQ(0, log.Count(STAT_LOG_TAG, 'I', "TCP report sucessfully"));
    EXPECT_EQ(image, RecordImage());
}

// Reports from a child process whose next socket gets the descriptor
// number wanted: 0 (a valid descriptor like any other) or one beyond
// select's 1024.
class ReportDescriptor : public testing::TestWithParam<int> {};

TEST_P(ReportDescriptor, AnyNumberWorks) {
    const int wanted = GetParam();
    TcpReceiver server;
    FillRecord(30);
    const Bytes packet = CurrentPacket();
    int rc = RunInChild([&] {
        rlimit lim;
        getrlimit(RLIMIT_NOFILE, &lim);
        if (lim.rlim_max < static_cast<rlim_t>(wanted) + 16) return 77;
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
        // Close the wanted slot, and take every free slot below it.
        close(wanted);
        for (int fd = 0; fd < wanted; fd++)
            if (fcntl(fd, F_GETFD) < 0) dup2(2, fd);
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        if (probe != wanted) return 78;
        close(probe);
        return m_Statistic.Report("127.0.0.1", server.port(), false, kTimeoutMs);
    });
    if (rc == 77) GTEST_SKIP() << "descriptor limit below " << wanted;
    ASSERT_NE(78, rc) << "could not arrange descriptor " << wanted;
    EXPECT_EQ(REPORT_OK, rc);
    EXPECT_EQ(packet, server.Receive());
    m_Statistic.Clear();
}

INSTANTIATE_TEST_SUITE_P(Numbers, ReportDescriptor, testing::Values(0, 1100),
                         [](const testing::TestParamInfo<int>& p) { return "Fd" + std::to_string(p.param); });
