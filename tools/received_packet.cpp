/*
 * Reads the system clock, which can be set back, as epoch microseconds.
 */
#include "received_packet.h"

#include <chrono>

namespace tools {

int64_t WallClockMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tools
