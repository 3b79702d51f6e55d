// The measures of a playback session, as an app's PlaybackSession writes
// them into its packet: a block of keys from a base (SESSION_KEY_BASE
// unless the app moved it), the session id as text and every other measure
// as a 4-byte integer. A measure with no value is absent from the packet,
// never 0. MeasuresOf reads them from a decoded packet; SessionKeyName
// names them for sta-dump's output and its database.
#ifndef STA_TOOLS_SESSION_MEASURES_H
#define STA_TOOLS_SESSION_MEASURES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "packet_decode.h"

namespace tools {

// Each measure's key is the base plus its offset.
enum SessionKey : uint16_t {
    SESSION_ID = 0,          // text: 32 lowercase hex digits
    SESSION_SEQUENCE = 1,    // 1 for the first packet, +1 for each later one; the highest is the latest
    SESSION_JOIN_TIME_MS = 2,
    SESSION_PLAY_TIME_MS = 3,
    SESSION_PAUSE_TIME_MS = 4,
    SESSION_REBUFFER_COUNT = 5,
    SESSION_REBUFFER_TIME_MS = 6,
    SESSION_SEEK_COUNT = 7,
    SESSION_SEEK_TIME_MS = 8,
    SESSION_END_STATE = 9,
    SESSION_ERROR_CODE = 10,
    SESSION_BEFORE_FIRST_FRAME = 11,   // 1: the failure or the exit came before the first frame
    SESSION_KEY_COUNT = 12,
};

// The highest base whose block still fits in a 16-bit key.
constexpr unsigned SESSION_KEY_BASE_MAX = 65535 - (SESSION_KEY_COUNT - 1);

// KEY_END_STATE's values.
constexpr int32_t END_UNFINISHED = 0;   // a snapshot: the session goes on
constexpr int32_t END_ENDED = 1;
constexpr int32_t END_ABANDONED = 2;    // finished without an end or a failure
constexpr int32_t END_FAILED = 3;

// "join time ms", ... for a key of the block at base; null for any other key.
const char* SessionKeyName(uint16_t key, uint16_t base);
// "unfinished", "ended", "abandoned", "failed"; null for another value.
const char* EndStateName(int32_t state);

// The integer measures, in SessionKey order from SESSION_SEQUENCE; each
// one's column in the database and its name.
constexpr size_t SESSION_NUMBER_COUNT = SESSION_KEY_COUNT - 1;
extern const char* const kSessionColumns[SESSION_NUMBER_COUNT];   // "sequence", "join_time_ms", ...

struct SessionMeasures {
    std::string id;   // empty: the packet has none, and is a session of its own
    // [k - SESSION_SEQUENCE] for SessionKey k; empty when absent.
    std::optional<int32_t> numbers[SESSION_NUMBER_COUNT];

    const std::optional<int32_t>& operator[](SessionKey k) const { return numbers[k - SESSION_SEQUENCE]; }
};

// The measures of a sound packet (of none for a malformed one): for each
// key of the block the item a lookup finds, taken when it has the measure's
// kind (text for the id, an integer for the rest).
SessionMeasures MeasuresOf(const DecodedPacket& p, uint16_t base);

// Whether a packet of a session with sequence `next` replaces the one kept
// with `kept`: only a higher one does (a copy delivered twice does not; a
// finished packet replaces its snapshot). An absent sequence counts as 0.
bool Supersedes(const std::optional<int32_t>& next, const std::optional<int32_t>& kept);

}  // namespace tools

#endif  // STA_TOOLS_SESSION_MEASURES_H
