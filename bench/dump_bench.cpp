// sta-dump's own bench (sta_dump_bench): the collector's loss at a fixed
// rate, its intake with --db against a bulk insert of the same rows, and the
// page of a large fleet (its generation, and how long a browser takes to
// open it).
//
//   sta_dump_bench STA_DUMP CHROMIUM [ROUNDS]
//
// Loss: each round starts `sta-dump --db FILE --count N --udp 0` and sends
// it N session packets from one loopback socket at RATE packets/s (a burst
// of RATE/1000 every millisecond, by the clock); the collector then has
// DRAIN_MS to take what is left in its buffer, and the rows in its database
// against N are what it lost.
//
// Intake: each round times `sta-dump --db FILE --count N --tcp 0` from the
// first byte of N packets sent over one connection to its exit (output to
// /dev/null), and, in the same round, PacketDb keeping the same decoded
// packets in one transaction (the bulk insert); the ratio of the two rates
// is a paired comparison against the goal of 0.5.
//
// The page: `sta-dump --html --db` of 100,000 and of 1,000,000 sessions
// (generation time, and their ratio against 10 for linear), and the
// 100,000-session page opened in headless Chromium from navigation to the
// end of its load event, its charts drawn (animations are off), against an
// empty page opened the same way in the same round.
//
// Standard output: one JSON object with every figure, for run_bench.py;
// standard error: the same in words.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "dump_db.h"
#include "fd_util.h"
#include "headless_browser.h"
#include "iosreport.h"
#include "net_util.h"
#include "packet_decode.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t RATE = 100000;            // packets/s offered
constexpr size_t LOSS_PACKETS = 200000;    // 2 s at RATE
constexpr size_t INTAKE_PACKETS = 50000;
constexpr int DRAIN_MS = 5000;
constexpr int WAIT_MS = 60000;
constexpr size_t PAGE_SESSIONS = 100000;
constexpr size_t LARGE_SESSIONS = 1000000;
constexpr int64_t DAY_MICROS = 86400LL * 1000000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void SetInt(unsigned short key, int v) { m_Statistic.SetStatistic_int(key, v); }

// A player's session, 264 bytes: its id and measures in the session block,
// six time stamps, a title, a device and a network.
std::vector<uint8_t> SessionPacket(uint32_t n) {
    m_Statistic.Clear();
    m_Statistic.SetCmd(21);
    char id[33];
    snprintf(id, sizeof id, "%08x%08x%08x%08x", n, n * 2654435761u, ~n, 0x5bd1e995u);
    m_Statistic.SetStatistic_String(tools::SESSION_KEY_BASE, reinterpret_cast<unsigned char*>(id), 32);
    const unsigned short stamps[] = {12, 13, 14, 15, 110, 140};
    for (size_t i = 0; i < sizeof stamps / sizeof stamps[0]; i++) {
        int32_t v[2] = {static_cast<int32_t>(1714564800 + n % 1000), static_cast<int32_t>((i * 97 + n * 13) % 999999)};
        m_Statistic.SetStatistic_String(stamps[i], reinterpret_cast<unsigned char*>(v), sizeof v);
    }
    int i = static_cast<int>(n);
    SetInt(3001, 2);
    SetInt(3002, 300 + i * 37 % 4000);
    SetInt(3003, 10000 + i * 7919 % 600000);
    SetInt(3005, i % 7 == 0 ? i % 5 : 0);
    SetInt(3006, i % 7 == 0 ? i % 5 * 350 : 0);
    SetInt(3007, i % 4);
    SetInt(3009, i % 50 == 0 ? 3 : 1);
    SetInt(3011, 0);
    std::string title = "movie-" + std::to_string(n % 40);
    m_Statistic.SetStatistic_String(101, reinterpret_cast<unsigned char*>(&title[0]), static_cast<unsigned>(title.size()));
    m_Statistic.SetStatistic_String(102, (unsigned char*)"FHD 1080", 8);
    SetInt(103, static_cast<int>(n % 3));
    uint8_t buf[STAT_RECORD_SIZE];
    unsigned len = m_Statistic.CopyPacket(buf);
    return std::vector<uint8_t>(buf, buf + len);
}

struct Child {
    pid_t pid = -1;
    int err = -1;   // its standard error
    uint16_t port = 0;
    ~Child() {
        if (err >= 0) close(err);
    }
};

// Starts sta-dump with its output to /dev/null; for a collector, waits
// for its "listening on" line.
bool Start(std::vector<std::string> argv, Child* c, bool collector) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
    int rc = posix_spawn(&c->pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(err[1]);
    c->err = err[0];
    if (rc != 0) return false;
    if (!collector) return true;
    std::string text;
    std::smatch m;
    static const std::regex listening(R"(listening on (tcp|udp) [0-9.]+:([0-9]+)\n)");
    while (!std::regex_search(text, m, listening)) {
        char buf[256];
        if (!tools::Readable(c->err, WAIT_MS)) return false;
        ssize_t n = read(c->err, buf, sizeof buf);
        if (n <= 0) return false;
        text.append(buf, static_cast<size_t>(n));
    }
    c->port = static_cast<uint16_t>(std::stoi(m[2]));
    return true;
}

// Its exit status, once it exits within ms (else it is stopped by SIGTERM first).
int Finish(Child& c, int ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (waitpid(c.pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(c.pid, SIGTERM);
            waitpid(c.pid, &status, 0);
            break;
        }
        tools::Readable(c.err, 10);   // a bounded pause, woken early by its output
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t PacketsIn(const std::string& db) {
    tools::PacketDb reader;
    std::string err;
    size_t packets = 0, defective = 0;
    if (!reader.OpenForReading(db, &err) || !reader.ReadCounts(&packets, &defective, &err)) {
        fprintf(stderr, "%s\n", err.c_str());
        return 0;
    }
    return packets;
}

void RemoveDb(const std::string& db) {
    for (const char* suffix : {"", "-wal", "-shm"}) unlink((db + suffix).c_str());
}

// The share of LOSS_PACKETS offered at RATE that did not reach the database.
double LossOnce(const std::string& staDump, const std::string& db, const std::vector<std::vector<uint8_t>>& packets) {
    Child c;
    if (!Start({staDump, "--db", db, "--count", std::to_string(LOSS_PACKETS), "--udp", "0"}, &c, true)) return -1;
    sta::OwnedFd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to = tools::LoopbackAddress(c.port);
    const size_t burst = RATE / 1000;
    auto start = Clock::now();
    for (size_t sent = 0; sent < LOSS_PACKETS;) {
        auto due = start + std::chrono::microseconds(sent * 1000000 / RATE);
        while (Clock::now() < due) {
        }
        for (size_t i = 0; i < burst && sent < LOSS_PACKETS; i++, sent++) {
            const std::vector<uint8_t>& p = packets[sent % packets.size()];
            sendto(s.get(), p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }
    Finish(c, DRAIN_MS);
    size_t kept = PacketsIn(db);
    RemoveDb(db);
    return 1.0 - static_cast<double>(kept) / LOSS_PACKETS;
}

// Packets per second that a TCP collector keeps with --db.
double IntakeOnce(const std::string& staDump, const std::string& db, const std::vector<uint8_t>& stream) {
    Child c;
    if (!Start({staDump, "--db", db, "--count", std::to_string(INTAKE_PACKETS), "--tcp", "0"}, &c, true)) return -1;
    sta::OwnedFd conn(tools::ConnectLoopback(c.port));
    auto start = Clock::now();
    if (!conn.valid() || !tools::SendAll(conn.get(), stream.data(), stream.size())) return -1;
    int status = Finish(c, WAIT_MS);
    double s = Seconds(Clock::now() - start);
    bool whole = status == 0 && PacketsIn(db) == INTAKE_PACKETS;
    RemoveDb(db);
    return whole ? INTAKE_PACKETS / s : -1;
}

// Packets per second that PacketDb keeps in one transaction, decoded beforehand.
double BulkOnce(const std::string& db, const std::vector<tools::ReceivedPacket>& packets,
                const std::vector<tools::DecodedPacket>& decoded) {
    Clock::time_point start;
    {
        tools::PacketDb out(packets.size() + 1);
        std::string err;
        if (!out.OpenForWriting(db, &err)) return -1;
        start = Clock::now();
        for (size_t i = 0; i < packets.size(); i++) {
            if (!out.Keep(packets[i], decoded[i], &err)) return -1;
        }
        if (!out.Commit(&err)) return -1;
    }   // the close copies the log into the file, as the collector's exit does
    double s = Seconds(Clock::now() - start);
    RemoveDb(db);
    return packets.size() / s;
}

// A database of n sessions spread over a day, written in one transaction.
bool FleetDb(const std::string& db, size_t n) {
    tools::PacketDb out(n + 1);
    std::string err;
    if (!out.OpenForWriting(db, &err)) return false;
    for (size_t i = 0; i < n; i++) {
        tools::ReceivedPacket r{1714521600000000LL + static_cast<int64_t>(i) * DAY_MICROS / static_cast<int64_t>(n),
                                "udp", "127.0.0.1:40000", SessionPacket(static_cast<uint32_t>(i))};
        if (!out.Keep(r, tools::DecodePacket(r.bytes.data(), r.bytes.size()), &err)) return false;
    }
    return out.Commit(&err) || (fprintf(stderr, "%s\n", err.c_str()), false);
}

// Seconds that `sta-dump --html page --db db --by 101` takes.
double PageOnce(const std::string& staDump, const std::string& db, const std::string& page) {
    Child c;
    auto start = Clock::now();
    if (!Start({staDump, "--html", page, "--db", db, "--by", "101"}, &c, false)) return -1;
    int status = Finish(c, WAIT_MS * 5);
    return status == 0 ? Seconds(Clock::now() - start) : -1;
}

// Seconds from navigation to the end of the load event (every chart
// drawn), as the page's own navigation timing gives them.
double OpenOnce(HeadlessBrowser& browser, const std::string& page) {
    const Millis limit(WAIT_MS);
    std::string url = "file://" + page;
    if (browser.Call("Page.navigate", "{\"url\":\"" + url + "\"}", limit).find("frameId") == std::string::npos)
        return -1;
    const std::string probe =
        "new Promise(function (done) {"
        "  function check() {"
        "    var n = performance.getEntriesByType('navigation')[0];"
        "    if (location.href === '" + url + "' && n && n.loadEventEnd > 0) done(String(n.loadEventEnd / 1000));"
        "    else setTimeout(check, 10);"
        "  }"
        "  check();"
        "})";
    std::string answer = browser.Call("Runtime.evaluate",
                                      "{\"expression\":\"" + probe + "\",\"awaitPromise\":true,\"returnByValue\":true}",
                                      limit);
    std::string value = JsonMember(answer, "value");
    return value.empty() ? -1 : std::stod(value);
}

double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

std::string Quartiles(const char* name, const std::vector<double>& v) {
    char t[160];
    snprintf(t, sizeof t, "\"%s\":[%.6g,%.6g,%.6g]", name, Quantile(v, 0.25), Quantile(v, 0.5), Quantile(v, 0.75));
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: sta_dump_bench STA_DUMP CHROMIUM [ROUNDS]\n");
        return 2;
    }
    std::string staDump = argv[1], chromium = argv[2];
    int rounds = argc > 3 ? atoi(argv[3]) : 7;
    char dir[] = "/tmp/sta_dump_bench.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string db = std::string(dir) + "/b.db";

    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> stream;
    std::vector<tools::ReceivedPacket> received;
    std::vector<tools::DecodedPacket> decoded;
    for (size_t i = 0; i < INTAKE_PACKETS; i++) {
        packets.push_back(SessionPacket(static_cast<uint32_t>(i)));
        stream.insert(stream.end(), packets.back().begin(), packets.back().end());
        received.push_back({1714564800000000LL, "tcp", "127.0.0.1:40000", packets.back()});
        decoded.push_back(tools::DecodePacket(packets.back().data(), packets.back().size()));
    }

    std::vector<double> loss, intake, bulk, ratio;
    for (int r = 0; r < rounds; r++) {
        loss.push_back(LossOnce(staDump, db, packets));
        double a = r % 2 ? BulkOnce(db, received, decoded) : -2;
        double b = IntakeOnce(staDump, db, stream);
        if (a == -2) a = BulkOnce(db, received, decoded);
        if (a <= 0 || b <= 0 || loss.back() < 0) {
            fprintf(stderr, "round %d failed\n", r);
            return 1;
        }
        bulk.push_back(a);
        intake.push_back(b);
        ratio.push_back(b / a);
    }
    fprintf(stderr, "loss at %zu packets/s with --db: median %.3f %% (p25 %.3f, p75 %.3f), goal <= 0.5 %%\n", RATE,
            Quantile(loss, 0.5) * 100, Quantile(loss, 0.25) * 100, Quantile(loss, 0.75) * 100);
    fprintf(stderr, "intake with --db %.0f/s, bulk insert %.0f/s, ratio %.2f (p25 %.2f, p75 %.2f), goal >= 0.5\n",
            Quantile(intake, 0.5), Quantile(bulk, 0.5), Quantile(ratio, 0.5), Quantile(ratio, 0.25),
            Quantile(ratio, 0.75));

    std::string page = std::string(dir) + "/page.html", empty = std::string(dir) + "/empty.html";
    std::vector<double> gen100k, gen1m, open, openEmpty;
    size_t pageBytes = 0;
    if (!FleetDb(db, PAGE_SESSIONS)) return 1;
    for (int r = 0; r < rounds; r++) gen100k.push_back(PageOnce(staDump, db, page));
    struct stat st;
    if (stat(page.c_str(), &st) == 0) pageBytes = static_cast<size_t>(st.st_size);
    RemoveDb(db);
    FILE* e = fopen(empty.c_str(), "w");
    if (e) fputs("<!DOCTYPE html><html><body></body></html>\n", e), fclose(e);
    {
        HeadlessBrowser browser(chromium, std::string(dir) + "/profile", Millis(WAIT_MS));
        if (!browser.ready() || browser.Call("Page.enable", "{}", Millis(WAIT_MS)).empty()) return 1;
        for (int r = 0; r < rounds; r++) {
            openEmpty.push_back(OpenOnce(browser, empty));
            open.push_back(OpenOnce(browser, page));
        }
    }
    if (!FleetDb(db, LARGE_SESSIONS)) return 1;
    for (int r = 0; r < 3; r++) gen1m.push_back(PageOnce(staDump, db, page));
    RemoveDb(db);
    unlink(page.c_str());
    unlink(empty.c_str());
    std::string cmd = std::string("rm -rf ") + dir;
    if (system(cmd.c_str()) != 0) return 1;

    fprintf(stderr, "page of 100,000 sessions: %zu bytes, generated in %.2f s, opened in %.2f s (empty page %.2f s)\n",
            pageBytes, Quantile(gen100k, 0.5), Quantile(open, 0.5), Quantile(openEmpty, 0.5));
    fprintf(stderr, "page of 1,000,000 sessions: generated in %.2f s (%.1fx the 100,000)\n", Quantile(gen1m, 0.5),
            Quantile(gen1m, 0.5) / Quantile(gen100k, 0.5));
    printf("{\"rounds\":%d,\"rate\":%zu,%s,%s,%s,%s,\"page_bytes\":%zu,%s,%s,%s,%s}\n", rounds, RATE,
           Quartiles("loss", loss).c_str(), Quartiles("intake", intake).c_str(), Quartiles("bulk", bulk).c_str(),
           Quartiles("intake_ratio", ratio).c_str(), pageBytes, Quartiles("page_100k_s", gen100k).c_str(),
           Quartiles("page_1m_s", gen1m).c_str(), Quartiles("open_100k_s", open).c_str(),
           Quartiles("open_empty_s", openEmpty).c_str());
    return 0;
}
