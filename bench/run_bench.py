#!/usr/bin/env python3
"""Runs the benchmarks and writes BENCHMARKS.md afresh.

usage: run_bench.py [--pin CPUS] [--rounds N] [--block-ms MS] [--filter TEXT] [--app-lib LIB] BENCH_CONFIG_JSON OUTPUT_MD

Both bench programs run their cases in paired, alternating rounds: the
cases compared with each other form a group, and each round runs one block
of every case of the group, in a shuffled order. A comparison is the ratio
of time per operation of two blocks of the same round; a row gives the
median of those per-round ratios and their p25-p75, and a goal is judged on
the median. A row whose median is not known to within 10 % (the 95 %
confidence interval of the median, from the order statistics of the
rounds, is wider than a tenth of it) is marked too wide to judge: such a
run could not show a 10 % regression there. A goal on such a row is still
judged when that interval lies wholly on one side of the goal's limit.

--pin runs both programs under `taskset -c CPUS`; BENCHMARKS.md records
whether it was used. Where it may (as root), the run takes a network
namespace of its own (`unshare --net`, its loopback brought up), so that
its loopback counters, such as the listen queue overflows it reports, are
its own and no other program's traffic shares its loopback. The library's log lines go to standard error, which
is sent to /dev/null: their cost is measured, their text is not kept.
"""
import argparse
import datetime
import json
import math
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile

ROUNDS = 121
BLOCK_MS = 5
SEED = 1
RUN_LIMIT_S = 1800        # a bench program still running then has hung
WIDE = 0.10               # the widest confidence interval of a median that is judged, relative

# Goals, as ratios of time per operation.
PATH_GOAL = 1.10          # a network path against its limit
RECEIVE_GOAL = 1.1        # talkwithServer with a 1 MB receive array against a 4 KB one
CONTENTION_THREADS = [1, 4, 16, 64, 256]
CONTENTION_RATE_GOAL = 0.85    # exchanges/s through the library's lock against a plain mutex, at least
CONTENTION_CPU_GOAL = 1.25     # CPU time per exchange against a plain mutex, at most
CONTENTION_FAIR_GOAL = 0.9     # fewest exchanges of a thread against the mean, at least
JAVA_CONTENTION_PER_THREAD = 16  # exchanges per thread in one operation of the Java contention cases
PYTHON_APART_GOAL = 2.0   # an exchange with Python's http.server writing head and body apart, against sta-pushd
CLIENT_GOAL = 1.05        # PushClient.exchange on a healthy connection against talkwithServer
HTTP_COST_GOAL = 0.05     # what the Host line and the status line's reading add to an exchange
TLS_KEPT_GOAL = 1.2       # an exchange on a kept TLS connection against the plaintext one
TLS_NEW_GOAL = 1.0        # a new TLS connection and its exchange against OkHttp's over the same factory
SESSION_EVENT_GOAL = 1.5  # a playback session's event against the bare monotonic clock read it makes
SESSION_PACKET_GOAL = 1.25   # a session's packet against copyPacket of a record holding the same items


def run_cpp(cfg, args, pin):
    """name -> {"ns": [per round], "allocs": per operation}."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = pin + [cfg["sta_bench"], f"--rounds={args.rounds}", f"--block-ms={args.block_ms}",
                     f"--seed={SEED}", f"--filter={args.filter}", f"--out={out.name}"]
        print("running", os.path.basename(cfg["sta_bench"]), flush=True)
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=RUN_LIMIT_S)
        data = json.load(open(out.name))
    return {c["name"]: {k: v for k, v in c.items() if k not in ("group", "name")} for c in data["cases"]}


def run_java(cfg, args, pin):
    """The Java bench prints one JSON object a line: {"group", "name", "ns": [per round]} for a timed case,
    {"name", "allocs", "runtime"} (means per call) for a counted one, {"name", "per_call"} for an event
    counted per call of a case. The allocation hook is preloaded, so that it is the JVM's malloc."""
    cmd = pin + [cfg["java"], f"-Djava.library.path={os.path.dirname(cfg['libsta_jni'])}",
                 f"-Dsta.bench.baselines={cfg['baselines']}", f"-Dsta.bench.sqlite={cfg['sqlite']}",
                 *cfg.get("java_properties", []),
                 "-cp", cfg["java_classpath"], cfg["java_bench_main"],
                 str(args.rounds), str(args.block_ms), cfg["allocmeter"], str(SEED), args.filter]
    env = dict(os.environ, LD_PRELOAD=cfg["allocmeter"])
    print("running the Java bench", flush=True)
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         env=env, timeout=RUN_LIMIT_S).stdout
    results = {}
    for line in out.splitlines():
        r = json.loads(line)
        results[r.pop("name")] = r
    return results


def run_resident(cfg, pin):
    lib = cfg["libsta_jni"]
    deps = [f.split()[2] for f in subprocess.run(["ldd", lib], check=True, stdout=subprocess.PIPE,
                                                  text=True).stdout.splitlines()
            if "=> /" in f]
    out = subprocess.run(pin + [cfg["sta_resident"], lib] + deps, check=True, stdout=subprocess.PIPE,
                         text=True).stdout
    return json.loads(out)


def listen_overflows():
    """The system's count of connections dropped because a listen queue was full (TcpExt ListenOverflows),
    or None where it cannot be read. A report whose connect is dropped waits for its SYN to be sent again."""
    try:
        lines = [l.split() for l in open("/proc/net/netstat") if l.startswith("TcpExt:")]
        return int(dict(zip(lines[0], lines[1]))["ListenOverflows"])
    except (OSError, IndexError, KeyError, ValueError):
        return None


NETNS_FLAG = "STA_BENCH_NETNS"


def enter_own_netns():
    """Runs this script again in a network namespace of its own, when the system allows one; returns only
    when it does not (or this is that run already)."""
    if os.environ.get(NETNS_FLAG):
        return
    probe = subprocess.run(["unshare", "--net", "sh", "-c", "ip link set lo up"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        return
    os.environ[NETNS_FLAG] = "1"
    sys.stdout.flush()
    os.execvp("unshare", ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$@"', "sh",
                          sys.executable] + sys.argv)


def machine(cfg, args, overflows):
    model = "unknown"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    v = subprocess.run([cfg["java"], "-version"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    java = v.stdout.splitlines()[0] if v.stdout else "unknown"
    load = " / ".join(f"{x:.1f}" for x in os.getloadavg())
    return [
        ("Date", datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")),
        ("CPU", model),
        ("Cores", f"{os.cpu_count()} online, {len(os.sched_getaffinity(0))} in this process's affinity mask"),
        ("Load average at the end", f"{load} (1, 5, 15 minutes)"),
        ("Listen queue overflows during the run", "unknown" if overflows is None else
         f"{overflows} (a connect dropped there waits for its SYN to be sent again and stalls its row)"),
        ("Network", "a network namespace of its own, loopback only" if os.environ.get(NETNS_FLAG)
         else "the machine's (no network namespace could be made)"),
        ("Pinning", f"`taskset -c {args.pin}`" if args.pin else "none (`make bench PIN=2-5` pins with taskset)"),
        ("System", f"{platform.system()} {platform.release()} {platform.machine()}"),
        ("Compiler", f"{cfg['compiler']}, {cfg['build_type']}"),
        ("Java", java),
        ("Method", f"{args.rounds} paired rounds of {args.block_ms} ms blocks, the order shuffled in each round; "
                   "a ratio is the median of the per-round ratios, with their p25-p75; the two times beside a "
                   "ratio are its median round's, so that they divide to it"),
    ]


# --- statistics --------------------------------------------------------------

def quartiles(xs):
    q = statistics.quantiles(xs, n=4, method="inclusive")
    return q[0], q[1], q[2]


def median_interval(xs):
    """The distribution-free 95 % confidence interval of the median: the order statistics k and n+1-k, with
    k the largest for which P(Binomial(n, 1/2) < k) stays within 2.5 %."""
    xs = sorted(xs)
    n = len(xs)
    k, below = 0, 0.0
    while k < n // 2:
        below_next = below + math.comb(n, k) / 2 ** n
        if below_next > 0.025:
            break
        below, k = below_next, k + 1
    if k == 0:
        return xs[0], xs[-1]
    return xs[k - 1], xs[n - k]


class Ratio:
    """The per-round ratios of two cases of the same group, and the round of their median.

    The median is one round's ratio (of an even count, the lower of the middle two), and lib and base are
    that round's times: a table shows them beside the ratio, and they divide to it. A case's median over
    all rounds could contradict a ratio of the same rounds (both sides' medians may come from different
    rounds)."""

    def __init__(self, lib, base):
        self.values = [a / b for a, b in zip(lib, base)]
        self.p25, _, self.p75 = quartiles(self.values)
        self.median = statistics.median_low(self.values)
        at = self.values.index(self.median)
        self.lib, self.base = lib[at], base[at]
        self.lo, self.hi = median_interval(self.values)
        self.wide = (self.hi - self.lo) / self.median > WIDE

    def text(self):
        return f"{self.median:.2f}x"

    def spread(self):
        return f"{self.p25:.2f}-{self.p75:.2f}"


# --- formatting -------------------------------------------------------------

def ns(v):
    if v >= 100000:
        return f"{v / 1000:,.0f} µs"
    if v >= 10000:
        return f"{v / 1000:.1f} µs"
    if v >= 100:
        return f"{v:,.0f} ns"
    if v >= 10:
        return f"{v:.1f} ns"
    return f"{v:.2f} ns"


def per_second(v):
    return f"{1e9 / v:,.0f}"


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def verdict(ok):
    return "**met**" if ok else "**missed**"


TOO_WIDE = "spread too wide to judge"


class Report:
    def __init__(self, results):
        self.r = results
        self.goals = []     # (goal, measured, spread, verdict)

    def ns(self, name):
        """The median time per operation over the rounds."""
        return statistics.median(self.r[name]["ns"])

    def ratio(self, lib, base):
        return Ratio(self.r[lib]["ns"], self.r[base]["ns"])

    def judge(self, goal, r, limit, ok):
        """The verdict of a goal on a ratio's median, or none when its spread is too wide and the median's
        confidence interval reaches across the goal's limit: then the spread alone could turn the verdict."""
        v = TOO_WIDE if r.wide and r.lo <= limit <= r.hi else verdict(ok)
        self.goals.append((goal, r.text(), r.spread(), v))
        return v

    def goal(self, text, measured, ok):
        self.goals.append((text, measured, "-", verdict(ok)))
        return verdict(ok)

    def row(self, lib, base, goal=None, limit=None):
        """A comparison's two times (ns per operation, of its median round), its median ratio, its spread
        and its verdict: met when the median is at most the goal's limit; "-" for a row without a goal."""
        r = self.ratio(lib, base)
        if goal is not None:
            return r.lib, r.base, r.text(), r.spread(), self.judge(goal, r, limit, r.median <= limit)
        return r.lib, r.base, r.text(), r.spread(), f"- ({TOO_WIDE})" if r.wide else "-"


def time_row(rep, label, lib, baseline, base, goal=None, limit=None):
    """A row of a time table: the case, its time, the baseline, its time, then the ratio, its spread and the
    verdict; both times from the round of the median ratio."""
    t_lib, t_base, *judged = rep.row(lib, base, goal, limit)
    return (label, ns(t_lib), baseline, ns(t_base), *judged)


# --- the groups -------------------------------------------------------------

RECORD_STORES = [("4-byte integer", "Int", "memcpy of the 8-byte item"),
                 ("8-byte time stamp", "Time", "gettimeofday + memcpy of the 12-byte item"),
                 ("32-byte text", "Text", "memcpy of the 36-byte item"),
                 ("same-size overwrite (4 bytes)", "Overwrite", "memcpy of the 4-byte value")]
RECORD_SIZES = [1, 10, 100]
LOOKUP_SIZES = [1, 10, 100, 819]


def group_record(rep):
    out = ["## 1. Record",
           "",
           "ns per store on the library's record (`m_Statistic`) that holds n items, against the limit: "
           "a memcpy of the same bytes into the same place of the record. An append is a store of a key "
           "the record does not hold; the store's lookup walks all n items first. The record's lock is part "
           "of every operation. Stores stop at 100 items: 819 items fill the record, and its room test then "
           "refuses even a same-size overwrite.",
           ""]
    rows = []
    for label, case, limit in RECORD_STORES:
        for n in RECORD_SIZES:
            lib, base = f"BM_Store{case}/{n}", f"BM_Memcpy{case}/{n}"
            r = rep.ratio(lib, base)
            rows.append((label if n == RECORD_SIZES[0] else "", n, ns(r.lib), limit if n == 1 else "",
                         ns(r.base), r.text(), r.spread()))
    out.append(table(["store", "items", "library", "limit", "limit ns", "ratio", "p25-p75"], rows))
    out += ["", "Lookup (`FindType`) of the last of n items, which the walk reaches last:", ""]
    rows = []
    for n in LOOKUP_SIZES:
        r = rep.ratio(f"BM_Lookup/{n}", "BM_Lookup/1")
        rows.append((n, ns(r.lib), ns(r.lib / n), r.text(), r.spread()))
    out.append(table(["items", "lookup", "per item", "vs 1 item", "p25-p75"], rows))
    last = rep.ratio("BM_Lookup/819", "BM_Lookup/100")
    per_item = (last.lib - last.base) / 719
    out += ["", f"The lookup grows linearly: about {ns(per_item)} per further item (from 100 to 819 items)."]
    return out


def group_jni(rep):
    out = ["## 2. The JNI path", "",
           "ns per call in a warm JVM loop: the native against the same store written in pure Java on a "
           "little-endian `java.nio.ByteBuffer` (the same item layout and store rule; the text encoded with "
           "`String.getBytes`), what a Java developer would write instead. Both records hold the same 10 items; "
           "each call overwrites one of the last three in place.", ""]
    rows = []
    for call, what in [("setIntKV", "4-byte integer"), ("setStringKV", "32-character text"),
                       ("setStartTime", "8-byte time stamp")]:
        lib, base = f"jni/{call}", f"bytebuffer/{call}"
        t_lib, t_base, *judged = rep.row(lib, base)
        rows.append((f"`{call}`", what, ns(t_lib), ns(t_base), *judged))
    out.append(table(["call", "value", "native", "ByteBuffer", "time ratio", "p25-p75", "goal"], rows))
    floor, text, store = "floor/setStringKV", "jni/setStringKV", "bytebuffer/setStringKV"
    out += ["", "For information, not a goal: `setStringKV` against the least any native that takes a text pays, "
                "a native of the bench's own (not the library's) that takes the same String and copies its "
                "UTF-16 units out with `GetStringLength` + `GetStringRegion`, nothing else, in the same rounds.", "",
            table(["call", "time", "baseline", "time", "time ratio", "p25-p75"], [
                time_row(rep, "`setStringKV`", text, "the floor", floor)[:6],
                time_row(rep, "the floor", floor, "ByteBuffer store", store)[:6],
            ])]
    return out


TAKEN_GOAL = 1.05


def rate_row(rep, library, lib, baseline, base, goal=None):
    """A row of a rate table: both sides' operations per second, then the ratio, its spread, the verdict."""
    t_lib, t_base, *judged = rep.row(lib, base, goal, PATH_GOAL) if goal else rep.row(lib, base)
    return (library, per_second(t_lib), baseline, per_second(t_base), *judged)


def group_reports(rep):
    out = ["## 3. Reports", "",
           "Reports per second over loopback to a receiver in the bench (127.0.0.1). The limit is a C loop making "
           "the same system calls with the same packet bytes and writing the same log lines through "
           "`__android_log_print` (UDP: socket, sendto, close, 2 lines; TCP: socket, a connect bounded in time "
           "as a report's is (non-blocking connect, a wait for writability, the pending error, blocking again), "
           "send, close, 4 lines). The plain bare loops below it make only the socket calls (TCP: a plain "
           "blocking connect). The packet is a typical record of 10 items. The Java rows send the same packet "
           "to the Java bench's receivers, which serve as the C++ ones do (the TCP sink accepts and reads each "
           "connection in turn on one thread).", ""]
    cpp, java = "C++ `CStatistic::Report`", "Java `JniStatistic.report`"
    rows = [("UDP",) + rate_row(rep, cpp, "BM_ReportUdp", "limit: bare + log lines", "BM_BareUdpLogged",
                                f"UDP report within {PATH_GOAL}x of its limit"),
            ("UDP",) + rate_row(rep, cpp, "BM_ReportUdp", "plain bare loop", "BM_BareUdp"),
            ("TCP",) + rate_row(rep, cpp, "BM_ReportTcp", "limit: bare, timed connect + log lines",
                                "BM_BareTcpLogged", f"TCP report within {PATH_GOAL}x of its limit"),
            ("TCP",) + rate_row(rep, cpp, "BM_ReportTcp", "bare, timed connect", "BM_BareTcpTimedConnect"),
            ("TCP",) + rate_row(rep, cpp, "BM_ReportTcp", "plain bare loop", "BM_BareTcp"),
            ("UDP",) + rate_row(rep, java, "report/udp/jni", "pure Java `DatagramSocket`", "report/udp/java"),
            ("TCP",) + rate_row(rep, java, "report/tcp/jni", "pure Java `Socket`", "report/tcp/java")]
    out.append(table(["transport", "library", "reports/s", "baseline", "reports/s", "time ratio", "p25-p75",
                      "goal"], rows))
    out += ["", "A packet taken on the filling thread and sent by a worker (`copyPacket`, then `sendPacket`) "
                "against `report` of the record, which takes the packet inside the native, in the same rounds:", ""]
    taken = []
    for t, k in (("UDP", "udp"), ("TCP", "tcp")):
        t_lib, t_base, *judged = rep.row(f"report/{k}/taken", f"report/{k}/record",
                                         f"{t} taken-packet report within {TAKEN_GOAL}x of `report`", TAKEN_GOAL)
        taken.append((t, "`copyPacket` + `sendPacket`", per_second(t_lib), "`report`", per_second(t_base), *judged))
    out.append(table(["transport", "path", "reports/s", "baseline", "reports/s", "time ratio", "p25-p75", "goal"],
                     taken))
    out += ["", f"One log line (`__android_log_print`, measured alone in the same run) costs "
                f"{ns(rep.ns('BM_LogLine'))} here; the native writes one more line than the C++ call."]
    out += ["", "Saves of the same packet over one file in /var/tmp (its file system as `stat -f` names it: " + SAVE_FS + ") "
            "and in /dev/shm (tmpfs): `CStatistic::SaveReportData` against the same durable write by the same helpers "
            "and calls (temporary file, write, sync, rename, the directory's sync) without what the save adds: its "
            "look at what is at the path (a link followed; the file's type, whether it may be written, its "
            "permissions: lstat, open, fstat, close) and the sweep of leftovers, at a path's first save only. "
            "Then that write without the directory's sync (a save that survives a kill but not a power cut), whose "
            "ratio is what the sync costs per save on this disk.", "",
            table(["save", "time", "baseline", "time", "time ratio", "p25-p75", "goal"],
                  [time_row(rep, f"`SaveReportData`, {fs}", save, "the same durable write", write,
                            f"a save within {SAVE_GOAL}x of its durable write on {fs}", SAVE_GOAL)
                   for save, write, fs in (("BM_Save", "BM_SaveDurableWrite", SAVE_FS),
                                           ("BM_SaveTmpfs", "BM_SaveDurableWriteTmpfs", "tmpfs"))]
                  + [time_row(rep, f"the durable write, {SAVE_FS}", "BM_SaveDurableWrite",
                              "without the directory's sync", "BM_SaveWithoutDirectorySync")])]
    return out + group_queue(rep)


SAVE_GOAL = 1.05           # saveReportData against the durable write it is made of
QUEUE_SAVE_GOAL = 1.25     # a queue save against the library's save of the same packet
QUEUE_FULL_GOAL = 1.10     # a save with 10,000 queued against one with 10
QUEUE_FLUSH_GOAL = 1.25    # a flush per report against reportUnSuccedData alone
QUEUE_FLUSHED = 10         # reports per flush in the flush cases (QueueBench.FLUSHED)


def group_queue(rep):
    """`ReportQueue` in the JVM, on /var/tmp: its save against the library's own and SQLite's, its cost with
    10,000 reports queued against 10, and a flush against the re-sends it is made of."""
    bare = rep.ratio("queue/save", "queue/saveNewPacket")
    share = 1 - 1 / bare.median
    rep.goal("the queue's bookkeeping at most a quarter of its save", f"{max(share, 0):.0%} of the save",
             share <= 0.25)
    flush = rep.ratio("queue/flush", "queue/reportUnSuccedData")
    return ["", "`ReportQueue` in the JVM, in /var/tmp (" + SAVE_FS + "). Every save case makes the same failed "
            "send first (to 0.0.0.0, refused at once with the report's log lines), so that a pair differs only "
            "in what keeps the packet: the queue's save (the directory's lock, the create-only save, the "
            "bounds), the library's `saveReportData` of the same packet over one file, and what an app developer "
            "would pick instead, a SQLite table in WAL mode with `synchronous=FULL` and one transaction per "
            "report, in the same file system (the outside anchor: no goal). The queue holds 10 reports and "
            "grows; the full queues are at their bound, each save deleting the oldest report.", "",
            table(["case", "time", "baseline", "time", "time ratio", "p25-p75", "goal"], [
                time_row(rep, "queue save", "queue/save", "`saveReportData`", "queue/saveReportData",
                         f"a queue save within {QUEUE_SAVE_GOAL}x of `saveReportData`", QUEUE_SAVE_GOAL),
                time_row(rep, "queue save", "queue/save", "its create-only save alone", "queue/saveNewPacket"),
                time_row(rep, "queue save", "queue/save", "SQLite insert, WAL, synchronous=FULL", "queue/sqlite"),
                time_row(rep, "save, 10,000 queued", "queue/full/10000", "save, 10 queued", "queue/full/10",
                         f"a save with 10,000 queued within {QUEUE_FULL_GOAL}x of one with 10", QUEUE_FULL_GOAL),
                (f"flush, per report (TCP, {QUEUE_FLUSHED} a flush)", ns(flush.lib / QUEUE_FLUSHED),
                 "`reportUnSuccedData` and a delete", ns(flush.base / QUEUE_FLUSHED))
                + rep.row("queue/flush", "queue/reportUnSuccedData",
                          f"a flush within {QUEUE_FLUSH_GOAL}x of `reportUnSuccedData` per report",
                          QUEUE_FLUSH_GOAL)[2:],
            ]), "",
            f"The queue's bookkeeping (the lock, its counter, the bounds), its save's time beyond the create-only "
            f"save it is built on: {max(share, 0):.0%} of the save. SQLite's commit appends to one log file and "
            "syncs it once; a save makes a new file, syncs it, moves it to its name and then syncs the directory, "
            "two syncs that each wait for the disk (the save rows above show what the directory's sync alone "
            "costs). Both flush cases write their reports as plain files first, the same bytes the same way."]



def file_system(path):
    """The type of the file system that holds path, as stat names it."""
    r = subprocess.run(["stat", "-f", "-c", "%T", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return r.stdout.strip() or "unknown"


SAVE_FS = file_system("/var/tmp")


def group_push(rep):
    out = ["## 4. Push", "",
           "Exchanges per second on one open connection to a loopback HTTP server in the bench, the body 125 bytes "
           "of JSON, echoed back. C++, one thread: `net_send` against its limit, a bare loop of the same system "
           "calls (the non-blocking receive that looks for bytes answering no request, send, recv) with the same "
           "request and response bytes that writes the exchange's 2 log lines, and against the plain bare "
           "send/recv loop. Each block opens its connection before its timed loop.", ""]
    rows = [rate_row(rep, "C++ `net_send`", "BM_Exchange", "limit: bare + log lines", "BM_BareExchangeLogged",
                     f"push exchange (one thread) within {PATH_GOAL}x of its limit"),
            rate_row(rep, "C++ `net_send`", "BM_Exchange", "plain bare loop", "BM_BareExchange")]
    out.append(table(["library", "exchanges/s", "baseline", "exchanges/s", "time ratio", "p25-p75", "goal"], rows))
    out += ["", "Java: `PMReciver.talkwithServer` with receive arrays of 4 KB, 64 KB and 1 MB (the same body), "
                "against its limit, OkHttp (Debian's 3.13, with its okio) and `HttpURLConnection`, each posting "
                "the same body to the same Java server in the bench on a kept-alive connection of its own, all in "
                "the same rounds of one JVM; and `PushClient.exchange` on `talkwithServer`'s connection (its "
                "turn, its check of the connection's server and the call, with no reopen on a healthy "
                "connection) against `talkwithServer`. The limit is `net_send`'s limit above plus the cost of an empty "
                "native call, measured as one: the C++ bench's bare exchange with its 2 log lines, called from "
                "Java as a native of the bench's own with `talkwithServer`'s arguments (which it does not read).", ""]
    jni = "`talkwithServer`"
    probe_free = "OkHttp, its health probe's 1 ms wait taken out (the fair baseline)"
    jni4 = f"{jni}, 4 KB"
    rows = [time_row(rep, jni4, "push/jni/4k", "limit: bare + log lines, one native call", "push/limit",
                     f"`talkwithServer` within {PATH_GOAL}x of `net_send`'s limit plus an empty native call",
                     PATH_GOAL),
            time_row(rep, jni4, "push/jni/4k", probe_free, "push/okhttp/probefree"),
            time_row(rep, jni4, "push/jni/4k", "OkHttp as shipped, slow by its 1 ms health probe before each POST "
                     "(not a fair baseline)", "push/okhttp"),
            time_row(rep, jni4, "push/jni/4k", "`HttpURLConnection`", "push/httpurlconnection"),
            time_row(rep, f"{jni}, 64 KB", "push/jni/64k", jni4, "push/jni/4k"),
            time_row(rep, f"{jni}, 1 MB", "push/jni/1m", jni4, "push/jni/4k",
                     f"`talkwithServer` with 1 MB receive array within {RECEIVE_GOAL}x of 4 KB", RECEIVE_GOAL),
            time_row(rep, "`PushClient.exchange`, 4 KB", "push/client/4k", jni4, "push/jni/4k",
                     f"`PushClient.exchange` on a healthy connection within {CLIENT_GOAL}x of `talkwithServer`",
                     CLIENT_GOAL)]
    out.append(table(["exchange", "time", "baseline", "time", "time ratio", "p25-p75", "goal"], rows))
    wide = rep.ratio("push/jni/1m", "push/jni/4k")
    per_kb = (wide.lib - wide.base) / (1024 - 4)
    out += ["", f"Between the 4 KB and the 1 MB receive array an exchange takes {ns(abs(per_kb))} "
                f"{'more' if per_kb >= 0 else 'less'} per further KB of the array, for the same 125-byte body.",
            "", f"Of the limit, the empty native call (the bench's, with `talkwithServer`'s arguments) costs "
                f"{ns(rep.ns('push/empty'))}. `talkwithServer` writes one log line more than `net_send` "
                f"(the one that shows its request), which counts against the {PATH_GOAL}x: one line costs "
                f"{ns(rep.ns('BM_LogLine'))} here (section 3), "
                f"{rep.ns('BM_LogLine') / rep.ns('push/limit'):.1%} of the limit."]
    out += [""] + okhttp_probe(rep)
    out += [""] + group_contention(rep)
    out += [""] + push_http(rep)
    out += [""] + push_tls(rep)
    return out


def push_tls(rep):
    """PushClient over TLS (the platform's JSSE) against nginx with its ssl module, in the same rounds."""
    if "push/tls/kept" not in rep.r:
        return ["PushClient over TLS: not measured (nginx not installed)."]
    client = "`PushClient` over TLS"
    rows = [time_row(rep, f"{client}, kept connection", "push/tls/kept", "`PushClient`, plaintext, kept connection",
                     "push/tls/plain", f"an exchange on a kept TLS connection within {TLS_KEPT_GOAL}x of the "
                     f"plaintext one", TLS_KEPT_GOAL),
            time_row(rep, f"{client}, new connection (session resumed)", "push/tls/new",
                     "OkHttp, new connection over the same factory, its probe's wait out", "push/tls/okhttp/new",
                     f"a new TLS connection and its exchange within {TLS_NEW_GOAL}x of OkHttp's", TLS_NEW_GOAL),
            time_row(rep, f"{client}, new connection, full handshake", "push/tls/new/full",
                     f"{client}, new connection (session resumed)", "push/tls/new")]
    saved = rep.ns("push/tls/new/full") - rep.ns("push/tls/new")
    return ["`PushClient` over TLS 1.3 (the JVM's JSSE, a CA made for the run) posting the same body to nginx's "
            "`return 200` on loopback, against the plaintext `PushClient` on the same nginx; a new connection each "
            "time (close with its close_notify, connect, handshake, exchange) against OkHttp over the same "
            "`SSLSocketFactory` (its pool emptied before each POST, its sockets with TCP_NODELAY as the client's, "
            "without which its request waits 40 ms for a delayed acknowledgement, and its probe's wait taken "
            "out), and the same new connection with the session cache emptied first:", "",
            table(["exchange", "time", "baseline", "time", "time ratio", "p25-p75", "goal"], rows), "",
            f"Resuming the session on reopen saves {ns(saved)} a connection."]


def group_contention(rep):
    """Threads sharing one connection: the library's lock against a plain std::mutex, and PushClient's turn
    against a non-fair ReentrantLock, in the same rounds."""
    out = ["### Threads on one connection", "",
           "1, 4, 16, 64 and 256 threads of the C++ bench exchange on one connection (the same server and body "
           "as above), each taking the next exchange of the block until all are made. The library's own lock "
           "serves them in the order they asked, waking only the next thread in line; the baseline makes the "
           "same exchanges each under one plain `std::mutex` of the bench's, which keeps the library's lock "
           "uncontended. Blocks of 200 ms, 41 rounds. Throughput is exchanges per second of all threads; CPU is "
           "the whole process's CPU time per exchange (the server's thread included, the same on both sides); "
           "min/mean is the fewest exchanges one thread made in a block against the mean, the median over the "
           "rounds. The mutex lets the thread that has just let it go take it again before the threads it woke "
           "are running, so a few threads make most exchanges (its min/mean) and a handoff rarely waits; each "
           "of the library's handoffs waits for the next thread in line to be woken, one wake-up per exchange. "
           "On loopback, where an exchange takes tens of µs, that wake-up is a large part of an exchange; on a "
           "phone's network, where one takes milliseconds, a small one.", ""]
    out.append(contention_table(rep, "BM_Contended/{}", "BM_ContendedMutex/{}", "a plain mutex"))
    out += ["", "The same from Java: threads calling `PushClient.exchange` on one client (its turn is a fair "
                "`ReentrantLock`, first come first served) against the same exchanges each made by "
                "`talkwithServer` under one non-fair `ReentrantLock`. An operation is 16 exchanges per thread; "
                "CPU is that of all the JVM's threads, the server's included.", "",
            contention_table(rep, "push/java/contended/{}", "push/java/contendedlock/{}",
                             "a non-fair `ReentrantLock`")]
    return out


def contention_table(rep, lib_name, base_name, baseline):
    rows = []
    for n in CONTENTION_THREADS:
        lib, base = lib_name.format(n), base_name.format(n)
        if lib not in rep.r or base not in rep.r:
            continue
        rate = Ratio(rep.r[base]["ns"], rep.r[lib]["ns"])
        who = f"{lib}: {n} thread{'s' if n > 1 else ''} on one connection"
        cpu = Ratio(rep.r[lib]["cpu_ns"], rep.r[base]["cpu_ns"])
        fair = quartiles(rep.r[lib]["min_mean"])
        fair_base = statistics.median(rep.r[base]["min_mean"])
        rate_v = rep.judge(f"{who}: throughput at least {CONTENTION_RATE_GOAL}x of {baseline}", rate,
                           CONTENTION_RATE_GOAL, rate.median >= CONTENTION_RATE_GOAL)
        cpu_v = rep.judge(f"{who}: CPU per exchange at most {CONTENTION_CPU_GOAL}x of {baseline}", cpu,
                          CONTENTION_CPU_GOAL, cpu.median <= CONTENTION_CPU_GOAL)
        fair_v = rep.goal(f"{who}: min/mean exchanges per thread at least "
                          f"{CONTENTION_FAIR_GOAL}", f"{fair[1]:.2f} (p25-p75 {fair[0]:.2f}-{fair[2]:.2f})",
                          fair[1] >= CONTENTION_FAIR_GOAL)
        # rate divides the baseline's time by the lock's: its round's times are in that order.
        per_op = lambda name: n * JAVA_CONTENTION_PER_THREAD if "java" in name else 1
        rows.append((n, per_second(rate.base / per_op(lib)), per_second(rate.lib / per_op(base)), rate.text(),
                     rate.spread(), rate_v, ns(cpu.lib), ns(cpu.base), cpu.text(), cpu.spread(), cpu_v,
                     f"{fair[1]:.2f}", f"{fair_base:.2f}", fair_v))
    return table(["threads", "exchanges/s", "baseline: exchanges/s", "throughput ratio", "p25-p75", "goal",
                  "CPU per exchange", "baseline: CPU", "CPU ratio", "p25-p75", "goal", "min/mean",
                  "baseline: min/mean", "goal"], rows)


def push_http(rep):
    """The exchange through real servers against sta-pushd, and what speaking HTTP/1.1 costs the client."""
    out = ["The same `net_send` exchange (one connection, the 125-byte body) through nginx (its `return 200`, access "
           "log off, keep-alive after 1000 requests by a new connection, counted in its time), Node's `http` "
           "(the module's defaults; the first 50 exchanges of each connection, which Node answers several times "
           "slower, are made before the timed loop) and Python's `http.server` as it comes (unbuffered: the head "
           "and the body leave in two sends, and the body waits for the client's acknowledgement of the head, "
           "which the client gives at once while a response is unfinished) against `sta-pushd` (its log to "
           "/dev/null), each started by the bench on loopback, in the same rounds:", ""]
    rows = []
    python = "Python `http.server`, head and body in two sends"
    for label, case in (("nginx", "BM_ServerNginx"), ("Node `http`", "BM_ServerNode"), (python, "BM_ServerPythonApart")):
        if case in rep.r and "BM_ServerStaPushd" in rep.r:
            goal = (f"an exchange with {python} within {PYTHON_APART_GOAL}x of `sta-pushd` (no delayed-ACK "
                    "stall)") if case == "BM_ServerPythonApart" else None
            rows.append(time_row(rep, label, case, "`sta-pushd`", "BM_ServerStaPushd", goal, PYTHON_APART_GOAL))
        else:
            rows.append((label, "not installed", "`sta-pushd`", "-", "-", "-", "-"))
    out.append(table(["server", "time", "baseline", "time", "time ratio", "p25-p75", "goal"], rows))
    frame = rep.ns("BM_FrameResponse")
    host = rep.ratio("BM_ExchangeWithHost", "BM_ExchangeWithoutHost")
    without = host.base
    # Today's exchange is at least the one without the Host line less the whole framing (which the status
    # check is a part of): the growth is at most the Host line's share plus the framing's.
    bound = (host.median * without + frame) / (without - frame) - 1
    rep.goal(f"the Host line and the status line's reading add at most {HTTP_COST_GOAL:.0%} to an exchange",
             f"{bound:+.1%}", bound <= HTTP_COST_GOAL)
    out += ["", "What speaking HTTP/1.1 costs the client per exchange, against the bench's loopback server: the "
                "exchange with the request's Host line against the same exchange with the request head as it was "
                "before (request line, Content-Length), and the framing of the server's response alone "
                "(status line, fields, length), all of which is new work or bounds it.", "",
            table(["case", "time", "baseline", "time", "time ratio", "p25-p75", "goal"], [
                time_row(rep, "exchange with `Host:`", "BM_ExchangeWithHost", "without it",
                         "BM_ExchangeWithoutHost")]), "",
            f"Framing the 165-byte response takes {ns(frame)}. The growth over the exchange as it was is at most "
            f"the Host line's ratio and the whole framing: {bound:+.1%} (goal: at most {HTTP_COST_GOAL:.0%})."]
    return out


def okhttp_probe(rep):
    """Why OkHttp as shipped is slow, shown with the figures of the same rounds."""
    shipped, free, probe = rep.ns("push/okhttp"), rep.ns("push/okhttp/probefree"), rep.ns("push/okhttp/probe")
    both = rep.ns("push/okhttp/probe+probefree")
    same = rep.ratio("push/okhttp", "push/okhttp/probe+probefree")
    probes = rep.r["push/okhttp/probes"]["per_call"]
    return ["OkHttp 3.13 checks a pooled connection before every request that is not a GET "
            "(`RealConnection.isHealthy(true)`): it sets a 1 ms socket timeout and reads, to learn whether the "
            "server has closed the connection. On a healthy idle connection no byte comes, so the read always "
            "waits out the whole millisecond, and the request is sent after it. The fair row keeps the same "
            "client, requests and bytes on the wire; only its socket factory differs "
            "(`ProbeFreeSocketFactory` in the Java bench): a read under a 1 ms timeout ends at once, in the same "
            "`SocketTimeoutException`, when no byte is waiting, and reads as usual otherwise. The probe alone is "
            "made as OkHttp makes it (the 1 ms timeout, okio's `exhausted()` on the socket, the timeout set "
            "back), on an idle kept-alive connection of its own. Measured in the same rounds:", "",
            table(["", "time"], [
                ("OkHttp POST, as shipped", ns(shipped)),
                ("OkHttp POST, the probe's wait taken out", ns(free)),
                ("the probe alone", ns(probe)),
                ("the probe alone, then an OkHttp POST with the wait taken out", ns(both)),
                ("probes per POST, counted by the fair row's sockets", f"{probes:.3f}"),
            ]), "",
            f"OkHttp as shipped takes {same.text()} (p25-p75 {same.spread()}) of the time of the probe followed "
            f"by the POST without it: the wait accounts for the difference, {(shipped - free) / shipped:.0%} of "
            f"OkHttp's time as shipped. A POST right after the wait takes {ns(both - probe - free)} more than "
            "one right after another. `HttpURLConnection` takes "
            f"{rep.ratio('push/httpurlconnection', 'push/okhttp/probefree').text()} of the fair row's time."]


def allocs(v):
    return f"{v:.3f}".rstrip("0").rstrip(".")


# C++ paths: (label, case, allocations promised, or None).
CPP_ALLOCS = [
    ("store: 4-byte integer", "BM_StoreInt/10", 0),
    ("store: 8-byte time stamp", "BM_StoreTime/10", 0),
    ("store: 32-byte text", "BM_StoreText/10", 0),
    ("store: same-size overwrite", "BM_StoreOverwrite/10", 0),
    ("lookup", "BM_Lookup/10", 0),
    ("report, UDP, to 127.0.0.1", "BM_ReportUdp", 0),
    ("report, TCP, to 127.0.0.1", "BM_ReportTcp", 0),
    ("report, UDP, to localhost (resolver)", "BM_ReportUdpByName", None),
    ("exchange, `net_send`", "BM_Exchange", 1),
]

# Natives in the JVM: (label, case, promised, or None).
JVM_ALLOCS = [
    ("a native that does nothing (the bench's)", "allocs/noop", None),
    ("`setIntKV`", "allocs/setIntKV", 0),
    ("`setStringKV`", "allocs/setStringKV", 0),
    ("`setStartTime`", "allocs/setStartTime", 0),
    ("`report`, UDP, to 127.0.0.1", "allocs/report/udp", 0),
    ("`report`, TCP, to 127.0.0.1", "allocs/report/tcp", 0),
    ("`saveReportData`", "allocs/saveReportData", 0),
    ("`reportUnSuccedData`, UDP, to 127.0.0.1", "allocs/reportUnSuccedData", 0),
    ("`copyPacket` (its array is on the Java heap)", "allocs/copyPacket", 0),
    ("`sendPacket`, UDP, to 127.0.0.1", "allocs/sendPacket", 0),
    ("`talkwithServer`", "allocs/talkwithServer", 1),
]

# Allocation goals: the C++ and JVM paths that make up each.
ALLOC_GOALS = [
    ("no heap allocation on the record path",
     ["BM_StoreInt/10", "BM_StoreTime/10", "BM_StoreText/10", "BM_StoreOverwrite/10", "BM_Lookup/10",
      "allocs/setIntKV", "allocs/setStartTime"]),
    ("no heap allocation on the report path to a dotted address", ["BM_ReportUdp", "BM_ReportTcp"]),
    ("no heap allocation in the natives that take text, the runtime's included",
     ["allocs/setStringKV", "allocs/report/udp", "allocs/report/tcp", "allocs/saveReportData",
      "allocs/reportUnSuccedData", "allocs/sendPacket"]),
    ("no heap allocation of the C library's in taking a packet", ["allocs/copyPacket"]),
    ("at most one heap allocation per exchange, the runtime's included", ["BM_Exchange", "allocs/talkwithServer"]),
]


def paid(a):
    """Allocations a caller pays per call: the mean, rounded to a whole number, so that the JVM's occasional
    allocations around any native call (the row of the native that does nothing) do not count."""
    return round(a)


def group_memory(rep, resident):
    out = ["## 5. Memory", "",
           "Heap allocations per operation on the calling thread, counted by the bench's allocation hook, a "
           "malloc family in front of the C library's (every malloc, calloc, realloc and aligned allocation, so "
           "operator new and the C library's own too). A promise is met only when the total per call, rounded, "
           "is within it.", "",
           "C++ calls, from the bench program that the hook is linked into (the mean over every round):", ""]
    counted = {}   # case -> (allocations per call, promised)
    rows = []
    for label, name, n in CPP_ALLOCS:
        a = rep.r[name]["allocs"]
        counted[name] = (a, n)
        rows.append((label, allocs(a), "-" if n is None else n, "-" if n is None else verdict(paid(a) <= n)))
    out.append(table(["path", "allocations per call", "promised", ""], rows))
    out += ["", "Natives called from Java, in the JVM: the hook is preloaded into the JVM (`LD_PRELOAD`) and counts "
            "only while a flag is set just around each native call, so the count is what the caller pays. The "
            "runtime's share is the part that malloc's caller shows to be the JVM itself (`libjvm.so`): its "
            "copies of a string's text or an array's elements, lent to the native. Each figure is the mean over "
            "2000 calls.", ""]
    rows = []
    for label, name, n in JVM_ALLOCS:
        total, runtime = rep.r[name]["allocs"], rep.r[name]["runtime"]
        counted[name] = (total, n)
        own = "-" if n is None else allocs(max(0.0, total - runtime))
        rows.append((label, allocs(total), allocs(runtime), own,
                     "-" if n is None else n, "-" if n is None else verdict(paid(total) <= n)))
    out.append(table(["native", "allocations per call", "the runtime's", "the library's", "promised", ""], rows))
    for text, names in ALLOC_GOALS:
        have = [counted[n] for n in names]
        worst = max(a for a, _ in have)
        rep.goal(text, f"at most {allocs(worst)} per call", all(paid(a) <= p for a, p in have))
    taken, array = rep.r["heap/copyPacket"]["per_call"], rep.r["heap/newArray"]["per_call"]
    out += ["", "Java heap bytes per call on the calling thread (the JVM's own count, "
                "`ThreadMXBean.getThreadAllocatedBytes`): `copyPacket` against one `new byte[n]` of the packet's "
                "length made in Java.", "",
            table(["call", "Java heap bytes per call"], [("`copyPacket`", f"{taken:.1f}"),
                                                          ("`new byte[n]`, n the packet's length", f"{array:.1f}")])]
    rep.goal("taking a packet allocates one array, nothing else", f"{taken:.1f} bytes (one array: {array:.1f})",
             round(taken) <= round(array))
    out += ["", "Resident size of `libsta_jni.so` once loaded (by dlopen, into a process that has the C++ "
            "runtime and the Android log library loaded already):", "",
            table(["measure", "kB"], [
                ("resident pages of the library's own mappings", resident["mapping_rss_kb"]),
                ("growth of the process's resident set across the load", resident["rss_growth_kb"]),
                ("of it anonymous (heap and written pages)", resident["anon_growth_kb"]),
            ])]
    return out


# The library linked as an app links it (tree applink: static libc++ and
# unwinder, --gc-sections): its stripped size, the bytes it adds to an app
# for each ABI, and where they come from, by the input sections of the
# linker's map (LIB.map) that take space in the file.
APP_SIZE_GOAL_KB = 100
APP_SIZE_ORIGINS = [   # (test on the input file's name, origin), first match
    (lambda f: f.startswith("<internal>"), "linker tables: dynamic symbols, relocations, PLT/GOT, unwind index"),
    (lambda f: "sta_objs.dir" in f or "sta_jni.dir" in f, "the library's own code and data"),
    (lambda f: "(cxa_demangle" in f, "libc++abi: the name demangler (of the default terminate handler)"),
    (lambda f: any(f"libc++.a({m}" in f for m in ("cxa_", "stdlib_", "private_typeinfo", "fallback_malloc",
                                                   "abort_message")),
     "libc++abi: exceptions, terminate, new/delete, type info"),
    (lambda f: "libc++.a(" in f, "libc++"),
    (lambda f: "libunwind.a(" in f, "libunwind: the unwinder"),
]
NOT_IN_FILE = (".bss", ".tbss", ".comment", ".symtab", ".strtab", ".shstrtab")


def app_size_parts(map_path):
    """Bytes per origin of the sections that take space in the stripped file."""
    parts, out_section = {}, ""
    for line in open(map_path):
        # VMA LMA Size Align, then the output section's name after one space,
        # an input section's after nine, a symbol's after seventeen.
        m = re.match(r"\s*[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s+\d+ ( *)(\S.*)$", line)
        if not m:
            continue
        size, indent, name = int(m.group(1), 16), len(m.group(2)), m.group(3)
        if indent == 0:
            out_section = name
        elif indent == 8 and out_section not in NOT_IN_FILE and not out_section.startswith(".debug"):
            origin = next((o for test, o in APP_SIZE_ORIGINS if test(name)), "compiler runtime and crt files")
            parts[origin] = parts.get(origin, 0) + size
    return parts


def group_app_size(rep, lib):
    with tempfile.TemporaryDirectory() as tmp:
        stripped = os.path.join(tmp, "libsta_jni.so")
        subprocess.run(["strip", "-o", stripped, lib], check=True)
        size = os.path.getsize(stripped)
    parts = app_size_parts(lib + ".map")
    parts["ELF headers, section headers, alignment"] = size - sum(parts.values())
    kb = lambda n: f"{n / 1024:.1f}"
    rep.goal(f"the app-linked library, stripped, under {APP_SIZE_GOAL_KB} KB", f"{kb(size)} KB",
             size < APP_SIZE_GOAL_KB * 1024)
    rows = [(o, kb(n), f"{n / size:.0%}") for o, n in sorted(parts.items(), key=lambda p: -p[1])]
    return ["## 8. Size in an app", "",
            f"`libsta_jni.so` linked as an app's build links it (the libcxx tree's link: clang, libc++, libc++abi "
            f"and LLVM's unwinder inside, `--gc-sections`, RelWithDebInfo) and stripped: **{kb(size)} KB**, "
            "what an app carries for each ABI (x86-64 here). Where the bytes come from, by the input sections "
            "of the linker's map:", "",
            table(["origin", "KB", "share"], rows + [("total (stripped file)", kb(size), "100%")])]


# --- sta-dump ------------------------------------------------------------------

DUMP_ROUNDS = 7
DUMP_LOSS_GOAL = 0.005      # share of packets offered at the fixed rate, at most
DUMP_INTAKE_GOAL = 0.5      # intake with --db against the bulk insert of the same rows, at least
DUMP_PAGE_BYTES = 3 << 20
DUMP_OPEN_GOAL_S = 3.0      # the 100,000-session page opened and drawn in headless Chromium
DUMP_LARGE_GOAL_S = 20.0    # the 1,000,000-session page generated
DUMP_LINEAR_GOAL = 12.0     # 1,000,000 against 100,000 sessions: 10 when linear, with a margin for the spread


def run_dump(cfg, pin):
    """sta_dump_bench's figures (bench/dump_bench.cpp), or None where the tree has no SQLite or no chromium."""
    if not cfg.get("sta_dump_bench") or not cfg.get("chromium"):
        return None
    print("running sta_dump_bench", flush=True)
    out = subprocess.run(pin + [cfg["sta_dump_bench"], cfg["sta_dump"], cfg["chromium"], str(DUMP_ROUNDS)],
                         check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         timeout=RUN_LIMIT_S).stdout
    return json.loads(out)


def group_dump(rep, d):
    """The collector's loss and intake, the fleet page's size and times; each figure's [p25, median, p75]."""
    if d is None:
        return ["## 7. sta-dump", "", "Not run: this tree has no SQLite or no chromium."]
    q = lambda name, f: f"{f(d[name][1])} ({f(d[name][0])}-{f(d[name][2])})"
    pct = lambda v: f"{v * 100:.2f} %"
    sec = lambda v: f"{v:.2f} s"
    rate = lambda v: f"{v:,.0f}/s"
    loss = rep.goal(f"sta-dump --db loses at most {pct(DUMP_LOSS_GOAL)} at {d['rate']:,} packets/s",
                    q("loss", pct), d["loss"][1] <= DUMP_LOSS_GOAL)
    intake = rep.goal(f"sta-dump --db takes at least {DUMP_INTAKE_GOAL}x the packets/s of a bulk insert",
                      q("intake_ratio", lambda v: f"{v:.2f}x"), d["intake_ratio"][1] >= DUMP_INTAKE_GOAL)
    size = rep.goal("the page of 100,000 sessions is at most 3 MB", f"{d['page_bytes'] / 1e6:.2f} MB",
                    d["page_bytes"] <= DUMP_PAGE_BYTES)
    opened = rep.goal(f"the page of 100,000 sessions opens and draws in at most {DUMP_OPEN_GOAL_S:.0f} s",
                      q("open_100k_s", sec), d["open_100k_s"][1] <= DUMP_OPEN_GOAL_S)
    large = rep.goal(f"the page of 1,000,000 sessions is generated in at most {DUMP_LARGE_GOAL_S:.0f} s",
                     q("page_1m_s", sec), d["page_1m_s"][1] <= DUMP_LARGE_GOAL_S)
    linear = d["page_1m_s"][1] / d["page_100k_s"][1]
    lin = rep.goal(f"1,000,000 sessions take at most {DUMP_LINEAR_GOAL:.0f}x the time of 100,000 (linear: 10x)",
                   f"{linear:.1f}x", linear <= DUMP_LINEAR_GOAL)
    rows = [("loss at the fixed rate, UDP, --db", q("loss", pct), loss),
            ("intake with --db, TCP", q("intake", rate), "-"),
            ("bulk insert of the same rows, one transaction", q("bulk", rate), "-"),
            ("intake / bulk insert (paired per round)", q("intake_ratio", lambda v: f"{v:.2f}x"), intake),
            ("page of 100,000 sessions: size", f"{d['page_bytes']:,} bytes", size),
            ("page of 100,000 sessions: generated", q("page_100k_s", sec), "-"),
            ("page of 100,000 sessions: opened in Chromium", q("open_100k_s", sec), opened),
            ("an empty page opened the same way", q("open_empty_s", sec), "-"),
            ("page of 1,000,000 sessions: generated", q("page_1m_s", sec), large),
            ("1,000,000 against 100,000 sessions", f"{linear:.1f}x", lin)]
    return ["## 7. sta-dump", "",
            f"bench/dump_bench.cpp, {d['rounds']} rounds: median (p25-p75). The sender offers packets at a fixed "
            "rate from one loopback socket; what the database holds afterwards is what arrived. The bulk insert "
            "keeps the same decoded packets through the same statements in one transaction.", "",
            table(["", "measured", "goal"], rows)]


def group_session(rep):
    out = ["## 6. Playback session", "",
           "ns per call of a `PlaybackSession` in a warm JVM loop. An event against the bare monotonic clock "
           "read every event makes: a rebuffer's start and end (two events, each counted and stamped) against "
           "two `System.nanoTime()` calls. A session's packet against `copyPacket` of the process's record "
           "holding the same keys and value sizes "
           f"({int(rep.r['session/packetLength']['per_call'])} bytes both): the case times `snapshot()`, which "
           "makes its packet through the same code as `finish()` (one stamp and one integer fewer) and can be "
           "repeated. The session's items go into a copy of its record through one batch store (one hold of the "
           "record's lock, one walk of its items) under the record's store rule; besides that copy and the store, "
           "a session's packet reads the monotonic clock and takes the session's monitor, which `copyPacket` does "
           "not.",
           ""]
    rows = [time_row(rep, "two events", "session/event", "two `System.nanoTime()`", "clock/nanoTime",
                     f"a session's event at most {SESSION_EVENT_GOAL}x a bare monotonic clock read",
                     SESSION_EVENT_GOAL),
            time_row(rep, "a session's packet", "session/packet", "`copyPacket` of the same items",
                     "record/copyPacket", f"a session's packet at most {SESSION_PACKET_GOAL}x `copyPacket` of the "
                     f"same items", SESSION_PACKET_GOAL)]
    out.append(table(["case", "time", "baseline", "time", "time ratio", "p25-p75", "goal"], rows))
    event = rep.r["heap/sessionEvent"]["per_call"]
    packet, copied = rep.r["heap/sessionPacket"]["per_call"], rep.r["heap/sessionRecordCopy"]["per_call"]
    rep.goal("no allocation per session event", f"{event:.2f} Java heap bytes per event", round(event) == 0)
    out += ["", f"Java heap bytes per call: an event {event:.2f}, a session's packet {packet:.1f}, `copyPacket` "
                f"of the same items {copied:.1f} (the packet's array)."]
    return out


def write(path, cfg, args, results, resident, overflows, dump=None):
    rep = Report(results)
    body = []
    for group in (group_record, group_jni, group_reports, group_push):
        body += group(rep) + [""]
    body += group_memory(rep, resident) + [""]
    body += group_session(rep) + [""]
    body += group_dump(rep, dump) + [""]
    if args.app_lib:
        body += group_app_size(rep, args.app_lib) + [""]
    head = ["# Benchmarks", "",
            "Written by `make bench` (bench/run_bench.py) from one run; do not edit by hand. docs/benchmarks.md "
            "says how the figures are made and what each limit contains.",
            "", table(["", ""], machine(cfg, args, overflows)), "",
            "Absolute figures (ns, µs, operations per second) vary from machine to machine and with the load: "
            "the load average above says how busy this one was. The judged figures are the ratios, each of two "
            "cases timed side by side in the same rounds, which a busy machine moves far less.",
            "", "## Goals", "",
            f"Judged on the median of the per-round ratios. A goal whose median is not known to within "
            f"{WIDE:.0%} (the 95 % confidence interval of the median wider than that) and whose limit lies within "
            "that interval is not judged: its spread is too wide.", "",
            table(["goal", "measured", "p25-p75", ""], rep.goals)]
    with open(path, "w") as f:
        f.write("\n".join(head + [""] + body).rstrip("\n") + "\n")


def main():
    parser = argparse.ArgumentParser(description="Runs the benchmarks and writes BENCHMARKS.md.")
    parser.add_argument("--pin", default="", help="CPUs for taskset -c, e.g. 2-5 (none by default)")
    parser.add_argument("--rounds", type=int, default=ROUNDS)
    parser.add_argument("--block-ms", type=float, default=BLOCK_MS)
    parser.add_argument("--filter", default="",
                        help="only the groups whose name contains it: prints their medians, writes nothing")
    parser.add_argument("--app-lib", default="", help="the library linked as an app links it (its map beside it)")
    parser.add_argument("config")
    parser.add_argument("output")
    args = parser.parse_args()
    enter_own_netns()
    cfg = json.load(open(args.config))
    pin = ["taskset", "-c", args.pin] if args.pin else []
    overflows_before = listen_overflows()
    results = run_cpp(cfg, args, pin)
    results.update(run_java(cfg, args, pin))
    if args.filter:
        if "contention" in args.filter:
            print("\n".join(group_contention(Report(results))))
        for name, r in results.items():
            print(name, ns(statistics.median(r["ns"])) if "ns" in r else "", f"allocs {r['allocs']}" if "allocs" in r else "")
        return
    resident = run_resident(cfg, pin)
    after = listen_overflows()
    overflows = None if after is None or overflows_before is None else after - overflows_before
    dump = run_dump(cfg, pin)
    write(args.output, cfg, args, results, resident, overflows, dump)
    print("wrote", args.output)


if __name__ == "__main__":
    main()
