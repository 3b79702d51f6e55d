#!/usr/bin/env python3
"""Runs the benchmarks and writes BENCHMARKS.md afresh.

usage: run_bench.py BENCH_CONFIG_JSON OUTPUT_MD

Every figure is the median of REPETITIONS repetitions; every comparison is
between two cases of the same run (Google Benchmark interleaves the
repetitions of all its cases at random; the Java bench runs its cases
round-robin) and is given as the ratio of their times per operation. The
library's log lines go to standard error, which is sent to /dev/null: their
cost is measured, their text is not kept.
"""
import datetime
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile

REPETITIONS = 9
MIN_TIME_S = 0.2          # per repetition of a C++ case
JAVA_MIN_TIME_MS = 200    # per repetition of a Java case
RUN_LIMIT_S = 1800        # a bench program still running then has hung

# Goals, as ratios of time per operation (library / baseline).
REPORT_GOAL = 1.5
EXCHANGE_GOAL = 1.2


def run_cpp(cfg):
    """Medians of the C++ cases: name -> {"ns": ..., "allocs": ...}."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = [cfg["sta_bench"],
               f"--benchmark_repetitions={REPETITIONS}",
               f"--benchmark_min_time={MIN_TIME_S}",
               "--benchmark_enable_random_interleaving=true",
               "--benchmark_report_aggregates_only=true",
               f"--benchmark_out={out.name}", "--benchmark_out_format=json"]
        print("running", os.path.basename(cmd[0]), flush=True)
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=RUN_LIMIT_S)
        data = json.load(open(out.name))
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    results = {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit(f"run_bench: {b['run_name']} failed: {b.get('error_message')}")
        if b.get("aggregate_name") != "median":
            continue
        r = {"ns": b["real_time"] * scale[b["time_unit"]]}
        if "allocs" in b:
            r["allocs"] = b["allocs"]
        # Cases timed by the wall clock carry the suffix /real_time.
        results[b["run_name"].removesuffix("/real_time")] = r
    return results


def run_java(cfg):
    """Medians of the Java cases. The bench prints one JSON object a line:
    {"name": ..., "ns": [time per operation of each repetition]} for a
    timed case, {"name": ..., "allocs": mean per call} for a counted one.
    The allocation hook is preloaded, so that it is the JVM's malloc."""
    cmd = [cfg["java"], f"-Djava.library.path={os.path.dirname(cfg['libsta_jni'])}",
           "-cp", cfg["java_classpath"], cfg["java_bench_main"],
           str(REPETITIONS), str(JAVA_MIN_TIME_MS), cfg["allocmeter"]]
    env = dict(os.environ, LD_PRELOAD=cfg["allocmeter"])
    print("running the Java bench", flush=True)
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         env=env, timeout=RUN_LIMIT_S).stdout
    results = {}
    for line in out.splitlines():
        r = json.loads(line)
        if "allocs" in r:
            results[r["name"]] = {"allocs": r["allocs"]}
        else:
            results[r["name"]] = {"ns": statistics.median(r["ns"])}
    return results


def run_resident(cfg):
    lib = cfg["libsta_jni"]
    deps = [f.split()[2] for f in subprocess.run(["ldd", lib], check=True, stdout=subprocess.PIPE,
                                                  text=True).stdout.splitlines()
            if "=> /" in f]
    out = subprocess.run([cfg["sta_resident"], lib] + deps, check=True, stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out)


def machine(cfg):
    model = "unknown"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    java = ""
    if cfg.get("java"):
        v = subprocess.run([cfg["java"], "-version"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        java = v.stdout.splitlines()[0] if v.stdout else ""
    return [
        ("Date", datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")),
        ("CPU", model),
        ("Cores", f"{os.cpu_count()} online, {len(os.sched_getaffinity(0))} in this process's affinity mask"),
        ("System", f"{platform.system()} {platform.release()} {platform.machine()}"),
        ("Compiler", f"{cfg['compiler']}, {cfg['build_type']}"),
        ("Java", java or "not built"),
        ("Method", f"median of {REPETITIONS} repetitions; ratios are time per operation, "
                   "library / baseline, both from the same run"),
    ]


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


def ratio(a, b):
    return f"{a / b:.2f}x"


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def verdict(ok):
    return "**met**" if ok else "**missed**"


class Report:
    def __init__(self, results):
        self.r = results
        self.goals = []     # (goal, measured, met)

    def has(self, *names):
        return all(n in self.r for n in names)

    def ns(self, name):
        return self.r[name]["ns"]

    def without_log(self, lib, base, lines):
        """The time ratio with the library's log lines taken out of its time:
        how much of the gap they make."""
        return ratio(self.ns(lib) - lines * self.ns("BM_LogLine"), self.ns(base))

    def log_note(self, lines):
        return (f"{lines}; one line (`__android_log_print`, measured in the same run) costs {ns(self.ns('BM_LogLine'))} "
                "here. The column before the goal takes that many lines' time out of the library's, to show what "
                "of the gap is logging.")

    def goal(self, text, measured, ok):
        self.goals.append((text, measured, verdict(ok)))
        return verdict(ok)

    def rate_row(self, library, lib, baseline, base, lines, goal=None, met=None):
        """A row of a rate table: the library's and the baseline's operations per second, their time ratio, the
        ratio without the library's log lines, and the verdict of the goal (met tells it from the ratio), or "-"
        where the row has none."""
        r = self.ns(lib) / self.ns(base)
        shown = f"{r:.2f}x"
        return (library, per_second(self.ns(lib)), baseline, per_second(self.ns(base)), shown,
                self.without_log(lib, base, lines), self.goal(goal, shown, met(r)) if goal else "-")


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
            if rep.has(lib, base):
                rows.append((label if n == RECORD_SIZES[0] else "", n, ns(rep.ns(lib)), limit if n == 1 else "",
                             ns(rep.ns(base)), ratio(rep.ns(lib), rep.ns(base))))
    out.append(table(["store", "items", "library", "limit", "limit ns", "ratio"], rows))
    out += ["", "Lookup (`FindType`) of the last of n items, which the walk reaches last:", ""]
    rows = []
    one = rep.ns("BM_Lookup/1")
    for n in LOOKUP_SIZES:
        t = rep.ns(f"BM_Lookup/{n}")
        rows.append((n, ns(t), ns(t / n), ratio(t, one)))
    out.append(table(["items", "lookup", "per item", "vs 1 item"], rows))
    per_item = (rep.ns("BM_Lookup/819") - rep.ns("BM_Lookup/100")) / 719
    out += ["", f"The lookup grows linearly: about {ns(per_item)} per further item (from 100 to 819 items)."]
    return out


JNI_CALLS = [("setIntKV", "4-byte integer"), ("setStringKV", "32-character text"),
             ("setStartTime", "8-byte time stamp")]


def group_jni(rep):
    out = ["## 2. The JNI path", "",
           "ns per call in a warm JVM loop: the native against the same store written in pure Java on a "
           "little-endian `java.nio.ByteBuffer` (the same item layout and store rule; the text encoded with "
           "`String.getBytes`), what a Java developer would write instead. Both records hold the same 10 items; "
           "each call overwrites one of the last three in place.", ""]
    rows = []
    for call, what in JNI_CALLS:
        lib, base = f"jni/{call}", f"bytebuffer/{call}"
        rows.append((f"`{call}`", what, ns(rep.ns(lib)), ns(rep.ns(base)), ratio(rep.ns(lib), rep.ns(base))))
    out.append(table(["call", "value", "native", "ByteBuffer", "time ratio"], rows))
    return out


def group_reports(rep):
    out = ["## 3. Reports", "",
           "Reports per second over loopback to a receiver in the bench (127.0.0.1), against the limit: a C loop "
           "making the same system calls with the same packet bytes (UDP: socket, sendto, close; TCP: socket, "
           "connect, send, close). The packet is a typical record of 10 items. The TCP row also shows the bare "
           "loop with its connect bounded in time (non-blocking connect, wait for writability, pending error), "
           "as a report's connect is.", ""]
    cpp, java = "C++ `CStatistic::Report`", "Java `JniStatistic.report`"
    rows = []
    for proto, lib, base, lines in [("UDP", "BM_ReportUdp", "BM_BareUdp", 2), ("TCP", "BM_ReportTcp", "BM_BareTcp", 4)]:
        rows.append((proto,) + rep.rate_row(cpp, lib, "bare system calls", base, lines,
                                            f"{proto} report within {REPORT_GOAL}x of the bare system-call loop",
                                            lambda r: r <= REPORT_GOAL))
    rows.append(("TCP",) + rep.rate_row(cpp, "BM_ReportTcp", "bare, timed connect", "BM_BareTcpTimedConnect", 4))
    for proto, key, socket, lines in [("UDP", "udp", "`DatagramSocket`", 3), ("TCP", "tcp", "`Socket`", 5)]:
        rows.append((proto,) + rep.rate_row(java, f"report/{key}/jni", f"pure Java {socket}", f"report/{key}/java",
                                            lines))
    out.append(table(["transport", "library", "reports/s", "baseline", "reports/s", "time ratio",
                      "without its log lines", "goal"], rows))
    out += ["", rep.log_note("A C++ report writes 2 log lines over UDP and 4 over TCP; the native one more")]
    return out


def group_push(rep):
    out = ["## 4. Push", "",
           "Exchanges per second on one open connection to a loopback HTTP server in the bench, against a bare "
           "send/recv loop of the same request and response bytes (C++, against the bench's C++ server), and "
           "against Java's `HttpURLConnection` (keep-alive) posting the same body to the same server (Java, "
           "against the Java bench's server). The body is 125 bytes of JSON, echoed back.", ""]
    rows = [rep.rate_row("C++ `net_send`", "BM_Exchange", "bare send/recv", "BM_BareExchange", 2,
                         f"push exchange within {EXCHANGE_GOAL}x of the bare loop", lambda r: r <= EXCHANGE_GOAL),
            rep.rate_row("Java `PMReciver.talkwithServer`", "push/jni", "`HttpURLConnection`",
                         "push/httpurlconnection", 3, "push exchange faster than `HttpURLConnection`",
                         lambda r: r < 1.0)]
    out.append(table(["library", "exchanges/s", "baseline", "exchanges/s", "time ratio", "without its log lines",
                      "goal"], rows))
    out += ["", rep.log_note("An exchange writes 2 log lines in `net_send`, and the native one more")]
    return out


def allocs(v):
    return f"{v:.3f}".rstrip("0").rstrip(".")


# C++ paths: (label, benchmark, allocations promised, or None).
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

# Natives in the JVM: (label, case, the runtime's lending case, promised).
JVM_ALLOCS = [
    ("`setIntKV`", "allocs/setIntKV", None, 0),
    ("`setStringKV`", "allocs/setStringKV", "allocs/runtime/lendText", 0),
    ("`setStartTime`", "allocs/setStartTime", None, 0),
    ("`report`, UDP, to 127.0.0.1", "allocs/report/udp", "allocs/runtime/lendText", 0),
    ("`report`, TCP, to 127.0.0.1", "allocs/report/tcp", "allocs/runtime/lendText", 0),
    ("`talkwithServer`", "allocs/talkwithServer", "allocs/runtime/lendArrays", 2),
]

# Allocation goals: the C++ and JVM paths that make up each.
ALLOC_GOALS = [
    ("no heap allocation on the record path",
     ["BM_StoreInt/10", "BM_StoreTime/10", "BM_StoreText/10", "BM_StoreOverwrite/10", "BM_Lookup/10",
      "`setIntKV`", "`setStringKV`", "`setStartTime`"]),
    ("no heap allocation on the report path to a dotted address",
     ["BM_ReportUdp", "BM_ReportTcp", "`report`, UDP, to 127.0.0.1", "`report`, TCP, to 127.0.0.1"]),
]


def group_memory(rep, resident):
    out = ["## 5. Memory", "",
           "Heap allocations per operation on the calling thread, counted by the bench's allocation hook, a "
           "malloc family in front of the C library's (every malloc, calloc, realloc and aligned allocation, so "
           "operator new and the C library's own too). The record path and a report to a dotted address promise "
           "none; an exchange, the request copy (the native) and the request string.", "",
           "C++ calls, from the bench program that the hook is linked into:", ""]
    counted = {}   # path -> (the library's allocations, promised)
    rows = []
    for label, name, n in CPP_ALLOCS:
        if name not in rep.r:
            continue
        a = rep.r[name]["allocs"]
        counted[name] = (a, n)
        rows.append((label, allocs(a), "-" if n is None else n, "-" if n is None else verdict(round(a) <= n)))
    out.append(table(["path", "allocations per call", "promised", ""], rows))
    out += ["", "Natives called from Java, in the JVM: the hook is preloaded into the JVM (`LD_PRELOAD`) and counts "
            "only while a flag is set just around each native call. The runtime's share is what the JVM itself "
            "allocates to lend the call its arguments (its copy of a string's text, of an array's elements), "
            "measured by a native of the bench that borrows and gives back the same arguments and does nothing "
            "else; the library's share is the rest. Each figure is the mean over 2000 calls.", ""]
    rows = []
    for label, name, lend, n in JVM_ALLOCS:
        if name not in rep.r:
            continue
        total = rep.r[name]["allocs"]
        runtime = rep.r[lend]["allocs"] if lend else 0.0
        own = max(0.0, total - runtime)
        counted[label] = (own, n)
        rows.append((label, allocs(total), allocs(runtime), allocs(own), n, verdict(round(own) <= n)))
    out.append(table(["native", "allocations per call", "the runtime's", "the library's", "promised", ""], rows))
    for text, names in ALLOC_GOALS:
        have = [counted[n] for n in names if n in counted]
        worst = max(a for a, _ in have)
        rep.goal(text, f"at most {allocs(worst)} per call", all(round(a) <= p for a, p in have))
    out += ["", "Resident size of `libsta_jni.so` once loaded (by dlopen, into a process that has the C++ "
            "runtime and the Android log library loaded already):", "",
            table(["measure", "kB"], [
                ("resident pages of the library's own mappings", resident["mapping_rss_kb"]),
                ("growth of the process's resident set across the load", resident["rss_growth_kb"]),
                ("of it anonymous (heap and written pages)", resident["anon_growth_kb"]),
            ])]
    return out


def write(path, cfg, results, resident):
    rep = Report(results)
    body = []
    for group in (group_record, group_jni, group_reports, group_push):
        body += group(rep) + [""]
    body += group_memory(rep, resident) + [""]
    head = ["# Benchmarks", "",
            "Written by `make bench` (bench/run_bench.py); do not edit by hand. The README's Benchmarks "
            "section says what is compared and why a goal is missed.", "",
            table(["", ""], machine(cfg)), "", "## Goals", "",
            table(["goal", "measured", ""], rep.goals)]
    with open(path, "w") as f:
        f.write("\n".join(head + [""] + body).rstrip("\n") + "\n")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    cfg = json.load(open(sys.argv[1]))
    results = run_cpp(cfg)
    results.update(run_java(cfg))
    resident = run_resident(cfg)
    write(sys.argv[2], cfg, results, resident)
    print("wrote", sys.argv[2])


if __name__ == "__main__":
    main()
