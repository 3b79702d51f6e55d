// Reads a 32-bit value through a pointer one byte off its alignment, as code
// that cast a pointer into the packed record would. Built only with
// UndefinedBehaviorSanitizer, which must report "misaligned address" and stop.
#include <cstdint>
#include <cstdio>
#include <cstring>

int main() {
    alignas(4) unsigned char bytes[8];
    memset(bytes, 1, sizeof bytes);
    volatile uintptr_t at = reinterpret_cast<uintptr_t>(bytes) + 1;
    uint32_t value = *reinterpret_cast<const uint32_t*>(at);
    printf("read %u without a report\n", value);
    return 0;
}
