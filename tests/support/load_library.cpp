// Loads the shared library named by its argument as an app's runtime does
// (dlopen, every symbol bound at once) and checks, printing what failed:
//  - it loads with the system's libraries only: the C++ runtime inside
//    it, liblog found by the loader's own search (it has no run path);
//  - its initialisers ran: g_fd is -1, no connection;
//  - its own calls of its exported functions are bound inside it: this
//    program exports a net_close of its own, first in the loader's lookup
//    order. The library's close native calls net_close and must reach the
//    library's (no connection, so PUSH_NO_CONNECTION), not this one.
#include <dlfcn.h>
#include <stdio.h>

#include "net_tcp.h"

namespace {
constexpr int kProgramsClose = 4242;
}

extern "C" __attribute__((visibility("default"))) int net_close() { return kProgramsClose; }

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    int* lib_fd = static_cast<int*>(dlsym(lib, "g_fd"));
    // The native ignores both of its arguments.
    auto native_close = reinterpret_cast<int (*)(void*, void*)>(
        dlsym(lib, "Java_com_zandrel_plorixcore_pushmessage_PMReciver_close"));
    if (lib_fd == nullptr || native_close == nullptr) {
        fprintf(stderr, "the library's g_fd or close native not found\n");
        return 1;
    }
    int failures = 0;
    if (*lib_fd != -1) {
        fprintf(stderr, "the library's g_fd is %d after loading, not -1\n", *lib_fd);
        failures++;
    }
    const int rc = native_close(nullptr, nullptr);
    if (rc != PUSH_NO_CONNECTION) {
        fprintf(stderr, "the close native returned %d%s\n", rc,
                rc == kProgramsClose ? ": it called this program's net_close, not the library's" : "");
        failures++;
    }
    dlclose(lib);
    if (failures == 0) printf("loaded %s: initialised, its own names bound inside it\n", argv[1]);
    return failures == 0 ? 0 : 1;
}
