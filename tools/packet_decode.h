// Decoding and checking of report packets, as a report server reads them.
//
// DecodePacket(data, size) takes any byte string and returns what it could
// decode. It reads only data[0..size), keeps no pointer into it, does no
// I/O and has no state: it can be called on arbitrary bytes (a fuzzer
// does). The packet is checked in this order, and the first defect ends
// the decoding with one error:
//
//   header     at least 14 bytes
//   nMagic     STAT_MAGIC
//   nVersion   STAT_VERSION
//   nLen       equal to the bytes present, then 14 or at least 22
//   nDataLen   nLen - 22, at most STAT_DATA_LIMIT     (only when nLen > 14)
//   nReserved  zero
//   items      nItemCount items, each a 4-byte head and nSize >= 1 value
//              bytes, filling nDataLen exactly
//
// An error names the field, its offset in the packet, what was expected
// and what was found; everything decoded before it is kept in the result
// (the header fields once 14 bytes are there, the items walked so far).
//
// FramePacket finds where a packet ends in a byte stream (TCP), from the
// nLen field alone.
#ifndef STA_TOOLS_PACKET_DECODE_H
#define STA_TOOLS_PACKET_DECODE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct PacketError {
    std::string field;  // empty: no error
    size_t offset = 0;  // of the field within the packet
    std::string expected;
    std::string found;

    // "<field> at offset <offset>: expected <expected>, found <found>"
    std::string Message() const;
};

enum class ValueKind { Int, Time, Text, Hex };

// "int", "time", "text" or "hex": the kind's name in the tools' output
// and in the packet database.
const char* KindName(ValueKind k);

struct ItemValue {
    ValueKind kind = ValueKind::Hex;
    int32_t number = 0;    // Int: the value
    int32_t seconds = 0;   // Time: seconds since 1970 (UTC)
    int32_t micros = 0;    // Time: microseconds within the second
    std::string text;      // Int and Time: formatted; Text: the bytes; Hex: hex digits
};

struct PacketItem {
    size_t offset = 0;  // of the item's head within the packet
    uint16_t key = 0;
    uint16_t size = 0;
    const char* name = nullptr;  // a time stamp's or a session measure's name, else null
    ItemValue value;
    bool repeated = false;       // another item has the same key
    size_t lookupIndex = 0;      // index of the first item with this key
};

struct DecodedPacket {
    size_t size = 0;  // bytes given

    bool hasHeader = false;  // the 14 header bytes were present
    uint32_t nLen = 0;
    uint32_t nMagic = 0;
    uint16_t nCmd = 0;
    uint16_t nSeq = 0;
    uint16_t nVersion = 0;

    bool hasBody = false;  // nLen > 14 and the body prefix was decoded
    uint16_t nDataLen = 0;
    uint8_t nReserved[4] = {0, 0, 0, 0};
    uint16_t nItemCount = 0;

    std::vector<PacketItem> items;
    PacketError error;

    bool ok() const { return error.field.empty(); }
};

// The first key of the block of a playback session's measures
// (session_measures.h), unless the app moved it.
constexpr uint16_t SESSION_KEY_BASE = 3000;

// An item's name is its time stamp's name for a time-stamp key, else its
// measure's name for a key of the session block at sessionBase.
DecodedPacket DecodePacket(const uint8_t* data, size_t size, uint16_t sessionBase = SESSION_KEY_BASE);

// How an item's value is shown: an integer when it has 4 bytes; a time
// stamp when it has 8 bytes under a time-stamp key and its microseconds
// lie in 0..999999; text when it is printable UTF-8; hex otherwise.
ItemValue DescribeValue(uint16_t key, const uint8_t* value, size_t size);

// The name of a time-stamp key ("start", "buffering end", ...), or null.
const char* TimeKeyName(uint16_t key);

// ---- the session's time line ------------------------------------------------
//
// A sound packet's named time stamps (the first time-stamp item of each
// time-stamp key), in time order, as offsets from the earliest; and the
// durations of the pairs that belong together:
//
//   time to play     start           to play
//   response time    request         to response
//   last buffering   buffering start to buffering end
//   last drag        drag start      to drag end
//   played           play            to play end
//
// The record keeps only the last time stamp of each kind, so a pair's end
// can lie before its start (a buffering that began again and has not
// ended): such a pair is EndBeforeStart, never a negative duration. A pair
// with only one of its events is NoEnd or NoStart; one with neither is left
// out.

struct TimelineEvent {
    uint16_t key = 0;
    const char* name = nullptr;
    int64_t micros = 0;  // since 1970-01-01 00:00:00 UTC
    int64_t offset = 0;  // microseconds after the earliest event
    std::string time;    // as the item shows it: "2024-05-01 12:00:00.000123 UTC"
};

enum class DurationStatus { Measured, EndBeforeStart, NoStart, NoEnd };

struct DurationPair {
    const char* name;  // "time to play"
    uint16_t from;     // key of the start event
    uint16_t to;       // key of the end event
};

// The five pairs, in the order above.
constexpr size_t kDurationPairCount = 5;
extern const DurationPair kDurationPairs[kDurationPairCount];

struct SessionDuration {
    const DurationPair* pair = nullptr;
    DurationStatus status = DurationStatus::Measured;
    int64_t micros = 0;  // Measured: end minus start, 0 or more
};

struct Timeline {
    std::vector<TimelineEvent> events;        // time order (item order among equal times)
    std::vector<SessionDuration> durations;   // in pair order; pairs with an event only
    bool empty() const { return events.empty(); }
};

// The time line of a sound packet; empty for a malformed one or one
// without named time stamps.
Timeline MakeTimeline(const DecodedPacket& p);

// What a set of measured durations (in microseconds) comes to: the median
// and the 90th percentile by the nearest-rank rule (the value at rank
// ceil(p/100 * count) of the sorted values, so the lower of the two middle
// values for an even count), and the maximum. All 0 for no values.
struct DurationStats {
    size_t count = 0;
    int64_t median = 0;
    int64_t p90 = 0;
    int64_t max = 0;
};
DurationStats Summarize(std::vector<int64_t> micros);

// Microseconds as seconds with millisecond precision, rounded to the
// nearest millisecond: 1234567 gives "1.235".
std::string SecondsText(int64_t micros);

enum class FrameStatus { NeedMore, Complete, Invalid };

// For the first packet of a stream of `size` bytes: Complete with *length
// set to its nLen once all nLen bytes are there, NeedMore before, or
// Invalid (with *error) as soon as nLen shows that it cannot be a packet's
// length (below 14 or above STAT_MAX_PACKET); such a stream cannot be
// framed any further.
FrameStatus FramePacket(const uint8_t* data, size_t size, uint32_t* length, PacketError* error);

}  // namespace tools

#endif  // STA_TOOLS_PACKET_DECODE_H
