// Allocation counts of a Google Benchmark case's timed loop, from the
// bench's allocation hook (alloc_hook.h).
#ifndef STA_BENCH_ALLOC_COUNT_H
#define STA_BENCH_ALLOC_COUNT_H

#include <benchmark/benchmark.h>

#include "alloc_hook.h"

namespace bench {

// Counts the calling thread's allocations from construction to Report,
// which gives them per iteration as the counter "allocs".
class AllocMeter {
public:
    AllocMeter() { sta_alloc_start(); }
    void Report(benchmark::State& state) const {
        state.counters["allocs"] =
            benchmark::Counter(static_cast<double>(sta_alloc_stop()), benchmark::Counter::kAvgIterations);
    }
};

}  // namespace bench

#endif  // STA_BENCH_ALLOC_COUNT_H
