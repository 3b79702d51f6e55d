// Heap allocations made by the calling thread, counted by the bench's own
// malloc family (alloc_count.cpp), which forwards to the C library's.
// operator new calls malloc, so C++ allocations are counted too.
#ifndef STA_BENCH_ALLOC_COUNT_H
#define STA_BENCH_ALLOC_COUNT_H

#include <benchmark/benchmark.h>

#include <cstdint>

namespace bench {

uint64_t AllocCount();

// Counts the allocations of one benchmark's timed loop and reports them
// per iteration as the counter "allocs".
class AllocMeter {
public:
    AllocMeter() : start_(AllocCount()) {}
    void Report(benchmark::State& state) const {
        state.counters["allocs"] =
            benchmark::Counter(static_cast<double>(AllocCount() - start_), benchmark::Counter::kAvgIterations);
    }

private:
    uint64_t start_;
};

}  // namespace bench

#endif  // STA_BENCH_ALLOC_COUNT_H
