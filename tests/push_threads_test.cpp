// The push client used from several threads at once: every exchange gets
// its own response, opens and closes racing with exchanges break nothing,
// and a close or open from another thread ends an exchange that is blocked
// on the network at once. Runs under ThreadSanitizer too (label threads).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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
// race, and an exchange either gets its own body or fails. Two threads
// open, exchange twice and close, two others exchange all the while.
TEST_F(PushThreads, OpensAndClosesRacingWithExchanges) {
    EchoServer first, second("127.0.0.2");
    std::atomic<int> openers{2}, wrong{0}, answered{0};
    auto exchange = [&](const std::string& body) {
        int failed = 0;
        if (!OwnAnswer(body, &failed)) ++wrong;
        if (failed == 0) ++answered;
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
    EXPECT_GT(answered.load(), 0) << "some exchanges found a connection open";
    RecordProperty("answered", answered.load());
}

// The exchange waits for a response that never comes, with a time limit of
// kWaitMs; a close, or an open of another connection, from another thread
// ends it at once.
TEST_F(PushThreads, CloseOrOpenFromAnotherThreadEndsABlockedExchange) {
    for (bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "open" : "close");
        Gate got, done;
        OneShotServer silent([&](int& conn) {
            ReadRequest(conn);
            got.Open();
            done.WaitOpen();
        });
        EchoServer other;
        ASSERT_EQ(0, Open(silent.port()));
        std::future<int> exchange = std::async(std::launch::async, [] {
            char out[8];
            return net_send("ping", 4, out, sizeof out);
        });
        ASSERT_TRUE(got.WaitOpen());
        if (reopen) {
            EXPECT_EQ(0, Open(other.port()));
        } else {
            EXPECT_EQ(0, net_close());
        }
        ASSERT_EQ(std::future_status::ready, exchange.wait_for(std::chrono::milliseconds(kWaitMs / 2)))
            << "the exchange waited on";
        EXPECT_EQ(PUSH_ERR_PEER_CLOSED, exchange.get());
        if (reopen) {
            int failed = 0;
            EXPECT_TRUE(OwnAnswer("after", &failed));
            EXPECT_EQ(0, failed) << "the new connection works";
        }
        done.Open();
    }
}

}  // namespace
