// One line to the Android log, as the library writes it on its report and
// exchange paths, so that the tables can tell how much of a path's time its
// log lines take.
#include <android/log.h>
#include <benchmark/benchmark.h>

namespace {

void BM_LogLine(benchmark::State& state) {
    int line = 0;
    for (auto _ : state)
        __android_log_print(ANDROID_LOG_INFO, "net_tcp", "[%s][%d] process_packet, ubuflen=%d\n", "net_tcp.cpp",
                            line++, 4096);
}

}  // namespace

BENCHMARK(BM_LogLine)->UseRealTime();
