// The allocation hook. Its malloc family goes in front of the C library's
// for every object of the process (the library under test and the JVM
// included) and forwards to glibc's own entry points, so memory taken here
// and given back anywhere else, or the other way round, stays consistent.
#include "alloc_hook.h"

#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

// Per thread, so that the peers' threads, the JVM's compiler and collector
// threads never show up in the counts of the thread being measured.
// Initial-exec TLS needs no allocation of its own.
__thread bool t_counting __attribute__((tls_model("initial-exec"))) = false;
__thread uint64_t t_allocs __attribute__((tls_model("initial-exec"))) = 0;

inline void Count() {
    if (t_counting) t_allocs++;
}

}  // namespace

extern "C" {

void sta_alloc_start() {
    t_allocs = 0;
    t_counting = true;
}

uint64_t sta_alloc_stop() {
    t_counting = false;
    return t_allocs;
}

void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
    Count();
    return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void free(void* p) { __libc_free(p); }

bool sta_alloc_hook_live() {
    // Called through a volatile pointer, so that the compiler cannot drop
    // the allocation as unused.
    void* (*volatile allocate)(size_t) = malloc;
    sta_alloc_start();
    void* p = allocate(16);
    uint64_t n = sta_alloc_stop();
    free(p);
    return n == 1;
}

}  // extern "C"
