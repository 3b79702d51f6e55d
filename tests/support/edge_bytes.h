// Inputs for parsers that must not read past the bytes they are given.
//
// A copy in a std::string or a heap block leaves readable bytes after its
// end (the string's terminator, the allocation's slack), so a parser that
// reads one byte too far goes unnoticed, under AddressSanitizer too.
// AtPageEnd places an input so that it ends exactly where a page that cannot
// be read begins: the first byte read past its end stops the test with
// SIGSEGV, in every build.
#ifndef STA_TEST_EDGE_BYTES_H
#define STA_TEST_EDGE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kEdgeCapacity = 64 * 1024;   // the largest input AtPageEnd takes

// Copies the first n bytes of data so that they end at an unreadable page
// and returns where they start. One area serves the whole process: the copy
// stays valid until the next call, and calls are not meant for several
// threads at once.
const char* AtPageEnd(const void* data, size_t n);
inline const char* AtPageEnd(const std::string& s) { return AtPageEnd(s.data(), s.size()); }
inline const uint8_t* BytesAtPageEnd(const void* data, size_t n) {
    return reinterpret_cast<const uint8_t*>(AtPageEnd(data, n));
}

#endif  // STA_TEST_EDGE_BYTES_H
