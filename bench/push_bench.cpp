// Push exchanges on one connection to the bench's loopback HTTP server:
// net_send against a bare send/recv loop of the same request and response
// bytes.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "alloc_count.h"
#include "loopback.h"
#include "net_tcp.h"
#include "net_util.h"

namespace {

constexpr int kTimeoutMs = 2000;

// A push request body of a typical size.
const char kBody[] =
    "{\"cmd\":\"poll\",\"device\":\"3f6c1a2b9d8e7f60\",\"app\":\"player\",\"version\":\"5.2.1\","
    "\"since\":1767052800,\"topics\":[\"news\",\"live\",\"vod\"]}";
constexpr unsigned kBodyLen = sizeof kBody - 1;

void BM_Exchange(benchmark::State& state) {
    bench::HttpEchoServer server;
    if (net_open("127.0.0.1", 9, server.port(), kTimeoutMs) != 0) {
        state.SkipWithError("net_open failed");
        return;
    }
    char out[PUSH_BUFFER_SIZE];
    bench::AllocMeter meter;
    for (auto _ : state) {
        if (net_send(kBody, kBodyLen, out, sizeof out) != static_cast<int>(kBodyLen)) {
            state.SkipWithError("the exchange failed");
            break;
        }
    }
    meter.Report(state);
    net_close();
}

// The same bytes: the request as the library builds it, and the response
// the server gives to it.
void BM_BareExchange(benchmark::State& state) {
    bench::HttpEchoServer server;
    std::string request = build_req_msg("", kBodyLen, kBody);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    bench::SetTimeouts(fd, kTimeoutMs);
    sockaddr_in to = tools::LoopbackAddress(server.port());
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        state.SkipWithError("connect failed");
        close(fd);
        return;
    }
    std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodyLen) + "\r\n\r\n" + kBody;
    char in[PUSH_BUFFER_SIZE];
    for (auto _ : state) {
        if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()) ||
            recv(fd, in, sizeof in, 0) != static_cast<ssize_t>(response.size())) {
            state.SkipWithError("send or recv failed");
            break;
        }
    }
    close(fd);
}

}  // namespace

BENCHMARK(BM_Exchange)->UseRealTime();
BENCHMARK(BM_BareExchange)->UseRealTime();
