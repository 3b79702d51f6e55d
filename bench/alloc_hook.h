// The bench's allocation hook: a malloc family that counts each call made
// by a thread while that thread has counting switched on, and forwards
// every call to the C library's allocator.
//
// Linked into a program, it counts that program's allocations; built into
// libsta_allocmeter.so and preloaded into a JVM (LD_PRELOAD), it counts
// the allocations made inside one native call, with the flag switched on
// just around that call from Java (alloc_jni.cpp). The hook sees every
// malloc, calloc, realloc and aligned allocation of the process, so
// operator new and the C library's own allocations too.
//
// An allocation is the runtime's when malloc's caller lies in the runtime's
// object: the JVM's copies of a string's text or of an array's elements,
// made while it lends them to a native. Everything else a native call
// allocates (through operator new, the C library, or malloc itself) is
// its own.
#ifndef STA_BENCH_ALLOC_HOOK_H
#define STA_BENCH_ALLOC_HOOK_H

#include <cstdint>

extern "C" {
// Switches counting on for the calling thread and sets its count to zero.
__attribute__((visibility("default"))) void sta_alloc_start();
// Switches counting off and returns the allocations counted since the start.
__attribute__((visibility("default"))) uint64_t sta_alloc_stop();
// Of the allocations counted since the start, those called directly from
// the runtime object named with sta_alloc_set_runtime.
__attribute__((visibility("default"))) uint64_t sta_alloc_runtime_count();
// Names the loaded object whose own calls of malloc are the runtime's (the
// first whose path contains name_part, "libjvm.so" for the JVM). False when
// no loaded object matches.
__attribute__((visibility("default"))) bool sta_alloc_set_runtime(const char* name_part);
// True when the hook is the process's malloc: an allocation made while
// counting is seen.
__attribute__((visibility("default"))) bool sta_alloc_hook_live();
}

#endif  // STA_BENCH_ALLOC_HOOK_H
