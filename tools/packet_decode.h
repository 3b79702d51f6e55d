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
    const char* name = nullptr;  // the time stamp's name for a time-stamp key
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

DecodedPacket DecodePacket(const uint8_t* data, size_t size);

// How an item's value is shown: an integer when it has 4 bytes; a time
// stamp when it has 8 bytes under a time-stamp key and its microseconds
// lie in 0..999999; text when it is printable UTF-8; hex otherwise.
ItemValue DescribeValue(uint16_t key, const uint8_t* value, size_t size);

// The name of a time-stamp key ("start", "buffering end", ...), or null.
const char* TimeKeyName(uint16_t key);

enum class FrameStatus { NeedMore, Complete, Invalid };

// For the first packet of a stream of `size` bytes: Complete with *length
// set to its nLen once all nLen bytes are there, NeedMore before, or
// Invalid (with *error) as soon as nLen shows that it cannot be a packet's
// length (below 14 or above STAT_MAX_PACKET); such a stream cannot be
// framed any further.
FrameStatus FramePacket(const uint8_t* data, size_t size, uint32_t* length, PacketError* error);

}  // namespace tools

#endif  // STA_TOOLS_PACKET_DECODE_H
