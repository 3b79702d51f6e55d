// The push client used from several threads at once: every exchange gets
// its own response, opens and closes racing with exchanges break nothing,
// and a close or open from another thread ends an exchange that is blocked
// on the network at once. Runs under ThreadSanitizer too (label threads).
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <chrono>
#include <future>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "push_server.h"
#include "net_tcp.h"

namespace {

constexpr int kThreads = 4;

int Open(uint16_t port, int timeout = kWaitMs) { return net_open("127.0.0.1", 9, port, timeout); }

// One exchange of body; true when it returned body itself. *failed counts
// the exchanges that returned a failure code instead.
bool OwnAnswer(const std::string& body, int* failed) {
    char out[64];
    const int r = net_send(body.data(), static_cast<unsigned>(body.size()), out, sizeof out);
    if (r < 0) {
        ++*failed;
        return true;
    }
    return r == static_cast<int>(body.size()) && std::string(out, static_cast<size_t>(r)) == body;
}

class PushThreads : public ::testing::Test {
protected:
    void SetUp() override { net_close(); }
    void TearDown() override { net_close(); }
};

TEST_F(PushThreads, ExchangesOnOneConnectionEachGetTheirOwnResponse) {
    EchoServer server;
    ASSERT_EQ(0, Open(server.port()));
    constexpr int kRounds = 300;
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            int f = 0;
            for (int i = 0; i < kRounds; i++)
                if (!OwnAnswer("thread " + std::to_string(t) + " round " + std::to_string(i), &f)) ++wrong;
            failed += f;
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(0, failed.load()) << "nothing closed the connection";
}

// Opens and closes on two servers race with exchanges: no crash, no data
// race, and an exchange either gets its own body or fails with one of the
// codes that a close or open from another thread gives (net_tcp.h: no
// connection, nothing sent, or the send or receive cut short). Two threads
// open, exchange twice and close, two others exchange all the while.
TEST_F(PushThreads, OpensAndClosesRacingWithExchanges) {
    EchoServer first, second("127.0.0.2");
    std::atomic<int> openers{2}, wrong{0}, answered{0}, other_code{0};
    auto exchange = [&](const std::string& body) {
        char out[64];
        const int r = net_send(body.data(), static_cast<unsigned>(body.size()), out, sizeof out);
        if (r >= 0 && std::string(out, static_cast<size_t>(r)) != body) ++wrong;
        if (r >= 0) ++answered;
        if (r < 0 && r != PUSH_NO_CONNECTION && r != PUSH_ERR_REOPEN && r != PUSH_ERR_PEER_CLOSED &&
            r != PUSH_ERR_SEND && other_code.exchange(r) == 0)
            ADD_FAILURE() << "an exchange returned " << r;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 150; i++) {
                net_open(t == 0 ? "127.0.0.1" : "127.0.0.2", 9, t == 0 ? first.port() : second.port(), kWaitMs);
                exchange("opener " + std::to_string(t) + " " + std::to_string(i));
                exchange("opener " + std::to_string(t) + " " + std::to_string(i) + " again");
                net_close();
            }
            --openers;
        });
        threads.emplace_back([&, t] {
            for (int i = 0; openers > 0; i++) exchange("exchanger " + std::to_string(t) + " " + std::to_string(i));
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(0, other_code.load());
    EXPECT_GT(answered.load(), 0) << "some exchanges found a connection open";
    RecordProperty("answered", answered.load());
}

// The exchange waits, with a time limit of kWaitMs, for a response that
// never comes from a server that stays silent even longer, or in its send
// for room that never comes from a server that never reads; a close, or an
// open of another connection, from another thread ends it at once: the
// close or open and the exchange's return together take a small part of
// that limit. A receive cut so gives PUSH_ERR_PEER_CLOSED, a send
// PUSH_ERR_SEND.
TEST_F(PushThreads, CloseOrOpenFromAnotherThreadEndsABlockedExchange) {
    constexpr auto kAtOnce = std::chrono::milliseconds(kWaitMs / 10);
    const std::string huge(16 << 20, 'x');  // more than both socket buffers hold
    for (int variant = 0; variant < 4; variant++) {
        const bool reopen = variant % 2 == 1, in_send = variant >= 2;
        SCOPED_TRACE(std::string(reopen ? "open" : "close") + (in_send ? ", in the send" : ", in the receive"));
        Gate got, done;
        OneShotServer silent([&](int& conn) {
            if (!in_send) {
                ReadRequest(conn);
                got.Open();
            }
            done.WaitOpen(2 * kWaitMs);
        });
        EchoServer other;
        ASSERT_EQ(0, Open(silent.port()));
        std::atomic<pid_t> tid{0};
        std::future<int> exchange = std::async(std::launch::async, [&] {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            char out[8];
            return in_send ? net_send(huge.data(), static_cast<unsigned>(huge.size()), out, sizeof out)
                           : net_send("ping", 4, out, sizeof out);
        });
        if (in_send) {
            while (tid == 0) std::this_thread::yield();
            ASSERT_TRUE(WaitBlocked(tid)) << "the exchange waits for room to send";
        } else {
            ASSERT_TRUE(got.WaitOpen());
        }
        const auto start = std::chrono::steady_clock::now();
        if (reopen) {
            EXPECT_EQ(0, Open(other.port()));
        } else {
            EXPECT_EQ(0, net_close());
        }
        ASSERT_EQ(std::future_status::ready, exchange.wait_until(start + kAtOnce)) << "the exchange waited on";
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, kAtOnce) << "the close or open waited "
                                 << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(in_send ? PUSH_ERR_SEND : PUSH_ERR_PEER_CLOSED, exchange.get());
        if (reopen) {
            int failed = 0;
            EXPECT_TRUE(OwnAnswer("after", &failed));
            EXPECT_EQ(0, failed) << "the new connection works";
        }
        done.Open();
    }
}

// An open whose connect is under way (the server's backlog is full, so the
// handshake stays unanswered) with a limit far longer than the test: a
// close from another thread ends it at once, and no address more is tried.
TEST_F(PushThreads, CloseFromAnotherThreadEndsAPendingConnect) {
    constexpr auto kAtOnce = std::chrono::milliseconds(kWaitMs / 10);
    StalledListener stalled;
    std::atomic<pid_t> tid{0};
    std::future<int> open = std::async(std::launch::async, [&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        return Open(stalled.port(), kWaitMs);
    });
    while (tid == 0) std::this_thread::yield();
    ASSERT_TRUE(WaitBlocked(tid)) << "the open waits for its connect";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PUSH_NO_CONNECTION, net_close());
    EXPECT_EQ(std::future_status::ready, open.wait_until(start + kAtOnce)) << "the connect went on";
    EXPECT_LT(std::chrono::steady_clock::now() - start, kAtOnce);
    EXPECT_EQ(PUSH_ERR_CONNECT, open.get());
    EXPECT_EQ(-1, g_fd);
}

// Exchanges waiting for the connection are served in the order they asked:
// a thread whose exchange has just ended and asks again queues behind the
// threads that were already waiting, instead of taking the connection
// again before they wake.
TEST_F(PushThreads, WaitingExchangesAreServedInTheOrderTheyAsked) {
    Gate release;
    EchoServer server("127.0.0.1", &release);
    ASSERT_EQ(0, Open(server.port()));
    int failed = 0;
    std::thread holder([&] {
        OwnAnswer("holder", &failed);  // answered once the others wait
        OwnAnswer("holder again", &failed);
    });
    EXPECT_TRUE(server.WaitBodies(1)) << "the holder's exchange is under way";
    std::vector<std::string> want = {"holder"};
    std::vector<std::thread> waiters;
    std::vector<int> waiter_failed(kThreads, 0);
    for (int t = 0; t < kThreads; t++) {
        want.push_back("waiter " + std::to_string(t));
        std::atomic<pid_t> tid{0};
        waiters.emplace_back([&, t, body = want.back()] {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            OwnAnswer(body, &waiter_failed[static_cast<size_t>(t)]);
        });
        while (tid == 0) std::this_thread::yield();
        if (!WaitBlocked(tid)) {
            ADD_FAILURE() << "waiter " << t << " does not wait for the connection";
            break;
        }
    }
    want.push_back("holder again");
    release.Open();
    holder.join();
    for (std::thread& th : waiters) th.join();
    EXPECT_EQ(want, server.Bodies());
    EXPECT_EQ(0, failed);
    EXPECT_EQ(std::vector<int>(kThreads, 0), waiter_failed);
}

// 256 threads wait behind one exchange that the server holds, each queued
// after the one before it; once the server answers, every one is served
// in the order it asked, each woken alone when its turn comes, and all
// within their bound (one exchange's limit each, far more than loopback
// takes). A lock whose waiters share wake-up slots, or that lets a woken
// thread go on without its turn, serves them out of order or leaves one
// asleep for good.
TEST_F(PushThreads, TwoHundredFiftySixWaitersAreServedInTheOrderTheyAsked) {
    constexpr int kWaiters = 256;
    // Small stacks, so that 256 threads fit a 32-bit address space.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 << 10);
    pthread_attr_t saved;
    pthread_getattr_default_np(&saved);
    pthread_setattr_default_np(&attr);
    Gate release;
    EchoServer server("127.0.0.1", &release);
    ASSERT_EQ(0, Open(server.port()));
    int failed = 0;
    std::thread holder([&] { OwnAnswer("holder", &failed); });
    ASSERT_TRUE(server.WaitBodies(1)) << "the holder's exchange is under way";
    std::vector<std::string> want = {"holder"};
    std::mutex m;
    std::condition_variable all_done;
    int done = 0, wrong = 0;
    std::vector<std::thread> waiters;
    for (int t = 0; t < kWaiters; t++) {
        want.push_back("waiter " + std::to_string(t));
        std::atomic<pid_t> tid{0};
        waiters.emplace_back([&, body = want.back()] {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            int f = 0;
            const bool own = OwnAnswer(body, &f);
            std::lock_guard<std::mutex> g(m);
            wrong += !own || f != 0;
            ++done;
            all_done.notify_one();
        });
        while (tid == 0) std::this_thread::yield();
        if (!WaitBlocked(tid)) {
            ADD_FAILURE() << "waiter " << t << " does not wait for the connection";
            break;
        }
    }
    pthread_setattr_default_np(&saved);
    const int waiting = static_cast<int>(waiters.size());
    release.Open();
    holder.join();
    {
        std::unique_lock<std::mutex> g(m);
        if (!all_done.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return done == waiting; })) {
            // A waiter that is never woken cannot be joined: end the program.
            fprintf(stderr, "only %d of %d waiters were served\n", done, waiting);
            std::_Exit(1);
        }
    }
    for (std::thread& th : waiters) th.join();
    EXPECT_EQ(0, failed);
    EXPECT_EQ(0, wrong);
    want.resize(static_cast<size_t>(waiting) + 1);
    EXPECT_EQ(want, server.Bodies());
}

// Threads that all exchange again and again on one connection take turns:
// each exchange is served after those that asked before it and at most one
// exchange of each other thread that asked at about the same time. The
// test counts an exchange's ask just before its call, so a thread that the
// scheduler stops between counting and asking is overtaken by every
// exchange the others make meanwhile (up to about 100 seen here on two
// cores kept busy by other programs, under ThreadSanitizer). A lock that
// lets a thread take the connection again before the threads it woke are
// running serves one thread many times in a row instead, and the others
// wait through most of the run (500 to 700 overtaken seen here); the limit
// lies between the two.
//
// A handoff wakes the next thread only: a thread sleeps about twice per
// exchange of its own (waiting for its turn, then for its response), where
// a lock that woke every waiter at each handoff would wake each of them
// about once per exchange of any thread, kTurners times as often.
TEST_F(PushThreads, ThreadsThatExchangeAgainAndAgainTakeTurns) {
    constexpr int kTurners = 8, kTurns = 100;
    EchoServer server;
    ASSERT_EQ(0, Open(server.port()));
    std::atomic<int> ready{0}, asks{0}, wrong{0}, failed{0};
    std::atomic<long> sleeps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kTurners; t++) {
        threads.emplace_back([&] {
            ++ready;
            while (ready < kTurners) std::this_thread::yield();  // all start together
            rusage before, after;
            getrusage(RUSAGE_THREAD, &before);
            int f = 0;
            for (int i = 0; i < kTurns; i++)
                if (!OwnAnswer(std::to_string(asks++), &f)) ++wrong;
            getrusage(RUSAGE_THREAD, &after);
            sleeps += after.ru_nvcsw - before.ru_nvcsw;
            failed += f;
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(0, failed.load());
    const double per_exchange = static_cast<double>(sleeps.load()) / (kTurners * kTurns);
    RecordProperty("sleeps_per_exchange", std::to_string(per_exchange));
    EXPECT_LT(per_exchange, kTurners / 2.0) << "a handoff woke more than the next thread";
    const std::vector<std::string> served = server.Bodies();
    ASSERT_EQ(static_cast<size_t>(kTurners * kTurns), served.size());
    int overtaken = 0;  // the most exchanges served before one that asked earlier
    for (size_t at = 0; at < served.size(); at++)
        overtaken = std::max(overtaken, static_cast<int>(at) - std::stoi(served[at]));
    RecordProperty("overtaken", overtaken);
    EXPECT_LE(overtaken, kTurners * kTurns / 4) << "exchanges that asked later were served first";
}

}  // namespace
