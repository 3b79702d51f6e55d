// The allocation hook. Its malloc family goes in front of the C library's
// for every object of the process (the library under test and the JVM
// included) and forwards to glibc's own entry points, so memory taken here
// and given back anywhere else, or the other way round, stays consistent.
#include "alloc_hook.h"

#include <link.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
__thread uint64_t t_runtime __attribute__((tls_model("initial-exec"))) = 0;

// The runtime object's loaded segments span [g_runtime_lo, g_runtime_hi).
uintptr_t g_runtime_lo = 0, g_runtime_hi = 0;

// caller: the return address of the malloc family's entry point.
inline void Count(void* caller) {
    if (!t_counting) return;
    t_allocs++;
    uintptr_t at = reinterpret_cast<uintptr_t>(caller);
    if (at >= g_runtime_lo && at < g_runtime_hi) t_runtime++;
}

int FindRuntime(dl_phdr_info* info, size_t, void* name_part) {
    if (info->dlpi_name == nullptr || strstr(info->dlpi_name, static_cast<const char*>(name_part)) == nullptr)
        return 0;
    uintptr_t lo = UINTPTR_MAX, hi = 0;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        if (start < lo) lo = start;
        if (start + ph.p_memsz > hi) hi = start + ph.p_memsz;
    }
    g_runtime_lo = lo;
    g_runtime_hi = hi;
    return 1;
}

}  // namespace

extern "C" {

void sta_alloc_start() {
    t_allocs = 0;
    t_runtime = 0;
    t_counting = true;
}

uint64_t sta_alloc_stop() {
    t_counting = false;
    return t_allocs;
}

uint64_t sta_alloc_runtime_count() { return t_runtime; }

bool sta_alloc_set_runtime(const char* name_part) {
    return dl_iterate_phdr(FindRuntime, const_cast<char*>(name_part)) == 1;
}

void* malloc(size_t size) {
    Count(__builtin_return_address(0));
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    Count(__builtin_return_address(0));
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
    Count(__builtin_return_address(0));
    return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) {
    Count(__builtin_return_address(0));
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    Count(__builtin_return_address(0));
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    Count(__builtin_return_address(0));
    void* p = __libc_memalign(alignment, size);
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
