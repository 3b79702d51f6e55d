// sta-dump's own bench (sta_dump_bench): what keeping packets in SQLite
// costs a collector, and how long the page of many sessions takes to write.
//
//   sta_dump_bench STA_DUMP [ROUNDS]
//
// Collecting: each round runs `sta-dump --count N --tcp 0` twice, once
// with --db (a fresh database) and once without, in an order that
// alternates, sends it N packets over one loopback connection and times it
// from the first byte sent to its exit (its output to /dev/null). The ratio
// of the two rates of one round is a paired comparison; the median ratio
// and its p25-p75 over the rounds are printed, against the goal of 0.5.
// The page: SessionPage over 1,000 and 10,000 sessions, median of 5.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "dump_html.h"
#include "fd_util.h"
#include "iosreport.h"
#include "net_util.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t PACKETS = 20000;
constexpr int WAIT_MS = 30000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A player's report: eleven time stamps and four other items, 214 bytes.
std::vector<uint8_t> SessionPacket(uint32_t n) {
    m_Statistic.Clear();
    m_Statistic.SetCmd(21);
    const unsigned short keys[] = {12, 13, 14, 15, 110, 140, 203, 204, 207, 208, 209};
    for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++) {
        int32_t v[2] = {static_cast<int32_t>(1714564800 + n % 1000), static_cast<int32_t>((i * 97 + n * 13) % 999999)};
        m_Statistic.SetStatistic_String(keys[i], reinterpret_cast<unsigned char*>(v), sizeof v);
    }
    m_Statistic.SetStatistic_int(100, static_cast<int>(n));
    m_Statistic.SetStatistic_String(101, (unsigned char*)"movie-0042", 10);
    m_Statistic.SetStatistic_String(102, (unsigned char*)"FHD 1080", 8);
    m_Statistic.SetStatistic_int(103, 93000);
    uint8_t buf[STAT_RECORD_SIZE];
    unsigned len = m_Statistic.CopyPacket(buf);
    return std::vector<uint8_t>(buf, buf + len);
}

// Runs one collector to its end: the seconds from the first byte sent.
double CollectOnce(const std::string& staDump, const std::string& db, const std::vector<uint8_t>& stream) {
    std::vector<std::string> argv = {staDump, "--count", std::to_string(PACKETS), "--tcp", "0"};
    if (!db.empty()) argv.insert(argv.begin() + 1, {"--db", db});
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(err[1]);
    sta::OwnedFd errFd(err[0]);
    if (rc != 0) return -1;
    // "sta-dump: listening on tcp 127.0.0.1:PORT"
    std::string text;
    std::smatch m;
    static const std::regex listening(R"(listening on tcp [0-9.]+:([0-9]+)\n)");
    while (!std::regex_search(text, m, listening)) {
        char buf[256];
        if (!tools::Readable(errFd.get(), WAIT_MS)) return -1;
        ssize_t n = read(errFd.get(), buf, sizeof buf);
        if (n <= 0) return -1;
        text.append(buf, static_cast<size_t>(n));
    }
    sta::OwnedFd c(tools::ConnectLoopback(static_cast<uint16_t>(std::stoi(m[1]))));
    auto start = Clock::now();
    if (!c.valid() || !tools::SendAll(c.get(), stream.data(), stream.size())) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    double s = Seconds(Clock::now() - start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

double Quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

double PageSeconds(size_t sessions) {
    std::vector<tools::ReceivedPacket> all;
    for (size_t i = 0; i < sessions; i++)
        all.push_back({1714564800000000LL + static_cast<int64_t>(i), "udp", "127.0.0.1:40000",
                       SessionPacket(static_cast<uint32_t>(i))});
    std::vector<double> runs;
    for (int i = 0; i < 5; i++) {
        std::string path = "/tmp/sta_dump_bench_page.html", err;
        auto start = Clock::now();
        if (!tools::WriteSessionPage(path, tools::FleetOfPackets(all, tools::SESSION_KEY_BASE, -1), tools::kChartJsPath, &err)) {
            fprintf(stderr, "%s\n", err.c_str());
            return -1;
        }
        runs.push_back(Seconds(Clock::now() - start));
        unlink(path.c_str());
    }
    return Quantile(runs, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sta_dump_bench STA_DUMP [ROUNDS]\n");
        return 2;
    }
    int rounds = argc > 2 ? atoi(argv[2]) : 11;
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < PACKETS; i++) {
        std::vector<uint8_t> p = SessionPacket(static_cast<uint32_t>(i));
        stream.insert(stream.end(), p.begin(), p.end());
    }
    char dir[] = "/tmp/sta_dump_bench.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::vector<double> plain, kept, ratio;
    for (int r = 0; r < rounds; r++) {
        std::string db = std::string(dir) + "/r" + std::to_string(r) + ".db";
        double a, b;
        if (r % 2 == 0) {
            a = CollectOnce(argv[1], "", stream);
            b = CollectOnce(argv[1], db, stream);
        } else {
            b = CollectOnce(argv[1], db, stream);
            a = CollectOnce(argv[1], "", stream);
        }
        if (a < 0 || b < 0) {
            fprintf(stderr, "round %d failed\n", r);
            return 1;
        }
        plain.push_back(PACKETS / a);
        kept.push_back(PACKETS / b);
        ratio.push_back(a / b);   // rate with --db over rate without
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((db + suffix).c_str());
    }
    rmdir(dir);
    printf("collect %zu packets of %zu bytes over TCP, %d rounds\n", PACKETS, stream.size() / PACKETS, rounds);
    printf("  without --db  %.0f packets/s (median)\n", Quantile(plain, 0.5));
    printf("  with --db     %.0f packets/s (median)\n", Quantile(kept, 0.5));
    printf("  ratio         %.2f (p25 %.2f, p75 %.2f)  goal >= 0.50: %s\n", Quantile(ratio, 0.5),
           Quantile(ratio, 0.25), Quantile(ratio, 0.75), Quantile(ratio, 0.5) >= 0.5 ? "met" : "NOT met");
    double p1 = PageSeconds(1000), p10 = PageSeconds(10000);
    printf("page of 1,000 sessions   %.3f s\n", p1);
    printf("page of 10,000 sessions  %.3f s  goal < 2 s: %s; 10,000 / 1,000 sessions: %.1fx\n", p10,
           p10 < 2 ? "met" : "NOT met", p10 / p1);
    return 0;
}
