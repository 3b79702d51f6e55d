// The fuzzers' one check: a condition that does not hold names itself and
// its place on standard error and aborts, which libFuzzer reports as a
// crash and keeps the input for.
#ifndef STA_FUZZ_CHECK_H
#define STA_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

[[noreturn]] __attribute__((noinline)) inline void FuzzFail(const char* what, const char* file, int line) {
    fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    abort();
}

#define CHECK(c) ((c) ? (void)0 : FuzzFail(#c, __FILE__, __LINE__))

#endif  // STA_FUZZ_CHECK_H
