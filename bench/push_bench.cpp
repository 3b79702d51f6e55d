// Push exchanges on one connection to the bench's loopback HTTP server:
// net_send against its limit, a bare send/recv loop of the same request and
// response bytes that also makes the exchange's one other system call and
// writes its two log lines, and against the plain bare loop. Each block
// opens its own connection first (the server serves one at a time) and
// closes it after the timed loop.
//
// Then the same exchange through nginx, Node and Python's http.server
// (writing head and body apart) against sta-pushd, started
// as child processes on loopback; and what the request's Host line and the
// reading of the status line cost the client: the exchange against the
// same without the Host line, and the framing of the response alone.
//
// Contention: 1, 4, 16, 64 and 256 threads exchange on one connection, through
// the library's own lock, against the same exchanges each made under one
// plain std::mutex of the bench's (the library's lock is then never
// contended and costs what it costs a single thread).
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bare_exchange.h"
#include "child_process.h"
#include "http_servers.h"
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

int64_t ProcessCpuNs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// threads threads make the block's exchanges on one connection, each
// taking the next one until all are claimed; with plain, each under one
// std::mutex. Notes the CPU time of the whole process per exchange (the
// server's included, the same for both) and the fewest exchanges a thread
// made against the mean.
void Contended(bench::Loop& loop, uint16_t port, int threads, bool plain) {
    if (net_open("127.0.0.1", 9, port, kTimeoutMs) != 0) loop.Fail("net_open failed");
    const uint64_t n = loop.iterations();
    std::atomic<uint64_t> claimed{0};
    std::mutex start_lock, plain_lock;
    std::condition_variable start;
    bool go = false;
    std::vector<uint64_t> made(static_cast<size_t>(threads), 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> g(start_lock);
                start.wait(g, [&] { return go; });
            }
            char out[PUSH_BUFFER_SIZE];
            uint64_t mine = 0;
            while (claimed.fetch_add(1, std::memory_order_relaxed) < n) {
                int r;
                if (plain) {
                    std::lock_guard<std::mutex> g(plain_lock);
                    r = net_send(kBody, kBodyLen, out, sizeof out);
                } else {
                    r = net_send(kBody, kBodyLen, out, sizeof out);
                }
                if (r != static_cast<int>(kBodyLen)) loop.Fail("the exchange failed");
                mine++;
            }
            made[static_cast<size_t>(t)] = mine;
        });
    }
    int64_t cpu = 0;
    loop.Timed([&] {
        cpu = ProcessCpuNs();
        {
            std::lock_guard<std::mutex> g(start_lock);
            go = true;
        }
        start.notify_all();
        for (std::thread& th : pool) th.join();
        cpu = ProcessCpuNs() - cpu;
    });
    net_close();
    const double mean = static_cast<double>(n) / threads;
    loop.Note("cpu_ns", static_cast<double>(cpu) / static_cast<double>(n));
    loop.Note("min_mean", static_cast<double>(*std::min_element(made.begin(), made.end())) / mean);
}

// The exchange with a request head as it was before it named the host:
// the request line, Content-Length, the blank line, then the body.
void ExchangeWithoutHost(bench::Loop& loop, uint16_t port) {
    std::string req = build_req_msg("", kBodyLen, kBody);
    const size_t host = req.find("Host: ");
    req.erase(host, req.find("\r\n", host) + 2 - host);
    if (net_open("127.0.0.1", 9, port, kTimeoutMs) != 0) loop.Fail("net_open failed");
    char out[PUSH_BUFFER_SIZE];
    for (auto _ : loop) {
        if (net_send_request(req.data(), req.size(), out, sizeof out) != static_cast<int>(kBodyLen))
            loop.Fail("the exchange failed");
    }
    net_close();
}

// The framing of the bench server's response to the exchange above, as the
// exchange frames it (one piece).
void FrameResponse(bench::Loop& loop) {
    const std::string response =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodyLen) + "\r\n\r\n" + std::string(kBody, kBodyLen);
    for (auto _ : loop) {
        CPushFramer framer;
        bench::DoNotOptimize(framer.Feed(response.data(), response.size()));
        bench::ClobberMemory();
    }
}

// Exchanges with one of the real servers' "ok" route: answered, any body.
// A server may end a connection after so many requests (nginx after 1000,
// saying Connection: close): the exchange then opens again and sends once
// more, as PushClient does, and that counts in its time. The first
// exchanges on a new connection, which Node answers several times slower
// than the later ones, are made before the timed loop.
void ServerExchange(bench::Loop& loop, uint16_t port) {
    if (net_open("127.0.0.1", 9, port, kTimeoutMs) != 0) loop.Fail("net_open failed");
    char out[PUSH_BUFFER_SIZE];
    const auto one = [&] {
        int r = net_send(kBody, kBodyLen, out, sizeof out);
        if (r == PUSH_ERR_REOPEN && net_open("127.0.0.1", 9, port, kTimeoutMs) == 0)
            r = net_send(kBody, kBodyLen, out, sizeof out);
        if (r <= 0) loop.Fail("the exchange failed");
    };
    for (int i = 0; i < 50; i++) one();
    for (auto _ : loop) one();
    net_close();
}

}  // namespace

namespace bench {

void PushGroups(Runner& run) {
    if (run.Wants("push/exchange") || run.Wants("push/client")) {
        HttpEchoServer server;
        uint16_t port = server.port();
        if (run.Wants("push/exchange"))
            run.Run("push/exchange", {{"BM_Exchange", [port](Loop& l) { Exchange(l, port); }},
                                      {"BM_BareExchangeLogged", [port](Loop& l) { BareExchange(l, port, true); }},
                                      {"BM_BareExchange", [port](Loop& l) { BareExchange(l, port, false); }}});
        if (run.Wants("push/client"))
            run.Run("push/client", {{"BM_ExchangeWithHost", [port](Loop& l) { Exchange(l, port); }},
                                    {"BM_ExchangeWithoutHost", [port](Loop& l) { ExchangeWithoutHost(l, port); }},
                                    {"BM_FrameResponse", [](Loop& l) { FrameResponse(l); }}});
    }
    PushServerGroups(run);
}

// sta-pushd, nginx, Node and Python, each answering the same request on a kept
// connection; a server that is not installed is left out (its rows then
// say so).
void PushServerGroups(Runner& run) {
    if (!run.Wants("push/servers")) return;
    // Its log of every request goes to /dev/null, as nginx's access log is off.
    ChildProcess pushd({STA_PUSHD, "0"}, false);
    const int pushd_port = pushd.WaitListeningPort(Millis(10000));
    if (pushd_port <= 0) {
        fprintf(stderr, "sta-pushd did not start: %s\n", pushd.err().c_str());
        return;
    }
    const uint16_t sta = static_cast<uint16_t>(pushd_port);
    std::vector<Case> cases = {{"BM_ServerStaPushd", [sta](Loop& l) { ServerExchange(l, sta); }}};
    std::vector<std::unique_ptr<HttpServer>> servers;
    // Python's http.server as it comes writes the head and the body of a
    // response in two sends (its "apart" route).
    const struct {
        const char* kind;
        const char* route;
        const char* name;
    } others[] = {{"nginx", "ok", "BM_ServerNginx"}, {"node", "ok", "BM_ServerNode"},
                  {"python-1.1", "apart", "BM_ServerPythonApart"}};
    for (const auto& o : others) {
        servers.emplace_back(new HttpServer(o.kind, STA_TEST_SUPPORT_DIR));
        if (!servers.back()->running()) {
            fprintf(stderr, "%s left out: %s\n", o.kind, servers.back()->why().c_str());
            continue;
        }
        const uint16_t port = servers.back()->port(o.route);
        cases.push_back({o.name, [port](Loop& l) { ServerExchange(l, port); }});
    }
    run.Run("push/servers", cases);
}

// Blocks of 200 ms, so that 256 threads make tens of exchanges each in one;
// 41 rounds, so that each ratio's interval is narrow enough to judge it.
void PushContentionGroups(Runner& run) {
    for (int threads : {1, 4, 16, 64, 256}) {
        const std::string n = std::to_string(threads);
        if (!run.Wants("push/contention/" + n)) continue;
        HttpEchoServer server;
        uint16_t port = server.port();
        run.Run("push/contention/" + n,
                {{"BM_Contended/" + n, [port, threads](Loop& l) { Contended(l, port, threads, false); }},
                 {"BM_ContendedMutex/" + n, [port, threads](Loop& l) { Contended(l, port, threads, true); }}},
                200, 41);
    }
}

}  // namespace bench
