// Loads the shared library named by its argument as an app's runtime does
// (dlopen, every symbol bound at once) and checks, printing what failed:
//  - it loads with the system's libraries only: the C++ runtime inside
//    it, liblog found by the loader's own search (it has no run path);
//  - its initialisers ran: g_fd is -1, no connection;
//  - its own uses of its exported names are bound inside it: this program
//    exports a g_fd of its own, first in the loader's lookup order, holding
//    an open descriptor. net_close must close the library's (none, so
//    PUSH_NO_CONNECTION), not this one.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "net_tcp.h"

extern "C" __attribute__((visibility("default"))) int g_fd = -1;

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
    auto lib_close = reinterpret_cast<int (*)()>(dlsym(lib, "net_close"));
    if (lib_fd == nullptr || lib_close == nullptr || lib_fd == &g_fd) {
        fprintf(stderr, "the library's g_fd or net_close not found\n");
        return 1;
    }
    int failures = 0;
    if (*lib_fd != -1) {
        fprintf(stderr, "the library's g_fd is %d after loading, not -1\n", *lib_fd);
        failures++;
    }
    g_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int mine = g_fd;
    const int rc = lib_close();
    if (rc != PUSH_NO_CONNECTION || g_fd != mine || fcntl(mine, F_GETFD) < 0) {
        fprintf(stderr, "net_close returned %d and left this program's g_fd %d (was %d, %s): it used this "
                "program's g_fd, not its own\n", rc, g_fd, mine, fcntl(mine, F_GETFD) < 0 ? "closed" : "open");
        failures++;
    }
    dlclose(lib);
    if (failures == 0) printf("loaded %s: initialised, its own names bound inside it\n", argv[1]);
    return failures == 0 ? 0 : 1;
}
