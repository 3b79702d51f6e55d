// The paired runner.
#include "paired.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>

#include "alloc_hook.h"

namespace bench {

namespace {

int64_t NowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Runs one block of c with n iterations.
Loop RunBlock(const Case& c, uint64_t n) {
    Loop loop(c.name, n);
    c.body(loop);
    return loop;
}

}  // namespace

void Loop::Fail(const char* what) const {
    fprintf(stderr, "sta_bench: %s: %s\n", name_.c_str(), what);
    fflush(stderr);
    // The group's peers are still serving on their threads: no destructor
    // may run now.
    _exit(1);
}

void Loop::Start() {
    sta_alloc_start();
    start_ = NowNs();
}

void Loop::Stop() {
    ns_ = static_cast<double>(NowNs() - start_);
    allocs_ = sta_alloc_stop();
    ran_ = true;
}

bool Runner::Wants(const std::string& group) const {
    return options_.filter.empty() || group.find(options_.filter) != std::string::npos;
}

// The iterations of one block: doubled until a block takes a quarter of
// the block time, then scaled to the whole of it. The doubling is the
// case's warm-up as well.
uint64_t Runner::Size(const Case& c, double block_ms) const {
    const double target = block_ms * 1e6;
    uint64_t n = 1;
    for (;;) {
        Loop loop = RunBlock(c, n);
        if (loop.ns() >= target / 4 || n >= (uint64_t{1} << 40)) {
            double scaled = static_cast<double>(n) * target / std::max(loop.ns(), 1.0);
            return std::max<uint64_t>(1, static_cast<uint64_t>(scaled));
        }
        n *= 2;
    }
}

void Runner::Run(const std::string& group, const std::vector<Case>& cases, double block_ms, int rounds) {
    if (!Wants(group)) return;
    fprintf(stderr, "sta_bench: %s\n", group.c_str());
    if (block_ms <= 0) block_ms = options_.block_ms;
    if (rounds <= 0) rounds = options_.rounds;
    std::vector<uint64_t> sizes;
    for (const Case& c : cases) sizes.push_back(Size(c, block_ms));
    std::vector<Result> results;
    std::vector<uint64_t> allocs(cases.size(), 0);
    for (const Case& c : cases) results.push_back({group, c.name, {}, 0, {}});
    std::vector<size_t> order(cases.size());
    std::iota(order.begin(), order.end(), 0);
    for (int r = 0; r < rounds; r++) {
        std::shuffle(order.begin(), order.end(), shuffle_);
        for (size_t i : order) {
            Loop loop = RunBlock(cases[i], sizes[i]);
            results[i].ns.push_back(loop.ns() / static_cast<double>(sizes[i]));
            allocs[i] += loop.allocs();
            for (const auto& note : loop.notes()) results[i].notes[note.first].push_back(note.second);
        }
    }
    for (size_t i = 0; i < cases.size(); i++) {
        results[i].allocs = static_cast<double>(allocs[i]) / (static_cast<double>(sizes[i]) * rounds);
        results_.push_back(results[i]);
    }
}

void Runner::Write(FILE* out) const {
    fprintf(out, "{\"rounds\": %d, \"block_ms\": %g, \"seed\": %u, \"cases\": [", options_.rounds,
            options_.block_ms, options_.seed);
    for (size_t i = 0; i < results_.size(); i++) {
        const Result& r = results_[i];
        fprintf(out, "%s\n {\"group\": \"%s\", \"name\": \"%s\", \"allocs\": %.6g, \"ns\": [", i ? "," : "",
                r.group.c_str(), r.name.c_str(), r.allocs);
        for (size_t k = 0; k < r.ns.size(); k++) fprintf(out, "%s%.6g", k ? ", " : "", r.ns[k]);
        fprintf(out, "]");
        for (const auto& note : r.notes) {
            fprintf(out, ", \"%s\": [", note.first.c_str());
            for (size_t k = 0; k < note.second.size(); k++) fprintf(out, "%s%.6g", k ? ", " : "", note.second[k]);
            fprintf(out, "]");
        }
        fprintf(out, "}");
    }
    fprintf(out, "\n]}\n");
}

}  // namespace bench
