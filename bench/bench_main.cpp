// The bench's main: checks that the allocation hook sees allocations (so
// that a count of 0 means none was made), runs every group in paired
// rounds and writes the figures as JSON.
//
// usage: sta_bench [--rounds=N] [--block-ms=MS] [--seed=S] [--filter=TEXT] --out=FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alloc_hook.h"
#include "paired.h"

namespace {

// The value of --name=VALUE, or null when arg is another option.
const char* Value(const char* arg, const char* name) {
    size_t n = strlen(name);
    return strncmp(arg, name, n) == 0 && arg[n] == '=' ? arg + n + 1 : nullptr;
}

[[noreturn]] void Usage(const char* arg) {
    fprintf(stderr, "sta_bench: unknown argument %s\n"
                    "usage: sta_bench [--rounds=N] [--block-ms=MS] [--seed=S] [--filter=TEXT] --out=FILE\n",
            arg);
    exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (!sta_alloc_hook_live()) {
        fprintf(stderr, "sta_bench: the allocation hook does not see malloc\n");
        return 1;
    }
    bench::Options options;
    const char* out = nullptr;
    for (int i = 1; i < argc; i++) {
        const char* v;
        if ((v = Value(argv[i], "--rounds"))) options.rounds = atoi(v);
        else if ((v = Value(argv[i], "--block-ms"))) options.block_ms = atof(v);
        else if ((v = Value(argv[i], "--seed"))) options.seed = static_cast<uint32_t>(strtoul(v, nullptr, 10));
        else if ((v = Value(argv[i], "--filter"))) options.filter = v;
        else if ((v = Value(argv[i], "--out"))) out = v;
        else Usage(argv[i]);
    }
    if (out == nullptr || options.rounds < 1 || options.block_ms <= 0) Usage(out ? "(a bad value)" : "(no --out)");
    bench::Runner run(options);
    bench::RecordGroups(run);
    bench::ReportGroups(run);
    bench::PushGroups(run);
    bench::PushContentionGroups(run);
    bench::LogGroups(run);
    FILE* f = fopen(out, "w");
    if (f == nullptr) {
        perror(out);
        return 1;
    }
    run.Write(f);
    return fclose(f) == 0 ? 0 : 1;
}
