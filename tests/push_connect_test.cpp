// The push connection: dotted addresses, the address cache and its refresh,
// the random first pick with its fallback, the connect bound, and closing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "log_capture.h"
#include "push_server.h"
#include "net_tcp.h"

namespace {

int Open(const std::string& host, uint16_t port, int timeout = kWaitMs) {
    return net_open(host.c_str(), static_cast<int>(host.size()), port, timeout);
}

std::vector<std::string> Cached() {
    std::vector<std::string> out;
    for (in_addr a : g_addresses) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof text);
        out.push_back(text);
    }
    return out;
}

// What the push globals held at load: seen first from an initialiser at the
// statistic record's priority, then from one at the default priority, which
// runs after every numbered one.
struct EarlyProbe {
    time_t clock = time(nullptr);
    time_t g_time_seen = g_time;
};
__attribute__((init_priority(101))) EarlyProbe s_early;
struct LateProbe {
    time_t g_time_seen = g_time;
    time_t clock = time(nullptr);
};
LateProbe s_late;

std::string At(const char* ip, uint16_t port) { return std::string(ip) + ":" + std::to_string(port); }

int LowestBit(int mask) {
    int i = 0;
    while (!(mask & (1 << i))) i++;
    return i;
}

class PushConnect : public ::testing::Test {
protected:
    void SetUp() override {
        net_close();
        g_host_name.clear();
        g_aliases.clear();
        g_addresses.clear();
        g_time = time(nullptr);
    }
    void TearDown() override {
        net_close();
        CloseListeners();
    }

    // A listener that never accepts: connects complete in its backlog.
    uint16_t Listen(const char* ip, uint16_t port = 0) {
        int fd = ListenOn(ip, port);
        EXPECT_GE(fd, 0) << ip << ":" << port;
        listeners_.push_back(fd);
        return fd >= 0 ? LocalPort(fd) : 0;
    }
    void CloseListeners() {
        for (int fd : listeners_) close(fd);
        listeners_.clear();
    }

    // The cache as if name had just been resolved to these addresses.
    static void Plant(const std::string& name, std::vector<const char*> ips, time_t when) {
        g_host_name = name;
        g_addresses.clear();
        for (const char* ip : ips) g_addresses.push_back(Ip(ip));
        g_time = when;
    }

    std::vector<int> listeners_;
};

TEST(PushGlobals, SetUpAtLoadAfterTheStatisticRecord) {
    EXPECT_EQ(0, s_early.g_time_seen) << "not yet set up at the record's priority";
    EXPECT_LE(s_early.clock, s_late.g_time_seen);
    EXPECT_LE(s_late.g_time_seen, s_late.clock);
    EXPECT_EQ(0, g_init);
    ASSERT_NE(nullptr, g_buffer);
    for (unsigned i = 0; i < PUSH_BUFFER_SIZE; i++) ASSERT_EQ(0, g_buffer[i]) << i;
}

TEST(PushIpaddr, DigitsAndPointsOnly) {
    const struct {
        const char* text;
        int want;
    } cases[] = {
        {"127.0.0.1", 1}, {"", 1}, {"1..2", 1}, {"999.1.1.1", 1}, {"localhost", 0},
        {"127.0.0.1 ", 0}, {"-1.2.3.4", 0}, {"1.2.3.4a", 0}, {nullptr, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, is_ipaddr(c.text)) << (c.text ? c.text : "(null)");
}

TEST_F(PushConnect, DottedOpenConnectsAndDetachesTheListFromTheName) {
    uint16_t port = Listen("127.0.0.1");
    Plant("localhost", {"127.0.0.9"}, g_time);
    LogCapture log;

    ASSERT_EQ(0, Open("127.0.0.1", port));
    EXPECT_EQ(At("127.0.0.1", port), PeerOf(g_fd));
    EXPECT_NE(0, fcntl(g_fd, F_GETFD) & FD_CLOEXEC) << "a process the app starts does not inherit it";
    EXPECT_THAT(Cached(), testing::ElementsAre("127.0.0.1"));
    EXPECT_EQ("", g_host_name);
    const std::string fd = std::to_string(g_fd);
    EXPECT_EQ(1, log.Count("net_tcp", 'I', "domain_resolve, sip=127.0.0.1, g_fd=" + fd + "\n"));
    EXPECT_EQ(1, log.Count("net_tcp", 'I', "net_open, fd=" + fd + "\n"));
}

TEST_F(PushConnect, InvalidDottedTextConnectsNothing) {
    uint16_t port = Listen("127.0.0.1");
    for (const char* text : {"", "999.1.1.1", "1..2", "1.2.3.4.5", "127.1"}) {
        Plant("localhost", {"127.0.0.1"}, g_time);
        EXPECT_EQ(PUSH_ERR_RESOLVE, Open(text, port)) << '"' << text << '"';
        EXPECT_EQ(-1, g_fd);
        EXPECT_THAT(Cached(), testing::ElementsAre("127.0.0.1")) << "cache untouched";
        EXPECT_EQ("localhost", g_host_name);
    }
}

TEST_F(PushConnect, BadArgumentsChangeNothing) {
    uint16_t port = Listen("127.0.0.1");
    ASSERT_EQ(0, Open("127.0.0.1", port));
    const int fd = g_fd;
    EXPECT_EQ(PUSH_ERR_PARAM, net_open(nullptr, 9, port, 0));
    EXPECT_EQ(PUSH_ERR_PARAM, net_open("127.0.0.1", -1, port, 0));
    EXPECT_EQ(fd, g_fd);
    EXPECT_EQ(At("127.0.0.1", port), PeerOf(g_fd));
}

TEST_F(PushConnect, OnlyTheGivenLengthOfTheHostCounts) {
    uint16_t port = Listen("127.0.0.1");
    ASSERT_EQ(0, net_open("127.0.0.1junk", 9, port, kWaitMs));
    EXPECT_EQ(At("127.0.0.1", port), PeerOf(g_fd));
}

TEST_F(PushConnect, TimeoutCountsMilliseconds) {
    uint16_t port = Listen("127.0.0.1");
    // The kernel keeps socket timeouts in clock ticks and rounds up to the
    // next one (at most 10 ms). The send limit (which bounds the connect) is
    // the timeout, the receive limit half of it.
    const struct {
        int timeout;
        long send_us, receive_us;
    } cases[] = {{1500, 1500000, 750000}, {250, 250000, 125000}, {1, 1000, 1000}, {0, 0, 0}, {-5, 0, 0}};
    for (const auto& c : cases) {
        ASSERT_EQ(0, Open("127.0.0.1", port, c.timeout));
        for (int opt : {SO_SNDTIMEO, SO_RCVTIMEO}) {
            const long want_us = opt == SO_SNDTIMEO ? c.send_us : c.receive_us;
            timeval tv{};
            socklen_t n = sizeof tv;
            ASSERT_EQ(0, getsockopt(g_fd, SOL_SOCKET, opt, &tv, &n));
            const long got_us = tv.tv_sec * 1000000L + tv.tv_usec;
            EXPECT_GE(got_us, want_us) << c.timeout;
            EXPECT_LT(got_us, want_us + (want_us ? 10000 : 1)) << c.timeout;
        }
    }
}

TEST_F(PushConnect, NewNameIsResolvedWithoutMovingTheClock) {
    uint16_t port = Listen("127.0.0.1");
    const time_t then = time(nullptr) - 100;
    Plant("other.name", {"127.0.0.9"}, then);

    ASSERT_EQ(0, Open("localhost", port));
    EXPECT_EQ(At("127.0.0.1", port), PeerOf(g_fd));
    EXPECT_EQ("localhost", g_host_name);
    EXPECT_THAT(Cached(), testing::ElementsAre("127.0.0.1"));
    EXPECT_EQ(then, g_time);
}

TEST_F(PushConnect, NameAfterDottedOpenIsResolvedAgain) {
    uint16_t port = Listen("127.0.0.1");
    Listen("127.0.0.5", port);

    ASSERT_EQ(0, Open("localhost", port));
    EXPECT_EQ(At("127.0.0.1", port), PeerOf(g_fd));
    ASSERT_EQ(0, Open("127.0.0.5", port));
    EXPECT_EQ(At("127.0.0.5", port), PeerOf(g_fd));
    ASSERT_EQ(0, Open("localhost", port));
    EXPECT_EQ(At("127.0.0.1", port), PeerOf(g_fd)) << "the name must not reach the dotted open's server";
}

TEST_F(PushConnect, SameNameKeepsItsListFor600Seconds) {
    uint16_t port = Listen("127.0.0.1");
    Listen("127.0.0.6", port);

    // Inside 600 s the planted list is used as it is, without a lookup.
    const time_t inside = time(nullptr) - 300;
    Plant("localhost", {"127.0.0.6"}, inside);
    ASSERT_EQ(0, Open("localhost", port));
    EXPECT_EQ(At("127.0.0.6", port), PeerOf(g_fd));
    EXPECT_EQ(inside, g_time);

    // From 600 s on the name is resolved again and the clock moves.
    Plant("localhost", {"127.0.0.6"}, time(nullptr) - 600);
    const time_t before = time(nullptr);
    ASSERT_EQ(0, Open("localhost", port));
    EXPECT_EQ(At("127.0.0.1", port), PeerOf(g_fd));
    EXPECT_THAT(Cached(), testing::ElementsAre("127.0.0.1"));
    EXPECT_GE(g_time, before);
}

TEST_F(PushConnect, FailedResolutionIsRememberedButNotKept) {
    uint16_t port = Listen("127.0.0.1");
    // Rejected by the resolver itself: an empty label sends no query.
    EXPECT_EQ(PUSH_ERR_RESOLVE, Open("unresolvable..name", port));
    EXPECT_EQ("unresolvable..name", g_host_name);
    EXPECT_TRUE(g_addresses.empty());
    EXPECT_EQ(-1, g_fd);

    // A name whose lookup failed moments ago is looked up again at once.
    Plant("localhost", {}, time(nullptr));
    ASSERT_EQ(0, Open("localhost", port));
    EXPECT_EQ(At("127.0.0.1", port), PeerOf(g_fd));
    EXPECT_THAT(Cached(), testing::ElementsAre("127.0.0.1"));
}

// The first pick is random, the others follow in index order; whatever
// was picked, an open leaves the C library's random sequences (rand48) as
// the app left them.
TEST_F(PushConnect, FirstPickIsRandomThenTheOthersInIndexOrder) {
    const char* ips[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    srand48(1234);
    const long want_rand48 = lrand48();
    srand48(1234);
    // Every non-empty set of listening addresses.
    for (int listening = 1; listening < 8; listening++) {
        uint16_t port = 0;
        for (int i = 0; i < 3; i++)
            if (listening & (1 << i)) port = Listen(ips[i], port);
        Plant("cache.test", {ips[0], ips[1], ips[2]}, time(nullptr));
        LogCapture log;
        const int fds = OpenFds();

        ASSERT_EQ(0, Open("cache.test", port)) << listening;

        int pick = -1;
        for (const LogEntry& e : log.Entries())
            for (int i = 0; i < 3; i++)
                if (e.message.rfind(std::string("domain_resolve, sip=") + ips[i] + ",", 0) == 0) pick = i;
        ASSERT_NE(-1, pick);
        const int want = (listening & (1 << pick)) ? pick : LowestBit(listening);
        EXPECT_EQ(At(ips[want], port), PeerOf(g_fd)) << "listening " << listening << ", pick " << pick;

        net_close();
        EXPECT_EQ(fds, OpenFds()) << "failed attempts leave no socket behind";
        CloseListeners();
    }
    EXPECT_EQ(want_rand48, lrand48()) << "an open moved the app's rand48 sequence";
}

// Opens of one cached list spread over its addresses: 48 opens over three
// miss one of them with a chance of 3 (2/3)^48, 1 in 90 million.
TEST_F(PushConnect, FirstPicksSpreadOverTheAddresses) {
    const char* ips[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<int> listeners;
    uint16_t port = 0;
    for (const char* ip : ips) {
        std::string err;
        listeners.push_back(tools::TcpListen(ip, port, &err, 64));  // holds every connect of the test
        ASSERT_GE(listeners.back(), 0) << err;
        port = LocalPort(listeners.back());
    }
    Plant("cache.test", {ips[0], ips[1], ips[2]}, time(nullptr));
    std::set<std::string> peers;
    for (int i = 0; i < 48; i++) {
        ASSERT_EQ(0, Open("cache.test", port));
        peers.insert(PeerOf(g_fd));
    }
    net_close();
    for (int fd : listeners) close(fd);
    EXPECT_EQ(3u, peers.size());
}

TEST_F(PushConnect, SingleFailingAddressGivesConnectError) {
    uint16_t port = Listen("127.0.0.2");
    CloseListeners();  // nothing listens there any more
    Plant("cache.test", {"127.0.0.2"}, time(nullptr));
    LogCapture log;
    const int fds = OpenFds();

    EXPECT_EQ(PUSH_ERR_CONNECT, Open("cache.test", port));
    EXPECT_EQ(-1, g_fd);
    EXPECT_EQ(fds, OpenFds());
    EXPECT_EQ(1, log.Count("net_tcp", 'I', "domain_resolve, connect ret=-1\n"));
    EXPECT_THAT(Cached(), testing::ElementsAre("127.0.0.2")) << "kept for the next open";
}

TEST_F(PushConnect, PendingConnectEndsWithinTheTimeout) {
    StalledListener stalled;  // the handshake stays unanswered
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PUSH_ERR_CONNECT, Open("127.0.0.1", stalled.port(), 300));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(-1, g_fd);
    EXPECT_GE(took, std::chrono::milliseconds(250)) << "the connect was pending";
    EXPECT_LT(took, std::chrono::milliseconds(kWaitMs)) << "and gave up at the timeout";
}

// Signals about every millisecond, with and without SA_RESTART, while the
// connect is pending: the connect waits against its own deadline, so it
// neither gives up at the first signal nor starts its time again after
// each (the socket's send limit, which also ends a blocking connect, would
// do one or the other).
TEST_F(PushConnect, PendingConnectKeepsItsDeadlineThroughSignals) {
    StalledListener stalled;
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "SA_RESTART" : "no SA_RESTART");
        Interrupter signals(pthread_self(), SIGUSR1, restart);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(PUSH_ERR_CONNECT, Open("127.0.0.1", stalled.port(), 300));
        const auto took_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GT(signals.sent(), 0);
        EXPECT_GE(took_ms, 300) << "gave up before its deadline";
        EXPECT_LT(took_ms, 1000) << "went on past its deadline";
    }
}

TEST_F(PushConnect, OpenWhileConnectedClosesTheOldConnection) {
    uint16_t port = Listen("127.0.0.1");
    const int fds = OpenFds();
    ASSERT_EQ(0, Open("127.0.0.1", port));
    EXPECT_EQ(fds + 1, OpenFds());
    ASSERT_EQ(0, Open("127.0.0.1", port));
    EXPECT_EQ(fds + 1, OpenFds());
    // Also when the new open fails.
    EXPECT_EQ(PUSH_ERR_RESOLVE, Open("1..2", port));
    EXPECT_EQ(-1, g_fd);
    EXPECT_EQ(fds, OpenFds());
}

TEST_F(PushConnect, CloseTwice) {
    uint16_t port = Listen("127.0.0.1");
    ASSERT_EQ(0, Open("127.0.0.1", port));
    EXPECT_EQ(0, net_close());
    EXPECT_EQ(-1, g_fd);
    EXPECT_EQ(-1, net_close());
    EXPECT_EQ(-1, g_fd);
}

}  // namespace
