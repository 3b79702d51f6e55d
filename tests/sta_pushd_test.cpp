// sta-pushd on loopback: one framed response per POST on a kept
// connection, echo or a given body, pieces and delays, idle and announced
// closes, refusals, its log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"
#include "net_tcp.h"
#include "loopback_client.h"
#include "usage_errors.h"

using testing::Contains;
using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

const Millis kLimit(10000);

// A request as the library's push client writes it.
std::string Framed(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Server {
    explicit Server(std::vector<std::string> args) : child(WithProgram(std::move(args))) {
        port = child.WaitListeningPort(kLimit);
    }
    static std::vector<std::string> WithProgram(std::vector<std::string> args) {
        args.insert(args.begin(), STA_PUSHD);
        args.push_back("0");
        return args;
    }
    // Waits until the log has a line starting with prefix.
    bool Logged(const std::string& prefix) {
        return child.WaitFor(
            [&] {
                for (const std::string& l : Lines(child.out()))
                    if (l.rfind(prefix, 0) == 0) return true;
                return false;
            },
            kLimit);
    }
    ChildProcess child;
    int port;
};

}  // namespace

TEST(StaPushd, AnswersEachPostOnAKeptConnection) {
    Server s({"--body", "pong"});
    ASSERT_GT(s.port, 0) << s.child.err();
    EXPECT_EQ("sta-pushd: listening on 127.0.0.1:" + std::to_string(s.port) + "\n", s.child.err());
    {
        Connection c(s.port);
        ASSERT_TRUE(c.connected());
        for (const char* body : {"hello", "bye"}) {
            ASSERT_TRUE(c.Send(PushRequest(body)));
            std::string head, answer;
            ASSERT_TRUE(c.ReadHttpResponse(kLimit, &head, &answer)) << body;
            EXPECT_EQ(Framed("pong"), head + "\r\n\r\n" + answer);
        }
    }
    ASSERT_TRUE(s.Logged("connection 1 closed")) << s.child.out();
    std::vector<std::string> log = Lines(s.child.out());
    ASSERT_EQ(6u, log.size()) << s.child.out();
    EXPECT_THAT(log[0], MatchesRegex(R"(connection 1 from 127\.0\.0\.1:[0-9]+)"));
    EXPECT_EQ("request 1 on connection 1: POST http://push.example:1863/ HTTP/1.1, 5 body bytes: \"hello\"", log[1]);
    EXPECT_EQ("response 1: 200, 4 body bytes in 1 piece", log[2]);
    EXPECT_EQ("request 2 on connection 1: POST http://push.example:1863/ HTTP/1.1, 3 body bytes: \"bye\"", log[3]);
    EXPECT_EQ("response 2: 200, 4 body bytes in 1 piece", log[4]);
    // Still serving until told to stop.
    EXPECT_EQ(128 + SIGTERM, s.child.Stop());
}

TEST(StaPushd, EchoesEachRequestBody) {
    Server s({});
    ASSERT_GT(s.port, 0) << s.child.err();
    Connection idle(s.port);  // a connection left waiting holds up no other
    Connection c(s.port);
    ASSERT_TRUE(idle.connected());
    const std::string binary("\x01\xff" "a", 3);
    ASSERT_TRUE(c.Send(PushRequest("first") + PushRequest(binary)));  // two requests in one send
    std::string head, body;
    ASSERT_TRUE(c.ReadHttpResponse(kLimit, &head, &body));
    EXPECT_EQ("first", body);
    ASSERT_TRUE(c.ReadHttpResponse(kLimit, &head, &body));
    EXPECT_EQ(binary, body);
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 3", head);
    ASSERT_TRUE(s.Logged("response 2:"));
    EXPECT_THAT(Lines(s.child.out()), Contains(HasSubstr(", 3 body bytes: hex 01 ff 61")));
}

TEST(StaPushd, AnswersInPiecesAfterADelay) {
    const int delayMs = 50;
    Server s({"--body", "0123456789", "--chunk", "16", "--delay", std::to_string(delayMs)});
    ASSERT_GT(s.port, 0) << s.child.err();
    Connection c(s.port);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.Send(PushRequest("x")));
    std::string head, body;
    ASSERT_TRUE(c.ReadHttpResponse(kLimit, &head, &body));
    auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(Framed("0123456789"), head + "\r\n\r\n" + body);
    // 49 response bytes in pieces of 16: four pieces, the delay before each.
    ASSERT_TRUE(s.Logged("response 1:"));
    EXPECT_THAT(Lines(s.child.out()), Contains("response 1: 200, 10 body bytes in 4 pieces"));
    EXPECT_GE(elapsed, Millis(4 * delayMs));
}

TEST(StaPushd, RefusesRequestsItCannotFrame) {
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"not a POST", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"no Content-Length", "POST / HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 411 Length Required"},
        {"Content-Length not a number", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"Content-Length twice", "POST / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\nab",
         "HTTP/1.1 400 Bad Request"},
        {"body too large", "POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n", "HTTP/1.1 413 Payload Too Large"},
    };
    Server s({"--body", "pong"});
    ASSERT_GT(s.port, 0) << s.child.err();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Connection c(s.port);
        ASSERT_TRUE(c.Send(k.request));
        std::string head, body;
        ASSERT_TRUE(c.ReadHttpResponse(kLimit, &head, &body));
        EXPECT_EQ(std::string(k.status) + "\r\nConnection: close\r\nContent-Length: 0", head);
        EXPECT_TRUE(c.ClosedByPeer(kLimit));
    }
}

// The push client sending a body over the limit reads the refusal, as it
// does from a web server: the server reads and drops the body it refused
// instead of resetting the connection under it.
TEST(StaPushd, TheClientReadsTheRefusalOfABodyOverTheLimit) {
    Server s({});
    ASSERT_GT(s.port, 0) << s.child.err();
    ASSERT_EQ(0, net_open("127.0.0.1", 9, static_cast<unsigned short>(s.port), static_cast<int>(kLimit.count())));
    const std::string huge((2 << 20) + 1, 'x');
    char out[16];
    EXPECT_EQ(PUSH_ERR_HTTP_STATUS, net_send(huge.data(), static_cast<unsigned>(huge.size()), out, sizeof out));
    EXPECT_EQ(413, push_last_status());
    net_close();
}

TEST(StaPushd, LogsARequestCutShort) {
    Server s({});
    ASSERT_GT(s.port, 0) << s.child.err();
    {
        // What the client sends when a body holds a zero byte: the stated
        // length, and the body only up to that byte.
        Connection c(s.port);
        ASSERT_TRUE(c.Send("POST http://push.example:1863/ HTTP/1.1\r\nContent-Length: 5\r\n\r\nab"));
    }
    ASSERT_TRUE(s.Logged("connection 1 closed")) << s.child.out();
    EXPECT_THAT(Lines(s.child.out()), Contains("request 1 on connection 1: closed after 2 of 5 body bytes"));
}

// What a phone's network does to a kept connection: closed once idle, or
// closed by the server after an answer that says so.
TEST(StaPushd, ClosesIdleConnections) {
    Server s({"--idle-close", "100"});
    ASSERT_GT(s.port, 0) << s.child.err();
    Connection answered(s.port);
    Connection silent(s.port);
    ASSERT_TRUE(answered.Send(PushRequest("hello")));
    std::string head, body;
    ASSERT_TRUE(answered.ReadHttpResponse(kLimit, &head, &body));
    EXPECT_EQ("hello", body);
    // The idle time counts from the answer, and from the accept for a
    // connection that never sent a request.
    EXPECT_TRUE(answered.ClosedByPeer(kLimit));
    EXPECT_TRUE(silent.ClosedByPeer(kLimit));
    ASSERT_TRUE(s.Logged("connection 2 closed")) << s.child.out();
    EXPECT_THAT(Lines(s.child.out()), Contains("connection 1: idle for 100 ms, closing"));
    EXPECT_THAT(Lines(s.child.out()), Contains("connection 2: idle for 100 ms, closing"));
}

TEST(StaPushd, AnswersWithConnectionCloseAndCloses) {
    Server s({"--close"});
    ASSERT_GT(s.port, 0) << s.child.err();
    Connection c(s.port);
    // The second request is never answered: the connection ends after the first.
    ASSERT_TRUE(c.Send(PushRequest("first") + PushRequest("second")));
    std::string head, body;
    ASSERT_TRUE(c.ReadHttpResponse(kLimit, &head, &body));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5", head);
    EXPECT_EQ("first", body);
    std::string rest;
    EXPECT_TRUE(c.ClosedByPeer(kLimit, &rest));
    EXPECT_EQ("", rest);
    ASSERT_TRUE(s.Logged("connection 1 closed")) << s.child.out();
    EXPECT_THAT(Lines(s.child.out()), Contains("response 1: 200, 5 body bytes in 1 piece, Connection: close"));
}

TEST(StaPushd, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--chunk", "0", "0"},
        {"--delay", "soon", "0"},
        {"--idle-close", "0", "0"},
        {"--idle-close", "soon", "0"},
        {"--idle-close"},
        {"--body"},
        {"0", "1"},
        {"70000"},
    };
    ExpectUsageErrors({STA_PUSHD}, cases, HasSubstr("usage: sta-pushd"));
}

TEST(StaPushd, HelpSaysWhatEachOptionDoes) {
    ExpectHelp(STA_PUSHD, "usage: sta-pushd", {"--bind ADDR", "--body TEXT", "--chunk BYTES", "--delay MS", "--idle-close MS", "--close", "--help"});
}
