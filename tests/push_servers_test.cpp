// The push client against the HTTP servers app makers run: nginx, Node's
// http module and Python's http.server in HTTP/1.1 and HTTP/1.0. Each is
// started here as a child process on loopback, with its own temporary
// configuration, one listening port per behaviour, and stopped at the end;
// a server that is not installed is skipped, visibly.
//
// For each: many exchanges on one connection, an error status, an idle
// connection that the server ends, Connection: close and (where the
// server can send it) a chunked body. Like PushClient, the tests open
// again and send once more only when the library says nothing was sent
// (PUSH_ERR_REOPEN).
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_servers.h"
#include "net_tcp.h"
#include "push_server.h"

namespace {

// The server of a kind, started on first use and stopped at exit.
HttpServer& Get(const std::string& kind) {
    static std::map<std::string, std::unique_ptr<HttpServer>> servers;
    std::unique_ptr<HttpServer>& s = servers[kind];
    if (!s) s.reset(new HttpServer(kind, STA_TEST_SUPPORT_DIR));
    return *s;
}

class PushRealServer : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        net_close();
        HttpServer& s = Get(kind());
        if (!s.running()) GTEST_SKIP() << kind() << " " << s.why();
        server_ = &s;
    }
    void TearDown() override { net_close(); }

    const std::string& kind() const { return GetParam(); }
    bool http10() const { return kind() == "python-1.0"; }

    void Open(const char* route) {
        port_ = server_->port(route);
        ASSERT_EQ(0, net_open("127.0.0.1", 9, port_, kWaitMs));
    }

    // One exchange on the open connection; opens again and sends once more
    // when nothing was sent. The result; the body lands in *answer.
    int Exchange(const std::string& body, std::string* answer) {
        char out[PUSH_BUFFER_SIZE];
        int r = net_send(body.data(), static_cast<unsigned>(body.size()), out, sizeof out);
        if (r == PUSH_ERR_REOPEN) {
            reopens_++;
            if (net_open("127.0.0.1", 9, port_, kWaitMs) != 0) return PUSH_ERR_CONNECT;
            r = net_send(body.data(), static_cast<unsigned>(body.size()), out, sizeof out);
        }
        answer->assign(out, r > 0 ? static_cast<size_t>(r) : 0);
        return r;
    }

    // Waits for the server's end of the idle connection.
    bool ServerEnded() {
        pollfd p{g_fd, POLLIN | POLLRDHUP, 0};
        return poll(&p, 1, kWaitMs) == 1;
    }

    std::string Answer(const std::string& body) const { return server_->Answer(body); }

    HttpServer* server_ = nullptr;
    uint16_t port_ = 0;
    int reopens_ = 0;
};

TEST_P(PushRealServer, ManyExchangesAnsweredRight) {
    Open("ok");
    int right = 0;
    for (int i = 0; i < 100; i++) {
        const std::string body = "{\"poll\":" + std::to_string(i) + "}";
        std::string answer;
        const int r = Exchange(body, &answer);
        EXPECT_EQ(static_cast<int>(Answer(body).size()), r) << "exchange " << i;
        if (answer == Answer(body)) right++;
    }
    EXPECT_EQ(100, right);
    EXPECT_EQ(200, push_last_status());
    // HTTP/1.0 without keep-alive: every response ends its connection.
    EXPECT_EQ(http10() ? 99 : 0, reopens_);
}

TEST_P(PushRealServer, AnErrorStatusIsNoAnswer) {
    Open("error");
    char out[PUSH_BUFFER_SIZE];
    memset(out, '#', sizeof out);
    EXPECT_EQ(PUSH_ERR_HTTP_STATUS, net_send("12345", 5, out, sizeof out));
    EXPECT_EQ(404, push_last_status());
    EXPECT_EQ(std::string(sizeof out, '#'), std::string(out, sizeof out)) << "nothing copied";
    // nginx and Node keep the connection; Python's error answer closes it.
    std::string answer;
    EXPECT_EQ(static_cast<int>(Answer("next").size()), Exchange("next", &answer));
    EXPECT_EQ(Answer("next"), answer);
    EXPECT_EQ(200, push_last_status());
    EXPECT_EQ(kind().compare(0, 6, "python") == 0 ? 1 : 0, reopens_);
}

TEST_P(PushRealServer, AnIdleConnectionTheServerEndsIsOpenedAgain) {
    Open("idle");
    std::string answer;
    ASSERT_EQ(static_cast<int>(Answer("ping").size()), Exchange("ping", &answer));
    if (kind() == "node") {
        // Node says Keep-Alive: timeout=1 and ends the connection after a
        // second: past half of it the client sends nothing more on it,
        // though the connection is still open.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the idle time itself
        pollfd p{g_fd, POLLIN | POLLRDHUP, 0};
        ASSERT_EQ(0, poll(&p, 1, 0)) << "Node ended the connection early";
    } else if (!http10()) {
        ASSERT_TRUE(ServerEnded());
    }
    char out[16];
    EXPECT_EQ(PUSH_ERR_REOPEN, net_send("pong", 4, out, sizeof out));
    ASSERT_EQ(0, net_open("127.0.0.1", 9, port_, kWaitMs));
    EXPECT_EQ(static_cast<int>(Answer("pong").size()), Exchange("pong", &answer));
    EXPECT_EQ(Answer("pong"), answer);
}

// nginx and Node say Connection: close on every third answer, Python on
// every answer: the next exchange opens again, and none is lost.
TEST_P(PushRealServer, ConnectionCloseOpensAgainBeforeTheNextRequest) {
    Open("close");
    int right = 0;
    for (int i = 0; i < 10; i++) {
        const std::string body = "close " + std::to_string(i);
        std::string answer;
        EXPECT_EQ(static_cast<int>(Answer(body).size()), Exchange(body, &answer)) << "exchange " << i;
        if (answer == Answer(body)) right++;
    }
    EXPECT_EQ(10, right);
    EXPECT_EQ(kind().compare(0, 6, "python") == 0 ? 9 : 3, reopens_);
}

// HTTP/1.0 has no chunked coding: its Python server is not asked for one.
class PushRealServerChunked : public PushRealServer {};

TEST_P(PushRealServerChunked, ChunkedBodiesAreDecoded) {
    Open("chunked");
    for (const std::string& body : std::vector<std::string>{"first", "second one", std::string(3000, 'x')}) {
        std::string answer;
        EXPECT_EQ(static_cast<int>(server_->ChunkedAnswer(body).size()), Exchange(body, &answer));
        EXPECT_EQ(server_->ChunkedAnswer(body), answer);
    }
    EXPECT_EQ(0, reopens_) << "the connection carries every exchange";
}

std::string Name(const ::testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// A server that writes the head and the body apart (Python's http.server
// as it comes) sends the body only once the client has acknowledged the
// head; a client that delays that acknowledgement (some 40 ms) stalls each
// exchange by as much. Its exchanges take about what the same server's take
// when it writes each response at once: within twice as long and a few
// milliseconds, far below one such stall each.
TEST(PushPythonServer, HeadAndBodyWrittenApartCostNoAcknowledgementDelay) {
    net_close();
    HttpServer& s = Get("python-1.1");
    if (!s.running()) GTEST_SKIP() << "python-1.1 " << s.why();
    auto median_ms = [&](const char* route) {
        EXPECT_EQ(0, net_open("127.0.0.1", 9, s.port(route), kWaitMs));
        std::vector<double> took;
        for (int i = 0; i < 21; i++) {
            const std::string body = "{\"poll\":" + std::to_string(i) + "}";
            char out[64];
            const auto start = std::chrono::steady_clock::now();
            const int r = net_send(body.data(), static_cast<unsigned>(body.size()), out, sizeof out);
            took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            EXPECT_EQ(static_cast<int>(body.size()), r) << route << " exchange " << i;
        }
        net_close();
        std::sort(took.begin(), took.end());
        return took[took.size() / 2];
    };
    const double whole = median_ms("ok"), apart = median_ms("apart");
    RecordProperty("whole_ms", std::to_string(whole));
    RecordProperty("apart_ms", std::to_string(apart));
    EXPECT_LT(apart, 2 * whole + 5) << "median exchange: " << apart << " ms written apart, " << whole << " ms whole";
}

INSTANTIATE_TEST_SUITE_P(Servers, PushRealServer, ::testing::Values("nginx", "node", "python-1.1", "python-1.0"),
                         Name);
INSTANTIATE_TEST_SUITE_P(Servers, PushRealServerChunked, ::testing::Values("nginx", "node", "python-1.1"), Name);

}  // namespace
