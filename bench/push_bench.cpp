// Push exchanges on one connection to the bench's loopback HTTP server:
// net_send against its limit, a bare send/recv loop of the same request and
// response bytes that also makes the exchange's one other system call and
// writes its two log lines, and against the plain bare loop. Each block
// opens its own connection first (the server serves one at a time) and
// closes it after the timed loop.
#include "bare_exchange.h"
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

// The same bytes without the library, as the limit (the receive check and
// the log lines too) or as the plain bare loop.
void BareExchange(bench::Loop& loop, uint16_t port, bool limit) {
    bench::BareClient bare(port, kBody, kBodyLen);
    if (!bare.connected()) loop.Fail("connect failed");
    for (auto _ : loop) {
        if (const char* failed = bare.Run(limit)) loop.Fail(failed);
    }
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
