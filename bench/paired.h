// The bench's runner: paired, alternating rounds.
//
// A group holds the cases that are compared with each other (the library's
// path and its limits). After a warm-up that also sizes each case's block
// (a fixed number of iterations taking about the block time), the group
// runs in rounds: every round runs one block of each case, in an order
// shuffled afresh for the round. A ratio is then taken per round, between
// two blocks that ran next to each other under the same load, and
// run_bench.py reports the median of those ratios with their spread.
//
// A case's body does its own set-up, then times its loop with
// `for (auto _ : loop)`, which starts the clock (and the allocation count)
// on entry and stops it when the loop ends. The peers a group's cases talk
// to live as long as the group: the caller makes them first.
#ifndef STA_BENCH_PAIRED_H
#define STA_BENCH_PAIRED_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace bench {

// Keeps v (or the memory it points to) from being optimised away.
template <typename T>
inline void DoNotOptimize(const T& v) {
    asm volatile("" : : "r,m"(v) : "memory");
}
// Makes the compiler assume that every memory was read and written.
inline void ClobberMemory() { asm volatile("" : : : "memory"); }

// One block of a case: n iterations, timed and counted.
class Loop {
public:
    struct __attribute__((unused)) Tick {};
    class Iterator {
    public:
        Iterator(Loop* loop, uint64_t left) : loop_(loop), left_(left) {}
        Tick operator*() const { return {}; }
        void operator++() { left_--; }
        bool operator!=(const Iterator&) {
            if (left_ != 0) return true;
            loop_->Stop();
            return false;
        }

    private:
        Loop* loop_;
        uint64_t left_;
    };

    Loop(const std::string& name, uint64_t n) : name_(name), n_(n) {}
    Iterator begin() {
        Start();
        return {this, n_};
    }
    Iterator end() { return {this, 0}; }

    uint64_t iterations() const { return n_; }
    // For a case whose operations run on threads of its own: times f, which
    // makes all iterations() operations, in place of the range-for loop.
    template <typename F>
    void Timed(F&& f) {
        Start();
        f();
        Stop();
    }
    // A figure of the block beside its time (CPU time per operation, a
    // fairness ratio), kept per round under key.
    void Note(const std::string& key, double value) { notes_[key] = value; }
    const std::map<std::string, double>& notes() const { return notes_; }
    // Ends the whole bench with a message: a failed operation makes every
    // figure of its group meaningless.
    [[noreturn]] void Fail(const char* what) const;

    double ns() const { return ns_; }
    uint64_t allocs() const { return allocs_; }

private:
    void Start();
    void Stop();
    const std::string& name_;
    uint64_t n_;
    int64_t start_ = 0;
    double ns_ = 0;
    uint64_t allocs_ = 0;
    bool ran_ = false;
    std::map<std::string, double> notes_;
};

struct Case {
    std::string name;
    std::function<void(Loop&)> body;
};

// The defaults are what `make bench` runs (ROUNDS, BLOCK_MS and SEED of
// bench/run_bench.py), so that sta_bench run by hand measures the same way.
struct Options {
    int rounds = 121;
    double block_ms = 5;
    std::string filter;       // only groups whose name contains it
    uint32_t seed = 1;        // of the shuffles
};

class Runner {
public:
    explicit Runner(const Options& options) : options_(options), shuffle_(options.seed) {}
    // Whether the group is to run (the filter); a caller asks before it
    // makes the group's peers.
    bool Wants(const std::string& group) const;
    // Runs the group's cases in paired rounds and keeps their figures. A
    // group whose blocks must be longer than the default (threads that
    // each need many operations per block) gives its own block time and,
    // to keep the run short, its own number of rounds.
    void Run(const std::string& group, const std::vector<Case>& cases, double block_ms = 0, int rounds = 0);
    // Writes every figure kept as one JSON document.
    void Write(FILE* out) const;

private:
    struct Result {
        std::string group, name;
        std::vector<double> ns;   // per iteration, one per round
        double allocs;            // per iteration, over all rounds
        std::map<std::string, std::vector<double>> notes;  // one per round
    };
    uint64_t Size(const Case& c, double block_ms) const;
    Options options_;
    std::mt19937 shuffle_;
    std::vector<Result> results_;
};

// The groups of each bench file, run by the bench's main in this order.
void RecordGroups(Runner& run);
void ReportGroups(Runner& run);
void PushGroups(Runner& run);
void PushContentionGroups(Runner& run);
void PushServerGroups(Runner& run);
void LogGroups(Runner& run);

}  // namespace bench

#endif  // STA_BENCH_PAIRED_H
