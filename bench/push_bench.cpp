// Push exchanges on one connection to the bench's loopback HTTP server:
// net_send against its limit, a bare send/recv loop of the same request and
// response bytes that also makes the exchange's one other system call and
// writes its two log lines, and against the plain bare loop. Each block
// opens its own connection first (the server serves one at a time) and
// closes it after the timed loop.
#include <android/log.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "loopback.h"
#include "net_tcp.h"
#include "net_util.h"
#include "paired.h"

namespace {

constexpr int kTimeoutMs = 2000;

// A push request body of a typical size.
const char kBody[] =
    "{\"cmd\":\"poll\",\"device\":\"3f6c1a2b9d8e7f60\",\"app\":\"player\",\"version\":\"5.2.1\","
    "\"since\":1767052800,\"topics\":[\"news\",\"live\",\"vod\"]}";
constexpr unsigned kBodyLen = sizeof kBody - 1;

void Exchange(bench::Loop& loop, uint16_t port) {
    if (net_open("127.0.0.1", 9, port, kTimeoutMs) != 0) loop.Fail("net_open failed");
    char out[PUSH_BUFFER_SIZE];
    for (auto _ : loop) {
        if (net_send(kBody, kBodyLen, out, sizeof out) != static_cast<int>(kBodyLen)) loop.Fail("the exchange failed");
    }
    net_close();
}

// The same bytes: the request as the library builds it, and the response
// the server gives to it. As the limit, also what an exchange must do
// beside them: the non-blocking receive before the send that drops bytes
// answering no request (none are waiting here), and the two log lines,
// with the same texts and values.
void BareExchange(bench::Loop& loop, uint16_t port, bool limit) {
    std::string request = build_req_msg("", kBodyLen, kBody);
    std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodyLen) + "\r\n\r\n" + kBody;
    int fd = tools::ConnectLoopback(port);
    if (fd < 0) loop.Fail("connect failed");
    bench::SetTimeouts(fd, kTimeoutMs);
    char in[PUSH_BUFFER_SIZE];
    const char* body = in + response.size() - kBodyLen;
    for (auto _ : loop) {
        if (limit && recv(fd, in, sizeof in, MSG_DONTWAIT) >= 0) loop.Fail("bytes were waiting before the request");
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
            recv(fd, in, sizeof in, 0) != static_cast<ssize_t>(response.size()))
            loop.Fail("send or recv failed");
        if (!limit) continue;
        __android_log_print(ANDROID_LOG_INFO, PUSH_LOG_TAG, "[%s][%d] process_packet, ubuflen=%d\n", "net_tcp.cpp",
                            346, static_cast<int>(sizeof in));
        __android_log_print(ANDROID_LOG_INFO, PUSH_LOG_TAG, "[%s][%d] process_packet, spack=\n%.*s\n", "net_tcp.cpp",
                            350, static_cast<int>(kBodyLen), body);
    }
    close(fd);
}

}  // namespace

namespace bench {

void PushGroups(Runner& run) {
    if (!run.Wants("push/exchange")) return;
    HttpEchoServer server;
    uint16_t port = server.port();
    run.Run("push/exchange", {{"BM_Exchange", [port](Loop& l) { Exchange(l, port); }},
                              {"BM_BareExchangeLogged", [port](Loop& l) { BareExchange(l, port, true); }},
                              {"BM_BareExchange", [port](Loop& l) { BareExchange(l, port, false); }}});
}

}  // namespace bench
