// The bench executable's malloc family. Defining these in the executable
// puts them in front of the C library's for every object in the process
// (the library under test included); each one counts the call on the
// calling thread and forwards to glibc's own entry points.
#include "alloc_count.h"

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

// Per thread, so that the loopback receivers' threads never show up in the
// counts of the thread being measured. Initial-exec TLS needs no allocation.
thread_local uint64_t t_allocs __attribute__((tls_model("initial-exec"))) = 0;

}  // namespace

uint64_t bench::AllocCount() { return t_allocs; }

extern "C" {

void* malloc(size_t size) {
    t_allocs++;
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    t_allocs++;
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
    t_allocs++;
    return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) {
    t_allocs++;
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

}  // extern "C"
