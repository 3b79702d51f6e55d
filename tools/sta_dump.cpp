#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1   // recvmmsg
#endif
// sta-dump: decodes report packets and checks them as a report server would.
//
//   sta-dump [--json] [--summary] [--db FILE] [--html OUT] FILE...
//   sta-dump [--json] [--summary] [--db FILE] [--html OUT] [--bind ADDR] [--count N] --udp PORT
//   sta-dump [--json] [--summary] [--db FILE] [--html OUT] [--bind ADDR] [--count N] --tcp PORT
//   sta-dump --html OUT --db FILE
//   any of them with [--by KEY] [--session-base KEY]
//   sta-dump --help     what each option does, what is printed, the exit codes
//
// With files, each file is one saved packet. As a collector it listens on
// 127.0.0.1 (or ADDR) and decodes every datagram, or every packet of every
// TCP connection in the order it arrives; port 0 lets the system choose.
// The bound address goes to standard error ("sta-dump: listening on ...")
// before the first packet is read; decoded packets go to standard output,
// one line each with --json. --count N stops after N packets. Out of
// descriptors, the TCP collector says so once and leaves new connections
// waiting until one of its own closes. In JSON a source name that is not
// UTF-8 shows its ill-formed bytes as U+FFFD, with "source_hex" beside it.
//
// A sound packet with named time stamps also gets its session's time line
// and durations. --summary adds, after the last file or packet (or when a
// collector is stopped with SIGINT or SIGTERM), a table of each duration
// over all packets: how many had it, median, 90th percentile, maximum.
//
// An item of a playback session's block of measures (from key 3000, or the
// --session-base given) shows with its measure's name.
//
// --db FILE keeps every packet, sound or not, in an SQLite database
// (dump_db.h), and one row for each session; --html OUT writes the page of
// the sessions (dump_html.h) once the last packet is in: of every session
// in the database with --db, else of the packets of this run; --by KEY
// breaks its figures down by that item's values. A collector shows what it
// decoded and commits what it kept whenever it has nothing more to read.
//
// Exit status: 0 when every file held a sound packet (collectors: after
// --count packets, or when stopped by a signal with --summary), 1 when a
// file was unreadable or held a malformed packet, 2 for a usage or socket
// error, 3 when the database could not be opened or written, 4 when the
// page could not be written.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "bytes_text.h"
#include "dump_html.h"
#include "net_util.h"
#include "packet_decode.h"
#include "received_packet.h"
#include "session_measures.h"
#include "tool_version.h"
#if STA_HAVE_SQLITE
#include "dump_db.h"
#endif
#include "fd_util.h"   // sta::OwnedFd

using namespace tools;

namespace {

constexpr int EXIT_MALFORMED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_DATABASE = 3;
constexpr int EXIT_PAGE = 4;
constexpr size_t MAX_FILE_SIZE = 1 << 20;     // far above any packet
constexpr size_t MAX_DATAGRAM = 65536;
constexpr size_t RECV_CHUNK = 4096;
constexpr unsigned RECV_BATCH = 64;              // datagrams taken by one call
constexpr int UDP_RECEIVE_BUFFER = 128 << 20;    // bytes: a burst waits here while the database catches up
constexpr size_t STDOUT_BUFFER = 1 << 16;
constexpr int ACCEPT_RETRY_MS = 1000;
constexpr size_t LATEST_DEFECTS = 20;   // packets with a defect listed on the page   // out of descriptors: next accept attempt at the latest

using Clock = std::chrono::steady_clock;

const char kUsage[] =
    "usage: sta-dump [--json] [--summary] [--db FILE] [--html OUT] FILE...\n"
    "       sta-dump [--json] [--summary] [--db FILE] [--html OUT] [--bind ADDR] [--count N] --udp PORT | --tcp PORT\n"
    "       sta-dump --html OUT --db FILE\n"
    "       (each also with [--by KEY] [--session-base KEY])\n";

// --help: the usage, then this on standard output.
const char kHelp[] =
    "\n"
    "Decodes report packets and checks them as a report server would. Each FILE\n"
    "is one saved packet. With --udp or --tcp, sta-dump collects instead: it\n"
    "decodes every datagram, or every packet of every TCP connection in the\n"
    "order it arrives, until it is stopped.\n"
    "\n"
    "Options:\n"
    "  --json        print each packet as one line of JSON instead of text\n"
    "  --summary     after the last packet (a collector: when stopped with SIGINT\n"
    "                or SIGTERM), print a table of each session duration over all\n"
    "                packets: how many had it, median, 90th percentile, maximum\n"
    "  --udp PORT    collect datagrams on PORT (0: the system chooses a port)\n"
    "  --tcp PORT    collect the packets of TCP connections on PORT (0: any)\n"
    "  --bind ADDR   collect on the dotted IPv4 address ADDR (default 127.0.0.1)\n"
    "  --count N     a collector stops after N packets (N >= 1)\n"
    "  --db FILE     keep every packet in the SQLite database FILE (created when\n"
    "                missing): its bytes as received, when and from where, its\n"
    "                header and items, and \"ok\" or its first defect\n"
    "  --html OUT    after the last packet, write to OUT one page that opens\n"
    "                offline: the sessions, each one's time line, and the\n"
    "                fleet's figures of its playback sessions (failures, join\n"
    "                time, rebuffer ratio, seeks and rebuffers per session), by\n"
    "                hour of the day, and the sessions worth a look with their\n"
    "                time lines; with --db, of every session the database holds\n"
    "  --by KEY      the page also breaks every figure down by the values of the\n"
    "                item KEY (a title, a device, a network), largest groups first\n"
    "  --session-base KEY  the first key of the session measures' block, when\n"
    "                the app moved it from 3000\n"
    "  --help        print this help and exit\n"
    "  --version     print the version and exit\n"
    "  --            the arguments after it are files, even those beginning with -\n"
    "\n"
    "Output (standard output): for each packet a line naming its source and size,\n"
    "its header fields, one line per item with its key, size and value (integer,\n"
    "time stamp or text), then \"ok\", or the first defect: the field, its offset,\n"
    "what was expected and what was found. A sound packet with named time stamps\n"
    "also gets its session's time line and durations. A collector first writes\n"
    "\"sta-dump: listening on udp|tcp ADDR:PORT\" to standard error; errors go\n"
    "there too.\n"
    "\n"
    "With --db a collector commits what it kept whenever it has nothing more to\n"
    "read, and at least every 256 packets; a second sta-dump may write the same\n"
    "file at once. Its tables (schema_version, packets, items, sessions: one\n"
    "row per session id, its packet of the highest sequence) are described in\n"
    "docs/tools.md, and sqlite3 FILE reads them.\n"
    "\n"
    "Exit status:\n"
    "  0  every file held a sound packet; a collector got its --count packets, or\n"
    "     was stopped by SIGINT or SIGTERM with --summary, --db or --html\n"
    "  1  a file could not be read or held a malformed packet\n"
    "  2  a usage error, or a socket that could not be opened\n"
    "  3  the database could not be opened or written (not an SQLite database,\n"
    "     another program's, a newer schema, read-only, locked, disk full)\n"
    "  4  the page could not be written\n";

enum class Mode { Files, Udp, Tcp };

struct Options {
    Mode mode = Mode::Files;
    bool json = false;
    bool summary = false;
    uint16_t port = 0;
    std::string bind = "127.0.0.1";
    unsigned long count = 0;  // 0: no limit
    bool help = false;
    std::string db;    // --db: empty for none
    std::string html;  // --html: empty for none
    int byKey = -1;    // --by: -1 for none
    uint16_t base = SESSION_KEY_BASE;
    std::vector<std::string> files;
};

// ---- printing -------------------------------------------------------------

std::string TextValue(const ItemValue& v) {
    if (v.kind == ValueKind::Text) return Quoted(v.text);
    return v.text;
}

// What a duration that could not be measured shows instead: "no play",
// "end before start".
std::string UnmeasuredText(const SessionDuration& d) {
    switch (d.status) {
        case DurationStatus::Measured: break;
        case DurationStatus::EndBeforeStart: return "end before start";
        case DurationStatus::NoStart: return std::string("no ") + TimeKeyName(d.pair->from);
        case DurationStatus::NoEnd: return std::string("no ") + TimeKeyName(d.pair->to);
    }
    return "";
}

const char* StatusName(DurationStatus s) {
    switch (s) {
        case DurationStatus::Measured: return "measured";
        case DurationStatus::EndBeforeStart: return "end before start";
        case DurationStatus::NoStart: return "no start";
        case DurationStatus::NoEnd: return "no end";
    }
    return "";
}

std::string TimelineText(const Timeline& t) {
    if (t.empty()) return "";
    std::string out = "timeline from " + t.events.front().time + "\n";
    for (const TimelineEvent& e : t.events) out += "  +" + SecondsText(e.offset) + " s  " + e.name + "\n";
    if (!t.durations.empty()) out += "durations\n";
    for (const SessionDuration& d : t.durations) {
        char line[96];
        std::string value = d.status == DurationStatus::Measured ? SecondsText(d.micros) + " s" : UnmeasuredText(d);
        snprintf(line, sizeof line, "  %-15s %s\n", d.pair->name, value.c_str());
        out += line;
    }
    return out;
}

void PrintText(const std::string& source, const DecodedPacket& p) {
    std::string out = "== " + source + " (" + std::to_string(p.size) + " bytes)\n";
    if (p.hasHeader) {
        char line[160];
        snprintf(line, sizeof line, "nLen %u  nMagic 0x%08x  nCmd %u  nSeq %u  nVersion %u\n", p.nLen, p.nMagic,
                 p.nCmd, p.nSeq, p.nVersion);
        out += line;
    }
    if (p.hasBody) {
        out += "nDataLen " + std::to_string(p.nDataLen) + "  nReserved " + Hex(p.nReserved, sizeof p.nReserved) +
               "  nItemCount " + std::to_string(p.nItemCount) + "\n";
    }
    for (size_t i = 0; i < p.items.size(); i++) {
        const PacketItem& it = p.items[i];
        out += "item " + std::to_string(i) + " @" + std::to_string(it.offset) + "  key " + std::to_string(it.key);
        if (it.name) out += std::string(" (") + it.name + ")";
        out += "  size " + std::to_string(it.size) + "  " + KindName(it.value.kind) + " " + TextValue(it.value);
        if (it.repeated) {
            out += "  [key " + std::to_string(it.key) + " repeats; lookups find " +
                   (it.lookupIndex == i ? std::string("this item") : "item " + std::to_string(it.lookupIndex)) + "]";
        }
        out += "\n";
    }
    out += TimelineText(MakeTimeline(p));
    out += p.ok() ? "ok\n" : "error: " + p.error.Message() + "\n";
    fputs(out.c_str(), stdout);
}

class JsonObject {
public:
    JsonObject& Raw(const char* name, const std::string& value) {
        text_ += (text_.size() > 1 ? ",\"" : "\"") + std::string(name) + "\":" + value;
        return *this;
    }
    JsonObject& Str(const char* name, const std::string& value) { return Raw(name, JsonString(value)); }
    JsonObject& Num(const char* name, long long value) { return Raw(name, std::to_string(value)); }
    JsonObject& Bool(const char* name, bool value) { return Raw(name, value ? "true" : "false"); }
    std::string Done() const { return text_ + "}"; }

private:
    std::string text_ = "{";
};

// {"from":"<time>","events":[{"name","key","offset"}...],"durations":[{"name",
// "from","to","status"[,"seconds"]}...]}; offsets and seconds are numbers
// with millisecond precision.
std::string TimelineJson(const Timeline& t) {
    std::string events;
    for (const TimelineEvent& e : t.events) {
        JsonObject j;
        j.Str("name", e.name).Num("key", e.key).Raw("offset", SecondsText(e.offset));
        events += (events.empty() ? "" : ",") + j.Done();
    }
    std::string durations;
    for (const SessionDuration& d : t.durations) {
        JsonObject j;
        j.Str("name", d.pair->name).Str("from", TimeKeyName(d.pair->from)).Str("to", TimeKeyName(d.pair->to));
        j.Str("status", StatusName(d.status));
        if (d.status == DurationStatus::Measured) j.Raw("seconds", SecondsText(d.micros));
        durations += (durations.empty() ? "" : ",") + j.Done();
    }
    JsonObject o;
    o.Str("from", t.events.front().time).Raw("events", "[" + events + "]").Raw("durations", "[" + durations + "]");
    return o.Done();
}

void PrintJson(const std::string& source, const DecodedPacket& p) {
    JsonObject o;
    // A file name need not be UTF-8, and JSON text must be: ill-formed
    // bytes show as U+FFFD, and the name's bytes follow in hex.
    std::string shownSource = ToValidUtf8(source);
    o.Str("source", shownSource);
    if (shownSource != source)
        o.Str("source_hex", Hex(reinterpret_cast<const uint8_t*>(source.data()), source.size()));
    o.Num("size", static_cast<long long>(p.size)).Bool("ok", p.ok());
    if (p.hasHeader) {
        o.Num("nLen", p.nLen).Num("nMagic", p.nMagic).Num("nCmd", p.nCmd).Num("nSeq", p.nSeq);
        o.Num("nVersion", p.nVersion);
    }
    if (p.hasBody) {
        o.Num("nDataLen", p.nDataLen).Str("nReserved", Hex(p.nReserved, sizeof p.nReserved));
        o.Num("nItemCount", p.nItemCount);
    }
    std::string items = "[";
    for (size_t i = 0; i < p.items.size(); i++) {
        const PacketItem& it = p.items[i];
        JsonObject j;
        j.Num("offset", static_cast<long long>(it.offset)).Num("key", it.key);
        if (it.name) j.Str("name", it.name);
        j.Num("size", it.size).Str("type", KindName(it.value.kind));
        if (it.value.kind == ValueKind::Int) {
            j.Num("value", it.value.number);
        } else {
            j.Str("value", it.value.text);
        }
        if (it.value.kind == ValueKind::Time) j.Num("seconds", it.value.seconds).Num("microseconds", it.value.micros);
        if (it.repeated) j.Bool("repeated", true).Bool("lookup", it.lookupIndex == i);
        items += (i ? "," : "") + j.Done();
    }
    o.Raw("items", items + "]");
    Timeline t = MakeTimeline(p);
    if (!t.empty()) o.Raw("timeline", TimelineJson(t));
    if (!p.ok()) {
        JsonObject e;
        e.Str("field", p.error.field).Num("offset", static_cast<long long>(p.error.offset));
        e.Str("expected", p.error.expected).Str("found", p.error.found).Str("message", p.error.Message());
        o.Raw("error", e.Done());
    }
    fputs((o.Done() + "\n").c_str(), stdout);
}

// ---- summary -------------------------------------------------------------------

// The durations of every packet shown, for --summary.
class SessionSummary {
public:
    void Add(const DecodedPacket& p) {
        packets_++;
        for (const SessionDuration& d : MakeTimeline(p).durations) {
            size_t i = static_cast<size_t>(d.pair - kDurationPairs);
            if (d.status == DurationStatus::Measured) measured_[i].push_back(d.micros);
            if (d.status == DurationStatus::EndBeforeStart) reversed_[i]++;
        }
    }

    void Print(bool json) const {
        std::string out;
        if (json) {
            std::string rows;
            for (size_t i = 0; i < kDurationPairCount; i++) {
                DurationStats s = Summarize(measured_[i]);
                JsonObject j;
                j.Str("name", kDurationPairs[i].name).Num("count", static_cast<long long>(s.count));
                if (s.count > 0) {
                    j.Raw("median", SecondsText(s.median)).Raw("p90", SecondsText(s.p90));
                    j.Raw("max", SecondsText(s.max));
                }
                j.Num("endBeforeStart", static_cast<long long>(reversed_[i]));
                rows += (i ? "," : "") + j.Done();
            }
            JsonObject o;
            o.Num("packets", static_cast<long long>(packets_)).Raw("durations", "[" + rows + "]");
            out = "{\"summary\":" + o.Done() + "}\n";
        } else {
            out = "== summary of " + std::to_string(packets_) + (packets_ == 1 ? " packet\n" : " packets\n");
            char line[160];
            snprintf(line, sizeof line, "%-15s %5s %10s %10s %10s  %s\n", "duration", "count", "median", "p90", "max",
                     "end before start");
            out += line;
            for (size_t i = 0; i < kDurationPairCount; i++) {
                DurationStats s = Summarize(measured_[i]);
                auto sec = [&s](int64_t v) { return s.count > 0 ? SecondsText(v) + " s" : std::string("-"); };
                snprintf(line, sizeof line, "%-15s %5zu %10s %10s %10s  %zu\n", kDurationPairs[i].name, s.count,
                         sec(s.median).c_str(), sec(s.p90).c_str(), sec(s.max).c_str(), reversed_[i]);
                out += line;
            }
        }
        fputs(out.c_str(), stdout);
    }

private:
    size_t packets_ = 0;
    std::vector<int64_t> measured_[kDurationPairCount];
    size_t reversed_[kDurationPairCount] = {};
};

SessionSummary g_summary;

void Print(const Options& opt, const std::string& source, const DecodedPacket& p) {
    if (opt.summary) g_summary.Add(p);
    if (opt.json) {
        PrintJson(source, p);
    } else {
        PrintText(source, p);
    }
}

// ---- where the packets go ------------------------------------------------------

// Every packet goes to standard output and the summary, into the database
// with --db, and with --html but no --db into the page's packets; it counts
// against --count. A database that fails ends the run: Done() then holds.
class Sink {
public:
    explicit Sink(const Options& opt) : opt_(opt) {}

    // Opens the database for writing when this run has packets to keep;
    // false, said on standard error, when it cannot.
    bool Open() {
        if (opt_.db.empty() || (opt_.mode == Mode::Files && opt_.files.empty())) return true;
#if STA_HAVE_SQLITE
        std::string err;
        db_.SetSessionKeyBase(opt_.base);
        if (db_.OpenForWriting(opt_.db, &err)) {
            dbOpen_ = true;
            return true;
        }
        return Failed(err);
#else
        return Failed("--db: this sta-dump is built without SQLite");
#endif
    }

    // Shows and keeps one packet; false once the database failed.
    bool Take(ReceivedPacket r, const DecodedPacket& p) {
        Print(opt_, r.transport == TRANSPORT_FILE ? r.peer : r.transport + " " + r.peer, p);
        shown_++;
#if STA_HAVE_SQLITE
        std::string err;
        if (dbOpen_ && !db_.Keep(r, p, &err)) return Failed(err);
#endif
        if (!opt_.html.empty() && opt_.db.empty()) kept_.push_back(std::move(r));
        return true;
    }

    // Whether packets wait in an uncommitted batch, and its commit (false,
    // said, when it failed).
    bool HasBatch() const {
#if STA_HAVE_SQLITE
        return dbOpen_ && db_.uncommitted() > 0;
#else
        return false;
#endif
    }
    bool Commit() {
#if STA_HAVE_SQLITE
        std::string err;
        if (dbOpen_ && !db_.Commit(&err)) return Failed(err);
#endif
        return true;
    }

    // Nothing more to read for now: what was shown goes out, what was kept
    // is committed.
    bool Idle() {
        fflush(stdout);
        return !HasBatch() || Commit();
    }

    uint16_t base() const { return opt_.base; }
    bool failed() const { return failed_; }
    bool Done() const { return failed_ || (opt_.count != 0 && shown_ >= opt_.count); }

    // After the last packet: commits, then writes the page. The exit status
    // that this comes to: 0, EXIT_DATABASE or EXIT_PAGE.
    int Finish() {
        if (!Commit()) return EXIT_DATABASE;
        if (opt_.html.empty()) return 0;
        FleetPageData page;
        if (!opt_.db.empty()) {
#if STA_HAVE_SQLITE
            if (!ReadFleet(&page)) return EXIT_DATABASE;
#else
            Failed("--db: this sta-dump is built without SQLite");
            return EXIT_DATABASE;
#endif
        } else {
            page = FleetOfPackets(kept_, opt_.base, opt_.byKey);
        }
        std::string err;
        if (!WriteSessionPage(opt_.html, page, kChartJsPath, &err)) {
            fprintf(stderr, "sta-dump: %s\n", err.c_str());
            return EXIT_PAGE;
        }
        return 0;
    }

private:
#if STA_HAVE_SQLITE
    // The page's data from the database. A file of an older schema is
    // brought up to date first (it gets its sessions table).
    bool ReadFleet(FleetPageData* page) {
        std::string err;
        reader_.SetSessionKeyBase(opt_.base);
        if (!reader_.OpenForReading(opt_.db, &err) && reader_.oldSchema()) {
            PacketDb writer;
            writer.SetSessionKeyBase(opt_.base);
            if (!writer.OpenForWriting(opt_.db, &err)) return Failed(err);
            err.clear();
            reader_.OpenForReading(opt_.db, &err);
        }
        if (!err.empty() || !reader_.ReadSessions(opt_.byKey, &page->sessions, &err) ||
            !reader_.ReadCounts(&page->packets, &page->defective, &err) ||
            !reader_.ReadDefects(LATEST_DEFECTS, &page->defects, &err))
            return Failed(err);
        page->packetOf = [this](int64_t id, ReceivedPacket* out) {
            std::string ignored;
            return reader_.ReadPacket(id, out, &ignored);
        };
        page->base = opt_.base;
        page->byKey = opt_.byKey;
        page->database = opt_.db;
        return true;
    }
#endif

    bool Failed(const std::string& err) {
        fprintf(stderr, "sta-dump: %s\n", err.c_str());
        failed_ = true;
        return false;
    }

    const Options& opt_;
    unsigned long shown_ = 0;
    bool failed_ = false;
#if STA_HAVE_SQLITE
    PacketDb db_;
    PacketDb reader_;   // the page's
    bool dbOpen_ = false;
#endif
    std::vector<ReceivedPacket> kept_;
};

// ---- files ------------------------------------------------------------------

int DumpFiles(const Options& opt, Sink& sink) {
    int status = 0;
    for (const std::string& path : opt.files) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes;
        if (in) {
            // One byte beyond the limit tells a file that is too large.
            bytes.resize(MAX_FILE_SIZE + 1);
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            bytes.resize(static_cast<size_t>(in.gcount()));
        }
        if (!in && !in.eof()) {
            fprintf(stderr, "sta-dump: %s: cannot read: %s\n", path.c_str(), strerror(errno));
            status = EXIT_MALFORMED;
            continue;
        }
        if (bytes.size() > MAX_FILE_SIZE) {
            fprintf(stderr, "sta-dump: %s: larger than %zu bytes, not a report packet\n", path.c_str(),
                    MAX_FILE_SIZE);
            status = EXIT_MALFORMED;
            continue;
        }
        DecodedPacket p = DecodePacket(bytes.data(), bytes.size(), opt.base);
        if (!sink.Take({WallClockMicros(), TRANSPORT_FILE, path, std::move(bytes)}, p)) return EXIT_DATABASE;
        if (!p.ok()) status = EXIT_MALFORMED;
    }
    return status;
}

// ---- collectors ---------------------------------------------------------------

// With --summary, SIGINT and SIGTERM stop a collector, which then prints
// the summary. They are blocked except while a collector waits in
// WaitReady, so one that comes between two waits is not missed.
volatile sig_atomic_t g_stopped = 0;
bool g_stopOnSignal = false;
sigset_t g_waitMask;  // the signal mask during a wait

void OnStopSignal(int) { g_stopped = 1; }

void StopOnSignals() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, &g_waitMask);
    g_stopOnSignal = true;
}

// poll, for at most timeoutMs milliseconds (-1: no limit); -1 with EINTR
// also after a stopping signal, when g_stopped is set.
int WaitReady(pollfd* fds, size_t n, int timeoutMs = -1) {
    timespec limit = {timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    return ppoll(fds, n, timeoutMs < 0 ? nullptr : &limit, g_stopOnSignal ? &g_waitMask : nullptr);
}

// Shows what was decoded and commits the open batch when nothing more is
// there to read, so that a collector's packets are out and in the
// database whenever it waits, and under a
// steady stream at least every PACKET_DB_BATCH packets. The look uses
// poll, not WaitReady: the stopping signals stay blocked.
bool CommitWhenIdle(Sink& sink, pollfd* fds, size_t n) {
    if (poll(fds, n, 0) > 0) return true;
    return sink.Idle();
}

// Whether a stopping signal waits, blocked: under a stream that never
// lets the collector wait, it is seen here, after each batch.
bool StopPending() {
    sigset_t pending;
    return g_stopOnSignal && sigpending(&pending) == 0 &&
           (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1);
}

// Takes every datagram waiting, RECV_BATCH to a call; when none is left,
// shows and commits what it took, then waits.
int CollectUdp(Sink& sink, int fd) {
    SetReceiveBuffer(fd, UDP_RECEIVE_BUFFER);
    std::vector<uint8_t> buf(RECV_BATCH * MAX_DATAGRAM);
    mmsghdr msgs[RECV_BATCH];
    iovec iov[RECV_BATCH];
    sockaddr_in peers[RECV_BATCH];
    for (;;) {
        memset(msgs, 0, sizeof msgs);
        for (unsigned i = 0; i < RECV_BATCH; i++) {
            iov[i] = {buf.data() + i * MAX_DATAGRAM, MAX_DATAGRAM};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = &peers[i];
            msgs[i].msg_hdr.msg_namelen = sizeof peers[i];
        }
        int n = RecvWaiting(fd, msgs, RECV_BATCH);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            fprintf(stderr, "sta-dump: recvmmsg: %s\n", strerror(errno));
            return EXIT_USAGE;
        }
        if (n < 0) {
            if (!sink.Idle()) return EXIT_DATABASE;
            pollfd ready = {fd, POLLIN, 0};
            if (WaitReady(&ready, 1) < 0) {
                if (errno != EINTR) {
                    fprintf(stderr, "sta-dump: poll: %s\n", strerror(errno));
                    return EXIT_USAGE;
                }
                if (g_stopped) return 0;
            }
            continue;
        }
        for (int i = 0; i < n; i++) {
            const uint8_t* data = static_cast<const uint8_t*>(iov[i].iov_base);
            ReceivedPacket r{WallClockMicros(), TRANSPORT_UDP, AddressText(peers[i]),
                             std::vector<uint8_t>(data, data + msgs[i].msg_len)};
            DecodedPacket p = DecodePacket(r.bytes.data(), r.bytes.size(), sink.base());
            if (!sink.Take(std::move(r), p) || sink.Done()) return sink.failed() ? EXIT_DATABASE : 0;
        }
        if (StopPending()) return 0;
    }
}

// A TCP connection of the collector, which it closes when it goes.
struct Connection {
    Connection(int fd, std::string peer) : fd(fd), peer(std::move(peer)), source("tcp " + this->peer) {}

    sta::OwnedFd fd;
    std::string peer;    // "ADDR:PORT"
    std::string source;  // "tcp ADDR:PORT"
    std::vector<uint8_t> pending;  // bytes of the packet not yet complete
};

// Decodes every complete packet at the front of c.pending. Returns false
// when the stream cannot be framed any further.
bool DrainPackets(Sink& sink, Connection& c) {
    for (;;) {
        uint32_t length = 0;
        PacketError error;
        FrameStatus s = FramePacket(c.pending.data(), c.pending.size(), &length, &error);
        if (s == FrameStatus::NeedMore) return true;
        DecodedPacket p;
        ReceivedPacket r{WallClockMicros(), TRANSPORT_TCP, c.peer, {}};
        if (s == FrameStatus::Invalid) {
            p.size = c.pending.size();
            p.error = error;
            r.bytes = c.pending;
        } else {
            p = DecodePacket(c.pending.data(), length, sink.base());
            r.bytes.assign(c.pending.begin(), c.pending.begin() + length);
            c.pending.erase(c.pending.begin(), c.pending.begin() + length);
        }
        if (!sink.Take(std::move(r), p)) return false;
        if (s == FrameStatus::Invalid) {
            fprintf(stderr, "sta-dump: %s: cannot find the next packet, closing the connection\n", c.source.c_str());
            return false;
        }
        if (sink.Done()) return true;
    }
}

// Reads what c has sent. Returns false when the connection is to be closed.
bool ReadConnection(Sink& sink, Connection& c) {
    uint8_t buf[RECV_CHUNK];
    ssize_t n = Recv(c.fd.get(), buf, sizeof buf);
    if (n > 0) {
        c.pending.insert(c.pending.end(), buf, buf + n);
        return DrainPackets(sink, c);
    }
    if (n < 0) fprintf(stderr, "sta-dump: %s: recv: %s\n", c.source.c_str(), strerror(errno));
    // The peer is gone: what it left unfinished is a truncated packet.
    if (!c.pending.empty()) {
        DecodedPacket p = DecodePacket(c.pending.data(), c.pending.size(), sink.base());
        sink.Take({WallClockMicros(), TRANSPORT_TCP, c.peer, std::move(c.pending)}, p);
    }
    return false;
}

// Out of descriptors (EMFILE, ENFILE) a waiting connection cannot be
// accepted, and the listener stays readable: polling it again at once
// would spin. The collector stops watching it until a connection of its
// own closes, or ACCEPT_RETRY_MS have passed, says so the first time, and
// goes on decoding what the open connections send.
bool OutOfDescriptors(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

int CollectTcp(Sink& sink, int listener) {
    std::list<Connection> conns;   // in the order they came
    bool acceptPaused = false;
    Clock::time_point retryAt;   // while paused: when to try again at the latest
    bool saidOutOfDescriptors = false;
    while (!sink.Done()) {
        int timeout = -1;   // none while the listener is watched
        if (acceptPaused) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(retryAt - Clock::now()).count();
            if (left > 0) {
                timeout = static_cast<int>(left);
            } else {
                acceptPaused = false;
            }
        }
        std::vector<pollfd> fds{{listener, static_cast<short>(acceptPaused ? 0 : POLLIN), 0}};
        for (const Connection& c : conns) fds.push_back({c.fd.get(), POLLIN, 0});
        if (!CommitWhenIdle(sink, fds.data(), fds.size())) break;
        if (WaitReady(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR && g_stopped) break;
            if (errno == EINTR) continue;
            fprintf(stderr, "sta-dump: poll: %s\n", strerror(errno));
            return EXIT_USAGE;
        }
        // Connections first, in the order they came; closed ones are dropped.
        size_t i = 1;
        for (auto c = conns.begin(); c != conns.end(); i++) {
            if (!sink.Done() && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadConnection(sink, *c)) {
                c = conns.erase(c);
                acceptPaused = false;   // a descriptor is free again
            } else {
                ++c;
            }
        }
        if (!sink.Done() && (fds[0].revents & POLLIN)) {
            sockaddr_in peer;
            int fd = Accept(listener, &peer);
            if (fd >= 0) {
                conns.emplace_back(fd, AddressText(peer));
            } else if (OutOfDescriptors(errno)) {
                acceptPaused = true;
                retryAt = Clock::now() + std::chrono::milliseconds(ACCEPT_RETRY_MS);
                if (!saidOutOfDescriptors)
                    fprintf(stderr, "sta-dump: accept: %s; new connections wait until one of %zu closes\n",
                            strerror(errno), conns.size());
                saidOutOfDescriptors = true;
            }
        }
    }
    return sink.failed() ? EXIT_DATABASE : 0;
}

int Collect(const Options& opt, Sink& sink) {
    std::string err;
    bool udp = opt.mode == Mode::Udp;
    const sta::OwnedFd fd(udp ? UdpBind(opt.bind.c_str(), opt.port, &err) : TcpListen(opt.bind.c_str(), opt.port, &err));
    if (!fd.valid()) {
        fprintf(stderr, "sta-dump: %s\n", err.c_str());
        return EXIT_USAGE;
    }
    fprintf(stderr, "sta-dump: listening on %s %s\n", udp ? "udp" : "tcp", AddressText(LocalAddress(fd.get())).c_str());
    return udp ? CollectUdp(sink, fd.get()) : CollectTcp(sink, fd.get());
}

// ---- command line -------------------------------------------------------------

bool ParseArgs(int argc, char** argv, Options* opt) {
    bool portGiven = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--help") {
            opt->help = true;
            return true;
        } else if (a == "--json") {
            opt->json = true;
        } else if (a == "--summary") {
            opt->summary = true;
        } else if (a == "--udp" || a == "--tcp") {
            if (portGiven || !ParsePort(next, &opt->port)) return false;
            opt->mode = a == "--udp" ? Mode::Udp : Mode::Tcp;
            portGiven = true;
            i++;
        } else if (a == "--bind") {
            if (!next) return false;
            opt->bind = next;
            i++;
        } else if (a == "--count") {
            if (!ParseUnsigned(next, ~0UL, &opt->count) || opt->count == 0) return false;
            i++;
        } else if (a == "--by") {
            unsigned long key = 0;
            if (!ParseUnsigned(next, 65535, &key)) return false;
            opt->byKey = static_cast<int>(key);
            i++;
        } else if (a == "--session-base") {
            unsigned long key = 0;
            if (!ParseUnsigned(next, SESSION_KEY_BASE_MAX, &key)) return false;
            opt->base = static_cast<uint16_t>(key);
            i++;
        } else if (a == "--db" || a == "--html") {
            if (!next || !*next) return false;
            (a == "--db" ? opt->db : opt->html) = next;
            i++;
        } else if (a == "--") {
            opt->files.insert(opt->files.end(), argv + i + 1, argv + argc);
            break;
        } else if (a.size() > 1 && a[0] == '-') {
            return false;
        } else {
            opt->files.push_back(a);
        }
    }
    // Without files, --html --db writes the page of the database.
    if (opt->mode == Mode::Files) return !opt->files.empty() || (!opt->html.empty() && !opt->db.empty());
    return opt->files.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (tools::PrintedVersion(argc, argv, "sta-dump")) return 0;
    Options opt;
    if (!ParseArgs(argc, argv, &opt)) {
        fputs(kUsage, stderr);
        return EXIT_USAGE;
    }
    if (opt.help) {
        fputs(kUsage, stdout);
        fputs(kHelp, stdout);
        return 0;
    }
    // Output goes out in blocks, and whenever a collector has nothing more
    // to read (Sink::Idle): a packet is visible once its batch is decoded,
    // also in a pipe, without a write for each line.
    setvbuf(stdout, nullptr, _IOFBF, STDOUT_BUFFER);
    // A collector that prints a summary, keeps packets or writes a page
    // finishes that when it is stopped.
    if ((opt.summary || !opt.db.empty() || !opt.html.empty()) && opt.mode != Mode::Files) StopOnSignals();
    Sink sink(opt);
    if (!sink.Open()) return EXIT_DATABASE;
    int status = opt.mode == Mode::Files ? DumpFiles(opt, sink) : Collect(opt, sink);
    if (opt.summary && status != EXIT_USAGE) g_summary.Print(opt.json);
    if (status == EXIT_USAGE || status == EXIT_DATABASE) return status;
    int end = sink.Finish();
    return end != 0 ? end : status;
}
