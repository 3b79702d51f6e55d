// Sending given bytes and re-sending a saved packet: byte for byte over UDP
// and TCP, the file kept, files that are no saved packet refused, long
// sends carried through interruptions, and peers that fail the send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "iosreport.h"
#include "log_capture.h"
#include "loopback.h"
#include "report_record.h"

namespace {

constexpr unsigned kTimeoutMs = 5000;

Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 13 + i / 251);
    return b;
}

std::string Name(const testing::TestParamInfo<bool>& p) { return p.param ? "Udp" : "Tcp"; }

}  // namespace

class Resend : public testing::TestWithParam<bool> {};

TEST_P(Resend, SavedPacketGoesOutTwiceByteForByte) {
    const bool udp = GetParam();
    Receiver server(udp);
    TempDir dir;
    const std::string path = dir.File("report.bin");
    FillRecord(30);
    ASSERT_EQ(SAVE_OK, m_Statistic.SaveReportData(path.c_str()));
    const Bytes saved = ReadFileBytes(path);
    const Bytes image = RecordImage();
    LogCapture log;
    for (int i = 0; i < 2; i++) {
        // A timeout of 0 means none: the send still completes.
        EXPECT_EQ(1, m_Statistic.ReportUnSuccedData("127.0.0.1", server.port(), udp, 0, path.c_str()));
        EXPECT_EQ(saved, server.Receive());
    }
    EXPECT_EQ(saved, ReadFileBytes(path));
    EXPECT_EQ(image, RecordImage());
    EXPECT_EQ(2, log.Count(STAT_LOG_TAG, 'I', "Send data,size=30\n"));
    EXPECT_EQ(udp ? 0 : 2, log.Count(STAT_LOG_TAG, 'I', "start send data,size=30\n"));
    m_Statistic.Clear();
}

TEST_P(Resend, FileSizes) {
    const bool udp = GetParam();
    TempDir dir;
    struct Case {
        const char* name;
        size_t size;   // SIZE_MAX: no file at all
        int result;
    };
    const Case cases[] = {
        {"largest packet", STAT_MAX_PACKET, 1},
        {"one byte longer", STAT_MAX_PACKET + 1, 0},
        {"empty", 0, 0},
        {"missing", SIZE_MAX, 0},
    };
    for (const Case& c : cases) {
        Receiver server(udp);
        const std::string path = dir.File("report.bin");
        unlink(path.c_str());
        const Bytes content = Pattern(c.size == SIZE_MAX ? 0 : c.size);
        if (c.size != SIZE_MAX) WriteFileBytes(path, content);
        LogCapture log;
        EXPECT_EQ(c.result, m_Statistic.ReportUnSuccedData("127.0.0.1", server.port(), udp, kTimeoutMs, path.c_str()))
            << c.name;
        if (c.result == 1) {
            EXPECT_EQ(content, server.Receive()) << c.name;
        } else {
            EXPECT_TRUE(server.NothingArrived()) << c.name;
            EXPECT_TRUE(log.Entries().empty()) << c.name;
        }
        if (c.size != SIZE_MAX) {
            EXPECT_EQ(content, ReadFileBytes(path)) << c.name;   // the file is kept
        }
    }
}

TEST_P(Resend, OnlyARegularFileIsRead) {
    // Anything else gives 0 at once, with nothing sent: a FIFO without a
    // writer is never waited for, a device never read.
    const bool udp = GetParam();
    TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, mkdir(dir.File("adir").c_str(), 0700));
    for (const std::string& path : {fifo, dir.File("adir"), std::string("/dev/zero")}) {
        Receiver server(udp);
        int rc = RunInChild([&] {
            alarm(5);
            return m_Statistic.ReportUnSuccedData("127.0.0.1", server.port(), udp, kTimeoutMs, path.c_str());
        });
        EXPECT_EQ(0, rc) << path;
        EXPECT_TRUE(server.NothingArrived()) << path;
    }
    rmdir(dir.File("adir").c_str());
}

INSTANTIATE_TEST_SUITE_P(UdpAndTcp, Resend, testing::Bool(), Name);

TEST(SendData, FailuresGiveZero) {
    RefusedPort refused;
    UdpReceiver server;
    unsigned char data[] = {1, 2, 3};
    LogCapture log;
    EXPECT_EQ(0, m_Statistic.SendData(data, 3, "127.0.0.1", refused.port(), false, kTimeoutMs));
    EXPECT_EQ(1, log.Count(STAT_LOG_TAG, 'I', std::string("无法连接目标机器 ") + strerror(ECONNREFUSED) +
                                                 ", {file},{line}"));
    EXPECT_EQ(0, m_Statistic.SendData(data, 3, "0.0.0.0", server.port(), true, kTimeoutMs));
    EXPECT_EQ(1, log.Count(STAT_LOG_TAG, 'I', "无法解析域名,0.0.0.0, {file},{line}\n"));
    // A datagram the system refuses (port 0) is no success.
    EXPECT_EQ(0, m_Statistic.SendData(data, 3, "127.0.0.1", 0, true, kTimeoutMs));
    EXPECT_EQ(0, m_Statistic.SendData(data, -1, "127.0.0.1", server.port(), true, kTimeoutMs));
    EXPECT_TRUE(server.NothingArrived());
}

TEST(SendData, LongSendGoesOnThroughInterruptions) {
    // Far more than the socket buffers hold, so the send is cut short by
    // the signals many times. They start once bytes arrive, when the
    // connect is done: an interrupted connect is a failure of its own.
    const Bytes data = Pattern(32u << 20);
    TcpReceiver server;
    const pthread_t sender = pthread_self();
    std::optional<Interrupter> signals;
    auto received = std::async(std::launch::async, [&] { return server.Receive(30000, [&] { signals.emplace(sender); }); });
    int result = m_Statistic.SendData(const_cast<uint8_t*>(data.data()), static_cast<int>(data.size()), "127.0.0.1",
                                      server.port(), false, 30000);
    std::optional<Bytes> got = received.get();
    ASSERT_TRUE(signals.has_value());
    EXPECT_GT(signals->sent(), 0);
    signals.reset();
    EXPECT_EQ(1, result);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(data.size(), got->size());
    EXPECT_TRUE(data == *got);
}

TEST(SendData, PeerThatHangsUpGivesZeroAndNoSignal) {
    // The peer closes and then resets after the first bytes, while most are
    // still unsent: the next send meets EPIPE, which must be an error result
    // (never SIGPIPE, which would end this process), and the result is 0.
    const Bytes data = Pattern(32u << 20);
    TcpReceiver server;
    auto reset = std::async(std::launch::async, [&] { return server.HangUpAfter(4096); });
    EXPECT_EQ(0, m_Statistic.SendData(const_cast<uint8_t*>(data.data()), static_cast<int>(data.size()), "127.0.0.1",
                                      server.port(), false, 30000));
    EXPECT_TRUE(reset.get());
}

TEST(SendData, TimeLimitsHoldAgainstPeersThatNeverAnswer) {
    // A connect that the peer never completes, and a send that a peer which
    // never reads cannot take: each ends by the time limit with 0. In a
    // child that an alarm ends after 20 s if the limit does not hold.
    const Bytes data = Pattern(32u << 20);
    StalledListener stalled;
    TcpReceiver neverAccepts;
    for (uint16_t port : {stalled.port(), neverAccepts.port()}) {
        int rc = RunInChild([&] {
            alarm(20);
            return m_Statistic.SendData(const_cast<uint8_t*>(data.data()), static_cast<int>(data.size()),
                                        "127.0.0.1", port, false, 300);
        });
        EXPECT_EQ(0, rc) << (port == stalled.port() ? "connect" : "send");
    }
}

TEST(SendData, TimeoutsAreSetFromMilliseconds) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, SetRecvSockTimeout(fd, 1500));
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        timeval tv = {0, 0};
        socklen_t len = sizeof tv;
        ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, option, &tv, &len));
        EXPECT_EQ(1, tv.tv_sec);
        EXPECT_EQ(500000, tv.tv_usec);
    }
    close(fd);

    // No socket: both options fail, each with its line, and the result is 0.
    int pipe_fds[2];
    ASSERT_EQ(0, pipe(pipe_fds));
    LogCapture log;
    EXPECT_EQ(0, SetRecvSockTimeout(pipe_fds[0], 1500));
    EXPECT_EQ(1, log.Count(STAT_LOG_TAG, 'I', "set receive sockopt timeout failed\n"));
    EXPECT_EQ(1, log.Count(STAT_LOG_TAG, 'I', "set send sockopt timeout failed\n"));
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

TEST(SendData, SetLogPathChangesNothing) {
    FillRecord(30);
    const Bytes image = RecordImage();
    LogCapture log;
    m_Statistic.SetLogPath(true, "/tmp/somewhere");
    EXPECT_EQ(image, RecordImage());
    EXPECT_TRUE(log.Entries().empty());
    m_Statistic.Clear();
}
