// The bench's main: checks that the allocation hook sees allocations (so
// that a count of 0 means none was made), then runs Google Benchmark.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <new>

#include "alloc_count.h"

int main(int argc, char** argv) {
    uint64_t before = bench::AllocCount();
    void* p = ::operator new(64);
    ::operator delete(p);
    if (bench::AllocCount() - before != 1) {
        printf("sta_bench: the allocation hook does not see operator new\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
