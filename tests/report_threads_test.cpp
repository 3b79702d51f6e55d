// A report sends the packet the record held when it was called, also when
// another thread starts the next session (Clear, stores) while the report is
// still resolving the server's name; and a packet taken earlier is sent as
// it is (ReportPacket), with the report's size limit.
//
// The slow lookup: this program defines getaddrinfo itself, which the
// library's calls (linked in statically) reach before the C library's. For
// the one name kSlowName it tells the test that the lookup has begun, waits
// until the test lets it go on, and answers 127.0.0.1; every other name
// goes to the C library's getaddrinfo. No query leaves the machine.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "iosreport.h"
#include "loopback.h"
#include "report_record.h"

namespace {

constexpr char kSlowName[] = "slow-lookup.test";
constexpr unsigned kTimeoutMs = 3000;

// The state of the slow lookup, shared with getaddrinfo below.
std::mutex s_lookupLock;
std::condition_variable s_lookupChanged;
bool s_lookupBegun = false;
bool s_lookupReleased = false;

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

GetAddrInfo RealGetAddrInfo() {
    static const auto real = reinterpret_cast<GetAddrInfo>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real;
}

// Arms the slow lookup for one report; the destructor lets a lookup that
// still waits go on, so that a failed test never leaves the worker stuck.
class SlowLookup {
public:
    SlowLookup() {
        std::lock_guard<std::mutex> g(s_lookupLock);
        s_lookupBegun = false;
        s_lookupReleased = false;
    }
    ~SlowLookup() { Release(); }
    bool AwaitBegun() {
        std::unique_lock<std::mutex> g(s_lookupLock);
        return s_lookupChanged.wait_for(g, std::chrono::milliseconds(kWaitMs), [] { return s_lookupBegun; });
    }
    void Release() {
        std::lock_guard<std::mutex> g(s_lookupLock);
        s_lookupReleased = true;
        s_lookupChanged.notify_all();
    }
};

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    if (node != nullptr && strcmp(node, kSlowName) == 0) {
        std::unique_lock<std::mutex> g(s_lookupLock);
        s_lookupBegun = true;
        s_lookupChanged.notify_all();
        s_lookupChanged.wait_for(g, std::chrono::milliseconds(kWaitMs), [] { return s_lookupReleased; });
        node = "127.0.0.1";
    }
    return RealGetAddrInfo()(node, service, hints, res);
}

class ReportWhileTheRecordChanges : public testing::TestWithParam<bool> {};

TEST_P(ReportWhileTheRecordChanges, SendsTheSessionOfTheCall) {
    const bool udp = GetParam();
    Receiver server(udp);
    m_Statistic.Clear();
    ASSERT_EQ(STAT_OK, m_Statistic.SetStatistic_int(100, 1111));
    const Bytes session1 = CurrentPacket();

    int result = -1;
    {
        SlowLookup slow;
        std::thread worker([&] { result = m_Statistic.Report(kSlowName, server.port(), udp, kTimeoutMs); });
        const bool begun = slow.AwaitBegun();
        // The next session starts on this thread while the report resolves.
        m_Statistic.Clear();
        m_Statistic.SetStatistic_int(100, 2222);
        slow.Release();
        worker.join();
        ASSERT_TRUE(begun) << "the report never looked the name up";
    }
    EXPECT_EQ(REPORT_OK, result);
    EXPECT_EQ(session1, server.Receive());
    m_Statistic.Clear();
}

INSTANTIATE_TEST_SUITE_P(UdpAndTcp, ReportWhileTheRecordChanges, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Udp" : "Tcp"; });

// A packet taken earlier goes out as it was taken, whatever the record holds
// by then; TCP refuses 4096 bytes and more, as a report does.
TEST(ReportPacket, SendsTheBytesItIsGivenWithTheReportsLimit) {
    struct Case {
        bool udp;
        unsigned len;
        int result;
    };
    for (const Case& c : {Case{true, STAT_HEADER_SIZE, REPORT_OK}, Case{true, STAT_MAX_PACKET, REPORT_OK},
                          Case{false, STAT_TCP_LIMIT - 1, REPORT_OK},
                          Case{false, STAT_TCP_LIMIT, REPORT_ERR_TOO_LARGE}}) {
        SCOPED_TRACE(testing::Message() << (c.udp ? "UDP " : "TCP ") << c.len);
        Receiver server(c.udp);
        FillRecord(c.len);
        const Bytes taken = CurrentPacket();
        FillRecord(30);
        const Bytes image = RecordImage();
        EXPECT_EQ(c.result, ReportPacket(taken.data(), static_cast<unsigned>(taken.size()), "127.0.0.1",
                                         server.port(), c.udp, kTimeoutMs));
        // A refused packet still made its connection, and closed it with no byte.
        EXPECT_EQ(c.result == REPORT_OK ? taken : Bytes(), server.Receive());
        EXPECT_EQ(image, RecordImage());
    }
    m_Statistic.Clear();
}
