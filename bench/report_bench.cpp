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

void BM_BareUdp(benchmark::State& state) {
    bench::UdpReceiver receiver;
    Packet p = TypicalPacket();
    sockaddr_in to = bench::LoopbackAddress(receiver.port());
    for (auto _ : state) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ssize_t n = sendto(fd, p.bytes, p.len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        close(fd);
        if (n != static_cast<ssize_t>(p.len)) {
            state.SkipWithError("sendto failed");
            break;
        }
    }
}

void BM_BareTcp(benchmark::State& state) {
    bench::TcpSink sink;
    Packet p = TypicalPacket();
    sockaddr_in to = bench::LoopbackAddress(sink.port());
    for (auto _ : state) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                  send(fd, p.bytes, p.len, 0) == static_cast<ssize_t>(p.len);
        close(fd);
        if (!ok) {
            state.SkipWithError("connect or send failed");
            break;
        }
    }
}

// The bare TCP loop with a connect bounded in time the usual way, as a
// report's is: non-blocking connect, a wait for writability, the pending
// error, blocking again. It shows what the connect timeout itself costs.
void BM_BareTcpTimedConnect(benchmark::State& state) {
    bench::TcpSink sink;
    Packet p = TypicalPacket();
    sockaddr_in to = bench::LoopbackAddress(sink.port());
    for (auto _ : state) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1, off = 0, pending = -1;
        socklen_t size = sizeof pending;
        pollfd pfd = {fd, POLLOUT, 0};
        ioctl(fd, FIONBIO, &on);
        bool ok = (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS) &&
                  poll(&pfd, 1, static_cast<int>(kConnectTimeoutMs)) == 1 &&
                  getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending == 0 &&
                  ioctl(fd, FIONBIO, &off) == 0 && send(fd, p.bytes, p.len, 0) == static_cast<ssize_t>(p.len);
        close(fd);
        if (!ok) {
            state.SkipWithError("the timed connect or the send failed");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_ReportUdp)->UseRealTime();
BENCHMARK(BM_BareUdp)->UseRealTime();
BENCHMARK(BM_ReportTcp)->UseRealTime();
BENCHMARK(BM_BareTcp)->UseRealTime();
BENCHMARK(BM_BareTcpTimedConnect)->UseRealTime();
BENCHMARK(BM_ReportUdpByName)->UseRealTime();
