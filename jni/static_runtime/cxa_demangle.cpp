// The C++ runtime's demangler, in a small form, for the library linked with
// a static C++ runtime (c++_static): defined here, it keeps libc++abi's own
// (about 140 KB of code, tables and relocations: 232 KB stripped with it,
// 90 KB without, x86-64) out of the library. That runtime calls it in one
// place only: its default terminate handler names the type of an uncaught
// exception, "terminating with uncaught exception of type std::bad_alloc: ...".
//
// It reads the type names the library's code can throw, those of classes
// outside templates: "St9bad_alloc" (std::bad_alloc), "NSt3__112system_errorE"
// (std::__1::system_error), "9LocalType". Any other name is refused with
// status -2 (not a name it reads), and the terminate handler then prints
// the name as it is mangled.
//
// Linked into the shared library only, not into the static library that
// the tests' programs take: in a program it stands in for the program's
// C++ runtime's demangler for every caller (cxa_demangle_test is linked
// with it for that).
#include <cxxabi.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr int kDemangleOk = 0;
constexpr int kDemangleNoMemory = -1;
constexpr int kDemangleNotRead = -2;
constexpr int kDemangleBadArgument = -3;

// Writes the demangled form of a class's type name to out (when not null)
// and returns its length without the terminator, or -1 for a name it does
// not read. It allocates nothing: it also runs in the terminate handler
// of a failed allocation.
long ReadTypeName(const char* p, char* out) {
    long written = 0;
    auto put = [&](const char* s, size_t n) {
        if (out) memcpy(out + written, s, n);
        written += static_cast<long>(n);
    };
    bool nested = *p == 'N';
    if (nested) p++;
    bool in_std = p[0] == 'S' && p[1] == 't';
    if (in_std) {
        put("std", 3);
        p += 2;
    }
    do {
        // <source-name>: the length in decimal, then that many characters.
        if (*p < '1' || *p > '9') return -1;
        size_t len = 0;
        while (*p >= '0' && *p <= '9' && len <= 4096) len = len * 10 + static_cast<size_t>(*p++ - '0');
        if (len > 4096 || strnlen(p, len) < len) return -1;
        if (len >= 10 && strncmp(p, "_GLOBAL__N", 10) == 0) return -1;  // an anonymous namespace, not a name
        if (written > 0) put("::", 2);
        put(p, len);
        p += len;
    } while (nested && *p != 'E');
    if (nested) p++;
    return *p == '\0' ? written : -1;
}

}  // namespace

// The Itanium C++ ABI's contract: the result is malloc'ed (output_buffer,
// of *length bytes, is used or reallocated when given), *length set to the
// buffer's size, *status 0, or -1 no memory, -2 a name it does not read,
// -3 a bad argument; null on failure.
char* abi::__cxa_demangle(const char* mangled, char* output_buffer, size_t* length, int* status) {
    int ignored;
    int* result = status ? status : &ignored;
    if (mangled == nullptr || (output_buffer != nullptr && length == nullptr)) {
        *result = kDemangleBadArgument;
        return nullptr;
    }
    long n = ReadTypeName(mangled, nullptr);
    if (n < 0) {
        *result = kDemangleNotRead;
        return nullptr;
    }
    size_t size = static_cast<size_t>(n) + 1;
    char* out = output_buffer;
    if (out == nullptr || *length < size) {
        out = static_cast<char*>(realloc(output_buffer, size));
        if (out == nullptr) {
            *result = kDemangleNoMemory;
            return nullptr;
        }
        if (length) *length = size;
    }
    ReadTypeName(mangled, out);
    out[n] = '\0';
    *result = kDemangleOk;
    return out;
}
