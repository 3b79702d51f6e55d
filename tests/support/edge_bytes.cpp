#include "edge_bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// kEdgeCapacity readable bytes, rounded up to whole pages, then one page
// that cannot be read. Mapped once, on first use, and kept for the process.
char* ReadableEnd() {
    static char* end = [] {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t readable = (kEdgeCapacity + page - 1) / page * page;
        void* p = mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error(std::string("mmap: ") + strerror(errno));
        char* base = static_cast<char*>(p);
        if (mprotect(base + readable, page, PROT_NONE) != 0)
            throw std::runtime_error(std::string("mprotect: ") + strerror(errno));
        return base + readable;
    }();
    return end;
}

}  // namespace

const char* AtPageEnd(const void* data, size_t n) {
    if (n > kEdgeCapacity) throw std::length_error("AtPageEnd: input larger than kEdgeCapacity");
    char* at = ReadableEnd() - n;
    if (n > 0) memcpy(at, data, n);
    return at;
}
