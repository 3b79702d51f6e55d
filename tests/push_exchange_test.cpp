// One request and its response over a real connection on loopback: the
// request's bytes, responses however they are cut into pieces, bodies that
// fit the caller's buffer or not, servers that close, reset, stall or never
// answer. g_buffer is all zero after every exchange.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <poll.h>
#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <sys/ioctl.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "push_server.h"
#include "net_tcp.h"

namespace {

using namespace std::string_literals;

const std::string kRequestHead =
    "POST http://" STA_PUSH_HOST ":1863/ HTTP/1.1\r\nHost: " STA_PUSH_HOST ":1863\r\nContent-Length: ";

// Cuts text into pieces of n bytes (the last may be shorter).
std::vector<std::string> Pieces(const std::string& text, size_t n) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size(); at += n) out.push_back(text.substr(at, n));
    return out;
}

// body as chunks of n bytes (the last may be shorter), without the last chunk.
std::string Chunks(const std::string& body, size_t n) {
    std::string out;
    char size[32];
    for (const std::string& piece : Pieces(body, n)) {
        snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return out;
}

bool BufferIsZero() {
    for (unsigned i = 0; i < PUSH_BUFFER_SIZE; i++)
        if (g_buffer[i] != 0) return false;
    return true;
}

// How the server ends after its pieces: it keeps the connection open until
// the exchange is over, closes it, or resets it.
enum class End { kKeepOpen, kClose, kReset };

struct Reply {
    std::vector<std::string> pieces;
    End end = End::kKeepOpen;
};

class PushExchange : public ::testing::Test {
protected:
    void SetUp() override { net_close(); }
    void TearDown() override { net_close(); }

    // Opens a connection to a server that reads one request and answers
    // with reply, exchanges body on it and returns net_send's result. The
    // server's view of the request lands in request_.
    int Exchange(const std::string& body, const Reply& reply, char* out, int outlen, int timeout = kWaitMs) {
        Gate done;
        int r;
        {
            OneShotServer server([&](int& conn) {
                int one = 1;
                setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                request_ = ReadRequest(conn);
                for (const std::string& p : reply.pieces)
                    if (!SendAll(conn, p)) break;
                if (reply.end == End::kReset) {
                    CloseWithReset(conn);
                    conn = -1;
                } else if (reply.end == End::kKeepOpen) {
                    done.WaitOpen();
                }
            });
            if (net_open("127.0.0.1", 9, server.port(), timeout) != 0) {
                ADD_FAILURE() << "no connection";
                done.Open();
                return 1;
            }
            r = net_send(body.data(), static_cast<unsigned>(body.size()), out, outlen);
            done.Open();
        }
        EXPECT_TRUE(BufferIsZero()) << "after result " << r;
        return r;
    }

    std::string request_;
};

TEST_F(PushExchange, RequestBytesExactlyWithZeroBytesInTheBody) {
    const std::string body = "a\0b\0\0c"s;
    char out[16];
    EXPECT_EQ(2, Exchange(body, {{OkResponse("ok")}}, out, sizeof out));
    EXPECT_EQ(kRequestHead + "6\r\n\r\n" + body, request_);
}

TEST_F(PushExchange, LargeRequestGoesOutWhole) {
    std::string body(1 << 20, 'q');
    body[12345] = '\0';
    char out[16];
    EXPECT_EQ(2, Exchange(body, {{OkResponse("ok")}}, out, sizeof out));
    EXPECT_EQ(kRequestHead + std::to_string(body.size()) + "\r\n\r\n" + body, request_);
}

struct Case {
    const char* name;
    Reply reply;
    int outlen;
    int want;
    std::string body;  // what out must hold: the body, or untouched bytes
};

TEST_F(PushExchange, Responses) {
    const std::string hello = OkResponse("hello");
    const std::string untouched(8, '#');
    const std::string big(PUSH_BUFFER_SIZE - 41, 'z');  // response of 4096 bytes
    ASSERT_EQ(PUSH_BUFFER_SIZE, OkResponse(big).size());
    const Case cases[] = {
        {"one piece", {{hello}}, 8, 5, "hello"},
        {"headers and body apart", {{hello.substr(0, hello.size() - 5), "hello"}}, 8, 5, "hello"},
        {"one byte at a time", {Pieces(hello, 1)}, 8, 5, "hello"},
        {"zero bytes in the body", {{OkResponse("a\0\0b"s)}}, 8, 4, "a\0\0b"s},
        {"body exactly the capacity", {{hello}}, 5, 5, "hello"},
        {"body one byte more than the capacity", {{hello}}, 4, PUSH_ERR_BUFFER_SMALL, untouched},
        {"empty body", {{"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"}}, 8, 0, untouched},
        {"empty body, capacity 0", {{OkResponse("")}}, 0, 0, untouched},
        {"lower case, no space", {{"HTTP/1.1 200 OK\r\ncontent-length:5\r\n\r\nhello"}}, 8, 5, "hello"},
        {"no Content-Length", {{"HTTP/1.1 200 OK\r\nServer: x\r\n\r\nhello"}}, 8, PUSH_ERR_FRAMING, untouched},
        {"bad Content-Length", {{"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello"}}, 8, PUSH_ERR_FRAMING,
         untouched},
        {"extra bytes after the response", {{hello + "HTTP/1.1 200 OK\r\n"}}, 8, 5, "hello"},
        {"extra bytes in pieces", {{hello, "EXTRA"}}, 8, 5, "hello"},
        {"closed before the headers end", {{"HTTP/1.1 200 OK\r\n"}, End::kClose}, 8, PUSH_ERR_PEER_CLOSED,
         untouched},
        {"closed mid-body", {{hello.substr(0, hello.size() - 2)}, End::kClose}, 8, PUSH_ERR_PEER_CLOSED,
         untouched},
        {"reset mid-body", {{hello.substr(0, hello.size() - 2)}, End::kReset}, 8, PUSH_ERR_RECV, untouched},
        {"closed without a byte", {{}, End::kClose}, 8, PUSH_ERR_PEER_CLOSED, untouched},
        {"4096 bytes", {Pieces(OkResponse(big), 1000)}, 4096, static_cast<int>(big.size()), big},
        {"4097 bytes", {{OkResponse(big + "z")}}, 4096, PUSH_ERR_BUFFER_SMALL, untouched},
        {"announced body too large", {{"HTTP/1.1 200 OK\r\nContent-Length: 9999\r\n\r\n", std::string(9999, 'z')}},
         4096, PUSH_ERR_BUFFER_SMALL, untouched},
        {"no blank line in 4096 bytes", {{"HTTP/1.1 200 OK\r\n" + std::string(5000, 'h')}}, 8,
         PUSH_ERR_NO_HEADER_END, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out(std::max<size_t>(c.body.size(), untouched.size()), '#');
        EXPECT_EQ(c.want, Exchange("ping", c.reply, &out[0], c.outlen));
        EXPECT_EQ(c.body + std::string(out.size() - c.body.size(), '#'), out) << "bytes past the body stay";
    }
}

// What a response's status line and fields say for its own result and for
// the next exchange on the connection: an error status gives no body, 1xx
// interim responses are skipped, chunks are decoded, and a response that
// says the server closes (or whose end is not known) leaves the next
// exchange sending nothing.
TEST_F(PushExchange, StatusAndFieldsDecideTheResultAndTheNextExchange) {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        int want;
        std::string body;  // copied to out when want is its length
        int status;        // push_last_status afterwards
        bool next_sent;    // the next exchange goes out on this connection
    } cases[] = {
        {"404 with a body", {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"}, PUSH_ERR_HTTP_STATUS,
         "", 404, true},
        {"503 without a length", {"HTTP/1.1 503 Service Unavailable\r\n\r\n"}, PUSH_ERR_HTTP_STATUS, "", 503, false},
        {"an error too large, dropped", {"HTTP/1.1 500 Oops\r\nContent-Length: 9000\r\n\r\n", std::string(9000, 'e')},
         PUSH_ERR_HTTP_STATUS, "", 500, true},
        {"an error that says close", {"HTTP/1.1 400 Bad\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
         PUSH_ERR_HTTP_STATUS, "", 400, false},
        {"interim responses first", Pieces("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" +
                                           OkResponse("hello"), 7), 5, "hello", 200, true},
        {"chunked, in pieces", Pieces(chunked + "3\r\nhel\r\n2;x=1\r\nlo\r\n0\r\nT: 1\r\n\r\n", 4), 5, "hello", 200,
         true},
        {"chunked, too large, dropped", {chunked + "1388\r\n" + std::string(5000, 'c') + "\r\n0\r\n\r\n"},
         PUSH_ERR_BUFFER_SMALL, "", 200, true},
        {"many chunks, too large, in pieces, dropped", Pieces(chunked + Chunks(std::string(20000, 'm'), 333) +
                                                              "0;e\r\nX-Sum: 1\r\n\r\n", 777),
         PUSH_ERR_BUFFER_SMALL, "", 200, true},
        {"an error, chunked, too large, dropped", {"HTTP/1.1 502 Bad Gateway\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                                   Chunks(std::string(9000, 'e'), 4000) + "0\r\n\r\n"},
         PUSH_ERR_HTTP_STATUS, "", 502, true},
        {"chunked, too large, no line feed after a dropped chunk's data",
         {chunked + Chunks(std::string(4000, 'c'), 1000) + "3e8\r\n" + std::string(1000, 'c') + "\rX0\r\n\r\n"},
         PUSH_ERR_BUFFER_SMALL, "", 200, false},
        {"199 is an interim response", Pieces("HTTP/1.1 199 Misc\r\n\r\n" + OkResponse("hello"), 5), 5, "hello",
         200, true},
        {"a redirect is no answer", {"HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n"},
         PUSH_ERR_HTTP_STATUS, "", 302, true},
        {"close, then keep-alive in a later field",
         {"HTTP/1.1 200 OK\r\nConnection: close\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\nhello"}, 5,
         "hello", 200, false},
        {"chunked, too large, broken past the buffer",
         {chunked + Chunks(std::string(5000, 'c'), 1000) + "zz\r\n0\r\n\r\n"}, PUSH_ERR_BUFFER_SMALL, "", 200,
         false},
        {"Connection: close", {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello"}, 5, "hello",
         200, false},
        {"bytes behind the response, in the same write", {OkResponse("hello") + "HTTP/1.1 200 OK\r\n"}, 5, "hello",
         200, false},
        {"HTTP/1.0", {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, 5, "hello", 200, false},
        {"HTTP/1.0 keep-alive", {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\nhello"}, 5,
         "hello", 200, true},
        {"Keep-Alive: timeout=0", {"HTTP/1.1 200 OK\r\nKeep-Alive: timeout=0\r\nContent-Length: 5\r\n\r\nhello"}, 5,
         "hello", 200, false},
        {"Keep-Alive: timeout=1 (half a second)",
         {"HTTP/1.1 200 OK\r\nKeep-Alive: timeout=1\r\nContent-Length: 5\r\n\r\nhello"}, 5, "hello", 200, true},
        {"Keep-Alive: timeout=60", {"HTTP/1.1 200 OK\r\nKeep-Alive: timeout=60\r\nContent-Length: 5\r\n\r\nhello"},
         5, "hello", 200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate first_done;
        std::string after;
        {
            OneShotServer server([&](int& conn) {
                if (ReadRequest(conn).empty()) return;
                for (const std::string& p : c.pieces)
                    if (!SendAll(conn, p)) return;
                if (first_done.WaitOpen()) after = ReadToEnd(conn, OkResponse("next"));
            });
            ASSERT_EQ(0, net_open("127.0.0.1", 9, server.port(), kWaitMs));
            std::string out(16, '#');
            EXPECT_EQ(c.want, net_send("ping", 4, &out[0], static_cast<int>(out.size())));
            EXPECT_EQ(c.body + std::string(out.size() - c.body.size(), '#'), out);
            EXPECT_EQ(c.status, push_last_status());
            first_done.Open();
            EXPECT_EQ(c.next_sent ? 4 : PUSH_ERR_REOPEN, net_send("two", 3, &out[0], static_cast<int>(out.size())));
            EXPECT_EQ(0, net_close());
        }
        EXPECT_EQ(c.next_sent, after.find("two") != std::string::npos) << after;
        EXPECT_TRUE(BufferIsZero());
    }
}

TEST_F(PushExchange, ServerThatNeverAnswersEndsAtTheReceiveTimeout) {
    char out[8];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PUSH_ERR_RECV, Exchange("ping", {{"HTTP/1.1 200 OK\r\n"}}, out, sizeof out, 300));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::milliseconds(kWaitMs));
}

// The receive part of an exchange ends by its time limit as a whole: a
// server that trickles its response a byte at a time, or signals that cut
// every wait short, do not stretch it.
TEST_F(PushExchange, ReceiveEndsAtTheTimeoutAsAWhole) {
    for (bool signals : {false, true}) {
        SCOPED_TRACE(signals ? "silent server, signals" : "trickling server");
        Gate done;
        OneShotServer server([&](int& conn) {
            ReadRequest(conn);
            // One byte every 50 ms of a response that would take 10 s.
            const std::string response = OkResponse(std::string(200, 't'));
            for (size_t i = 0; !signals && i < response.size() && !done.WaitOpen(50); i++)
                if (!SendAll(conn, response.substr(i, 1))) break;
            done.WaitOpen();
        });
        ASSERT_EQ(0, net_open("127.0.0.1", 9, server.port(), 300));
        char out[256];
        int r;
        const auto start = std::chrono::steady_clock::now();
        {
            std::unique_ptr<Interrupter> interrupter(signals ? new Interrupter : nullptr);
            r = net_send("ping", 4, out, sizeof out);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        done.Open();
        EXPECT_EQ(PUSH_ERR_RECV, r);
        EXPECT_GE(took, std::chrono::milliseconds(290));
        EXPECT_LT(took, std::chrono::milliseconds(3000));
        net_close();
    }
}

// A response longer than g_buffer whose length was announced is read to its
// end and dropped within the exchange's time: nothing of it is left waiting
// and the next exchange gets its own answer. Where the time ran out first,
// the stream's position is unknown: the next exchange sends nothing. Bytes
// right behind the response are not part of it: they stay where they are,
// and the next exchange finds them and sends nothing.
TEST_F(PushExchange, TheRestOfATooLargeResponseIsDropped) {
    const std::string big = OkResponse(std::string(1 << 20, 'B'));
    const std::string behind = "EXTRA";
    for (int variant = 0; variant < 3; variant++) {
        const bool cut_by_time = variant == 1, bytes_behind = variant == 2;
        SCOPED_TRACE(cut_by_time ? "rest after the time limit" : bytes_behind ? "bytes behind it" : "rest at once");
        Gate first_done;
        std::string second;
        {
            OneShotServer server([&](int& conn) {
                if (ReadRequest(conn).empty()) return;
                const size_t at_once = cut_by_time ? 100000 : big.size();
                if (!SendAll(conn, big.substr(0, at_once) + (bytes_behind ? behind : ""))) return;
                if (cut_by_time && (!first_done.WaitOpen() || !SendAll(conn, big.substr(at_once)))) return;
                second = ReadRequest(conn);
                SendAll(conn, OkResponse("next"));
            });
            ASSERT_EQ(0, net_open("127.0.0.1", 9, server.port(), cut_by_time ? 1000 : kWaitMs));
            char out[PUSH_BUFFER_SIZE];
            EXPECT_EQ(PUSH_ERR_BUFFER_SMALL, net_send("one", 3, out, sizeof out));
            int waiting = -1;
            ASSERT_EQ(0, ioctl(g_fd, FIONREAD, &waiting));
            if (!cut_by_time) {
                EXPECT_EQ(bytes_behind ? static_cast<int>(behind.size()) : 0, waiting)
                    << "the rest was drained within the exchange, and nothing more";
            }
            first_done.Open();
            if (cut_by_time || bytes_behind) {
                EXPECT_EQ(PUSH_ERR_REOPEN, net_send("two", 3, out, sizeof out));
            } else {
                ASSERT_EQ(4, net_send("two", 3, out, sizeof out));
                EXPECT_EQ("next", std::string(out, 4));
            }
            net_close();  // ends the server's send of the rest, or its wait for a request
        }
        EXPECT_EQ(cut_by_time || bytes_behind ? "" : kRequestHead + "3\r\n\r\ntwo", second);
        EXPECT_TRUE(BufferIsZero());
        net_close();
    }
}

// Bytes that arrive between exchanges answer no request, and where they
// end is a guess: the next exchange sends nothing and says to open again,
// and so does every exchange after it on that connection, however few or
// many bytes were waiting.
TEST_F(PushExchange, BytesWaitingBeforeAnExchangeEndTheConnectionsUse) {
    const struct {
        const char* name;
        std::string stale;
    } cases[] = {
        {"an extra response", OkResponse("stale")},
        {"one byte", "j"},
        {"a flood", std::string(1 << 20, 'j')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate first_done, stale_sent;
        std::string after;
        {
            OneShotServer server([&](int& conn) {
                if (ReadRequest(conn).empty() || !SendAll(conn, OkResponse("first"))) return;
                if (!first_done.WaitOpen() || !SendAll(conn, c.stale.substr(0, 1))) return;
                stale_sent.Open();
                // The rest keeps coming while the client exchanges.
                SendAll(conn, c.stale.substr(1));
                after = ReadToEnd(conn, OkResponse("answer"));
            });
            ASSERT_EQ(0, net_open("127.0.0.1", 9, server.port(), kWaitMs));
            char out[16] = "###############";
            ASSERT_EQ(5, net_send("a", 1, out, sizeof out));
            memcpy(out, "#######", 8);
            first_done.Open();
            ASSERT_TRUE(stale_sent.WaitOpen());
            pollfd p{g_fd, POLLIN, 0};
            ASSERT_EQ(1, poll(&p, 1, kWaitMs)) << "the stale bytes arrived";
            EXPECT_EQ(PUSH_ERR_REOPEN, net_send("b", 1, out, sizeof out));
            EXPECT_EQ(PUSH_ERR_REOPEN, net_send("c", 1, out, sizeof out));
            EXPECT_STREQ("#######", out);
            EXPECT_TRUE(BufferIsZero());
            net_close();  // ends the server's send of the flood, or its read
        }
        EXPECT_EQ("", after) << "nothing was sent after the first request";
    }
}

// An open with a timeout of 0 gives its exchanges no time limit: a server
// that answers a little later is waited for.
TEST_F(PushExchange, AnOpenWithoutTimeoutGivesItsExchangesNoLimit) {
    Gate never;
    OneShotServer server([&](int& conn) {
        ReadRequest(conn);
        never.WaitOpen(100);  // a slow server, not a synchronisation
        SendAll(conn, OkResponse("late"));
    });
    ASSERT_EQ(0, net_open("127.0.0.1", 9, server.port(), 0));
    char out[8];
    EXPECT_EQ(4, net_send("ping", 4, out, sizeof out));
}

TEST_F(PushExchange, SeveralExchangesOnOneConnection) {
    OneShotServer server([](int& conn) {
        for (const char* body : {"first", "second!"})
            if (ReadRequest(conn).empty() || !SendAll(conn, OkResponse(body))) return;
    });
    ASSERT_EQ(0, net_open("127.0.0.1", 9, server.port(), kWaitMs));
    char out[16] = {};
    EXPECT_EQ(5, net_send("a", 1, out, sizeof out));
    EXPECT_EQ("first", std::string(out, 5));
    EXPECT_EQ(7, net_send("b", 1, out, sizeof out));
    EXPECT_EQ("second!", std::string(out, 7));
    EXPECT_TRUE(BufferIsZero());
}

// A server that ended an idle connection (its end of the stream or a reset
// arrived after the last response): the next exchange sends nothing and
// says to open again, unlike a server that closes after the request went
// out (PUSH_ERR_PEER_CLOSED). So does every exchange after it.
TEST_F(PushExchange, AConnectionTheServerEndedWhileIdleSendsNothing) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        std::string after;
        {
            OneShotServer server([&](int& conn) {
                if (ReadRequest(conn).empty() || !SendAll(conn, OkResponse("first"))) return;
                if (reset) {
                    CloseWithReset(conn);
                    conn = -1;
                    return;
                }
                shutdown(conn, SHUT_WR);
                after = ReadToEnd(conn);
            });
            ASSERT_EQ(0, net_open("127.0.0.1", 9, server.port(), kWaitMs));
            char out[8] = "#######";
            ASSERT_EQ(5, net_send("a", 1, out, sizeof out));
            memcpy(out, "#######", 8);
            pollfd p{g_fd, POLLIN, 0};
            ASSERT_EQ(1, poll(&p, 1, kWaitMs)) << "the end arrived";
            EXPECT_EQ(PUSH_ERR_REOPEN, net_send("SECOND", 6, out, sizeof out));
            EXPECT_EQ(PUSH_ERR_REOPEN, net_send("THIRD", 5, out, sizeof out));
            EXPECT_STREQ("#######", out);
            EXPECT_NE(-1, g_fd) << "the connection is the caller's to close";
            EXPECT_EQ(0, net_close());
        }
        EXPECT_EQ("", after) << "nothing was sent";
    }
}

// An exchange that ends without a whole response leaves the stream at an
// unknown position: a late answer would be taken for the next request's,
// a torn request completed by the next one's bytes. The next exchange on
// that connection sends nothing, writes nothing into out and says to open
// again; the server answers the first bytes that come after the first
// exchange, as a late server would.
TEST_F(PushExchange, AfterAnExchangeThatLeftTheStreamUnknownNothingIsSent) {
    const std::string torn(16 << 20, 'x');  // more than both socket buffers hold
    const struct {
        const char* name;
        std::string body;
        int timeout;
        int first;  // the failed exchange's result
        std::function<void(int conn)> answer;  // the server's part in it
    } cases[] = {
        {"an answer later than the limit", "one", 300, PUSH_ERR_RECV, [](int conn) { ReadRequest(conn); }},
        {"a torn request", torn, 300, PUSH_ERR_SEND_SHORT, [](int) {}},
        {"a response that cannot be framed", "one", kWaitMs, PUSH_ERR_FRAMING,
         [](int conn) {
             ReadRequest(conn);
             SendAll(conn, "HTTP/1.1 200 OK\r\n\r\n");
         }},
        // Exactly the buffer's bytes, so that none are left waiting.
        {"a head that does not fit the buffer", "one", kWaitMs, PUSH_ERR_NO_HEADER_END,
         [](int conn) {
             ReadRequest(conn);
             const std::string head = "HTTP/1.1 200 OK\r\nX: ";
             SendAll(conn, head + std::string(PUSH_BUFFER_SIZE - head.size(), 'h'));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate first_done;
        std::string after;
        {
            OneShotServer server([&](int& conn) {
                c.answer(conn);
                if (first_done.WaitOpen()) after = ReadToEnd(conn, OkResponse("late"));
            });
            ASSERT_EQ(0, net_open("127.0.0.1", 9, server.port(), c.timeout));
            int small = 64 << 10;
            setsockopt(g_fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            char out[8] = "#######";
            EXPECT_EQ(c.first, net_send(c.body.data(), static_cast<unsigned>(c.body.size()), out, sizeof out));
            first_done.Open();
            EXPECT_EQ(PUSH_ERR_REOPEN, net_send("SECOND", 6, out, sizeof out));
            EXPECT_STREQ("#######", out);
            EXPECT_EQ(0, net_close());
        }
        EXPECT_EQ(std::string::npos, after.find("SECOND")) << "the second request went out";
        EXPECT_TRUE(BufferIsZero());
    }
}

// Every wait of an exchange, sending and receiving, the first receive
// included, ends by one deadline T after the exchange began, whatever
// signals arrive (with SA_RESTART or without) and however the time was
// spent: an exchange ends no earlier than T and later only by what a busy
// scheduler may add (kSlackMs, for loaded machines, emulation and
// sanitizers). A send that takes most of T leaves the receive less than
// the socket's receive limit (T / 2): the receive then waits only for what
// is left (at T = 2 s a receive that waited its whole limit would end
// 0.25 T, 500 ms, late).
TEST_F(PushExchange, TheWholeExchangeEndsByItsDeadline) {
    constexpr int kT = 500;
    constexpr int kSlackMs = 200;
    enum Peer {
        kSilent,      // reads the request, never answers
        kNotReading,  // never reads
        kReadsLate,   // reads the request only after read_at ms, never answers
    };
    const std::string ping = "ping", huge(16 << 20, 'x'), large(2 << 20, 'x');
    const struct {
        const char* name;
        Peer peer;
        int signo;  // 0: none
        bool restart;
        int want;
        int t = kT;
        int read_at = 0;
    } cases[] = {
        {"silent", kSilent, 0, false, PUSH_ERR_RECV},
        {"silent, SIGUSR1 with SA_RESTART", kSilent, SIGUSR1, true, PUSH_ERR_RECV},
        {"silent, SIGALRM without SA_RESTART", kSilent, SIGALRM, false, PUSH_ERR_RECV},
        {"not reading", kNotReading, 0, false, PUSH_ERR_SEND_SHORT},
        {"not reading, SIGUSR1 with SA_RESTART", kNotReading, SIGUSR1, true, PUSH_ERR_SEND_SHORT},
        {"not reading, SIGALRM without SA_RESTART", kNotReading, SIGALRM, false, PUSH_ERR_SEND_SHORT},
        {"reading at T / 2", kReadsLate, 0, false, PUSH_ERR_RECV, kT, kT / 2},
        {"reading at 0.75 T, T = 2 s", kReadsLate, 0, false, PUSH_ERR_RECV, 2000, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gate done;
        OneShotServer server([&](int& conn) {
            if (c.peer == kReadsLate) done.WaitOpen(c.read_at);  // a slow reader, not a synchronisation
            if (c.peer != kNotReading) ReadRequest(conn);
            done.WaitOpen();
        });
        ASSERT_EQ(0, net_open("127.0.0.1", 9, server.port(), c.t));
        int small = 64 << 10;
        setsockopt(g_fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        const std::string& body = c.peer == kSilent ? ping : c.peer == kNotReading ? huge : large;
        char out[8];
        int r;
        const auto start = std::chrono::steady_clock::now();
        {
            std::unique_ptr<Interrupter> signals(c.signo != 0 ? new Interrupter(pthread_self(), c.signo, c.restart)
                                                              : nullptr);
            r = net_send(body.data(), static_cast<unsigned>(body.size()), out, sizeof out);
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        done.Open();
        EXPECT_EQ(c.want, r);
        EXPECT_GE(took, c.t);
        EXPECT_LE(took, c.t + kSlackMs);
        net_close();
    }
}

TEST_F(PushExchange, SignalsDuringTheExchangeAreRetried) {
    const std::string body(256 << 10, 's');
    const std::string response = OkResponse(std::string(3000, 'r'));
    OneShotServer server([&](int& conn) {
        if (ReadRequest(conn).size() < body.size()) return;
        for (const std::string& p : Pieces(response, 100))
            if (!SendAll(conn, p)) return;
    });
    ASSERT_EQ(0, net_open("127.0.0.1", 9, server.port(), kWaitMs));
    std::string out(3000, '#');
    int r;
    int signals;
    {
        Interrupter interrupter;
        r = net_send(body.data(), static_cast<unsigned>(body.size()), &out[0], 3000);
        signals = interrupter.sent();
    }
    EXPECT_EQ(3000, r) << "after " << signals << " signals";
    EXPECT_EQ(std::string(3000, 'r'), out);
}

TEST_F(PushExchange, ArgumentsAndNoConnection) {
    char out[8];
    EXPECT_EQ(PUSH_NO_CONNECTION, net_send("ping", 4, out, sizeof out));
    EXPECT_EQ(PUSH_ERR_PARAM, net_send(nullptr, 4, out, sizeof out));
    EXPECT_EQ(PUSH_ERR_PARAM, net_send("ping", 0, out, sizeof out));
    EXPECT_EQ(PUSH_ERR_PARAM, net_send("ping", 4, nullptr, 8));
    EXPECT_EQ(PUSH_ERR_PARAM, net_send("ping", 4, out, -1));
}

// Holds the thread it runs on until s_release is posted (kWaitMs at most).
sem_t s_release;
std::atomic<bool> s_held{false};
void HoldThread(int) {
    s_held = true;
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += kWaitMs / 1000;
    while (sem_timedwait(&s_release, &until) != 0 && errno == EINTR) {
    }
}

// A close from another thread shuts the connection down under a receiving
// exchange; when the server's answer reaches the shut socket before the
// exchange looks at it again, the system resets the connection. The
// exchange still reports what happened, a receive cut by a close from
// another thread: PUSH_ERR_PEER_CLOSED, not a failed receive. Here the
// exchange's thread is held in a signal handler until the reset came.
TEST_F(PushExchange, AReceiveCutByACloseIsReportedAsSuchAfterAReset) {
    Gate got, reset;
    OneShotServer server([&](int& conn) {
        if (ReadRequest(conn).empty()) return;
        got.Open();
        ReadToEnd(conn);  // until the close's shutdown arrives
        SendAll(conn, OkResponse("late"));
        char byte;
        while (Readable(conn, kWaitMs) && tools::Recv(conn, &byte, 1) > 0) {
        }
        reset.Open();  // the client's system answered the late bytes with a reset
    });
    sem_init(&s_release, 0, 0);
    struct sigaction hold, old;
    memset(&hold, 0, sizeof hold);
    hold.sa_handler = HoldThread;
    sigemptyset(&hold.sa_mask);
    sigaction(SIGUSR2, &hold, &old);
    ASSERT_EQ(0, net_open("127.0.0.1", 9, server.port(), kWaitMs));
    int r = 0;
    std::thread exchanger([&] {
        char out[8];
        r = net_send("ping", 4, out, sizeof out);
    });
    EXPECT_TRUE(got.WaitOpen());
    pthread_kill(exchanger.native_handle(), SIGUSR2);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!s_held && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    EXPECT_TRUE(s_held.load()) << "the exchange's thread is held";
    std::thread closer([] { net_close(); });
    EXPECT_TRUE(reset.WaitOpen());
    sem_post(&s_release);
    exchanger.join();
    closer.join();
    sigaction(SIGUSR2, &old, nullptr);
    sem_destroy(&s_release);
    EXPECT_EQ(PUSH_ERR_PEER_CLOSED, r);
}

// A request that cannot be allocated gives a result code, never an
// exception that ends the app. In a child whose address space may grow by
// 256 MiB only, a body of 4 GiB - 1 bytes: more than the limit, and on a
// 32-bit system more than its address space. The body is never read.
TEST_F(PushExchange, ARequestThatCannotBeAllocatedGivesNoMemory) {
    const int rc = RunInChild([] {
        long pages = 0;
        FILE* f = fopen("/proc/self/statm", "r");
        if (f == nullptr || fscanf(f, "%ld", &pages) != 1) return 2;
        fclose(f);
        const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (256u << 20);
        const rlimit limit = {room, room};
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
        char out[8];
        const int r = net_send("ping", 0xFFFFFFFFu, out, sizeof out);
        return r == PUSH_ERR_NO_MEMORY ? 0 : 4;
    });
    EXPECT_EQ(0, rc) << "2, 3: the child's set-up failed; 4: another result; 125: an exception left net_send";
}

TEST_F(PushExchange, BodyIsLoggedUpToItsFirstZeroByte) {
    char out[16];
    LogCapture log;
    EXPECT_EQ(4, Exchange("ping", {{OkResponse("ab\0c"s)}}, out, sizeof out));
    EXPECT_EQ(1, log.Count("net_tcp", 'I', "[{file}][{line}] process_packet, ubuflen=16\n"));
    EXPECT_EQ(1, log.Count("net_tcp", 'I', "[{file}][{line}] process_packet, spack=\nab\n"));
    // A response that cannot be framed is never extracted: nothing more is
    // logged.
    EXPECT_EQ(PUSH_ERR_FRAMING, Exchange("ping", {{"HTTP/1.1 200 OK\r\n\r\n"}}, out, sizeof out));
    EXPECT_EQ(1, log.Count("net_tcp", 'I', "[{file}][{line}] process_packet, ubuflen=16\n"));
}

TEST_F(PushExchange, ProcessPacketWithoutBlankLineLeavesTheBuffer) {
    memcpy(g_buffer, "HTTP/1.1 200 OK\r\n", 17);
    char out[8];
    EXPECT_EQ(PUSH_ERR_NO_HEADER_END, process_packet(17, out, sizeof out));
    EXPECT_EQ(0, memcmp(g_buffer, "HTTP/1.1 200 OK\r\n", 17));
    memset(g_buffer, 0, PUSH_BUFFER_SIZE);
}

}  // namespace
