/*
 * Maps the consecutive keys of a session block to names and collects their values from a decoded
 * packet. The key's distance from the base selects the entry, so table order must follow key
 * order.
 */
#include "session_measures.h"

namespace tools {

namespace {

const char* const kNames[SESSION_KEY_COUNT] = {
    "session id",     "sequence",         "join time ms", "play time ms", "pause time ms",  "rebuffer count",
    "rebuffer time ms", "seek count",     "seek time ms", "end state",    "error code",     "before first frame",
};

}  // namespace

// Leaves out the session id, so each entry lies one place earlier than in kNames.
const char* const kSessionColumns[SESSION_NUMBER_COUNT] = {
    "sequence",     "join_time_ms", "play_time_ms", "pause_time_ms", "rebuffer_count",    "rebuffer_time_ms",
    "seek_count",   "seek_time_ms", "end_state",    "error_code",    "before_first_frame",
};

const char* SessionKeyName(uint16_t key, uint16_t base) {
    // With base 3000, key 3002 has index 2, "join time ms".
    if (key < base || key - base >= SESSION_KEY_COUNT) return nullptr;
    return kNames[key - base];
}

const char* EndStateName(int32_t state) {
    switch (state) {
        case END_UNFINISHED: return "unfinished";
        case END_ENDED: return "ended";
        case END_ABANDONED: return "abandoned";
        case END_FAILED: return "failed";
        default: return nullptr;
    }
}

SessionMeasures MeasuresOf(const DecodedPacket& p, uint16_t base) {
    SessionMeasures m;
    if (!p.ok()) return m;
    for (size_t i = 0; i < p.items.size(); i++) {
        const PacketItem& it = p.items[i];
        // Only a key's first item counts, even if its value has the wrong kind.
        if (it.lookupIndex != i || it.key < base || it.key - base >= SESSION_KEY_COUNT) continue;
        unsigned k = it.key - base;
        if (k == SESSION_ID) {
            if (it.value.kind == ValueKind::Text) m.id = it.value.text;
        } else if (it.value.kind == ValueKind::Int) {
            m.numbers[k - SESSION_SEQUENCE] = it.value.number;
        }
    }
    return m;
}

bool Supersedes(const std::optional<int32_t>& next, const std::optional<int32_t>& kept) {
    // A missing number counts as 0, and equal numbers do not supersede.
    return next.value_or(0) > kept.value_or(0);
}

}  // namespace tools
