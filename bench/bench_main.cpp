// The bench's main: checks that the allocation hook sees allocations (so
// that a count of 0 means none was made), then runs Google Benchmark.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "alloc_hook.h"

int main(int argc, char** argv) {
    if (!sta_alloc_hook_live()) {
        fprintf(stderr, "sta_bench: the allocation hook does not see malloc\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
