// Reports over loopback: CStatistic::Report against the bare loop of the
// same system calls with the same packet bytes, to a receiver in the bench.
// The bare loops make exactly those calls, nothing else (no timeouts):
// run_bench.py bounds the whole run instead.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "alloc_count.h"
#include "iosreport.h"
#include "loopback.h"
#include "net_util.h"

namespace {

constexpr unsigned kConnectTimeoutMs = 2000;

// A typical report: a command, integers, time stamps and texts.
void FillTypicalRecord() {
    CStatistic& s = m_Statistic;
    s.Clear();
    s.SetCmd(3);
    for (unsigned short key = 1; key <= 4; key++) s.SetStatistic_int(key, key * 1000);
    s.SetStartTime();
    s.SetPlayTime();
    s.setBufferingStartTime();
    unsigned char url[] = "http://media.example/video/1234.m3u8";
    s.SetStatistic_String(20, url, sizeof url - 1);
    unsigned char device[] = "armeabi-v7a/Android 9";
    s.SetStatistic_String(21, device, sizeof device - 1);
    s.SetStatistic_int(22, -1);
}

struct Packet {
    unsigned char bytes[STAT_RECORD_SIZE];
    unsigned len;
};

Packet TypicalPacket() {
    FillTypicalRecord();
    Packet p;
    p.len = m_Statistic.CopyPacket(p.bytes);
    return p;
}

void ReportLoop(benchmark::State& state, const char* server, uint16_t port, bool udp) {
    FillTypicalRecord();
    bench::AllocMeter meter;
    for (auto _ : state) {
        if (m_Statistic.Report(server, port, udp, kConnectTimeoutMs) != REPORT_OK) {
            state.SkipWithError("the report failed");
            break;
        }
    }
    meter.Report(state);
}

void BM_ReportUdp(benchmark::State& state) {
    bench::UdpReceiver receiver;
    ReportLoop(state, "127.0.0.1", receiver.port(), true);
}

void BM_ReportUdpByName(benchmark::State& state) {
    bench::UdpReceiver receiver;
    ReportLoop(state, "localhost", receiver.port(), true);
}

void BM_ReportTcp(benchmark::State& state) {
    bench::TcpSink sink;
    ReportLoop(state, "127.0.0.1", sink.port(), false);
}

// The bare loop: a fresh socket of the type for each packet, the calls of
// send (which returns whether they all succeeded), then close, to peer.
template <typename Peer, typename Send>
void BareLoop(benchmark::State& state, int type, Send send, const char* error) {
    Peer peer;
    Packet p = TypicalPacket();
    sockaddr_in to = tools::LoopbackAddress(peer.port());
    for (auto _ : state) {
        int fd = socket(AF_INET, type, 0);
        bool ok = send(fd, to, p);
        close(fd);
        if (!ok) {
            state.SkipWithError(error);
            break;
        }
    }
}

void BM_BareUdp(benchmark::State& state) {
    BareLoop<bench::UdpReceiver>(
        state, SOCK_DGRAM,
        [](int fd, const sockaddr_in& to, const Packet& p) {
            return sendto(fd, p.bytes, p.len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
                   static_cast<ssize_t>(p.len);
        },
        "sendto failed");
}

void BM_BareTcp(benchmark::State& state) {
    BareLoop<bench::TcpSink>(
        state, SOCK_STREAM,
        [](int fd, const sockaddr_in& to, const Packet& p) {
            return connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                   send(fd, p.bytes, p.len, 0) == static_cast<ssize_t>(p.len);
        },
        "connect or send failed");
}

// The bare TCP loop with a connect bounded in time the usual way, as a
// report's is: non-blocking connect, a wait for writability, the pending
// error, blocking again. It shows what the connect timeout itself costs.
void BM_BareTcpTimedConnect(benchmark::State& state) {
    BareLoop<bench::TcpSink>(
        state, SOCK_STREAM,
        [](int fd, const sockaddr_in& to, const Packet& p) {
            int on = 1, off = 0, pending = -1;
            socklen_t size = sizeof pending;
            pollfd pfd = {fd, POLLOUT, 0};
            ioctl(fd, FIONBIO, &on);
            return (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS) &&
                   poll(&pfd, 1, static_cast<int>(kConnectTimeoutMs)) == 1 &&
                   getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending == 0 &&
                   ioctl(fd, FIONBIO, &off) == 0 && send(fd, p.bytes, p.len, 0) == static_cast<ssize_t>(p.len);
        },
        "the timed connect or the send failed");
}

}  // namespace

BENCHMARK(BM_ReportUdp)->UseRealTime();
BENCHMARK(BM_BareUdp)->UseRealTime();
BENCHMARK(BM_ReportTcp)->UseRealTime();
BENCHMARK(BM_BareTcp)->UseRealTime();
BENCHMARK(BM_BareTcpTimedConnect)->UseRealTime();
BENCHMARK(BM_ReportUdpByName)->UseRealTime();
