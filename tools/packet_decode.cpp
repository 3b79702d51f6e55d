/*
 * Turns the raw bytes of a report packet into a checked, described structure and derives session
 * timings from it. DecodePacket reads the header and the body prefix, then WalkItems splits the
 * rest into items and has DescribeValue interpret each value; MarkRepeatedKeys links duplicates at
 * the end. The first defect fills the result's error and stops the decoding, and MakeTimeline
 * yields events only for a result without one. Summarize condenses durations that the caller has
 * gathered. For a byte stream, FramePacket comes first and tells how many bytes make up the packet
 * to decode.
 */
#include "packet_decode.h"
#include "session_measures.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <ctime>

#include "bytes_text.h"
#include "iosreport.h"

namespace tools {

namespace {

// Wire offsets of the header and body-prefix fields: the record's own
// layout, which is the packet's.
constexpr size_t OFF_LEN = offsetof(tagHEADER, nLen);
constexpr size_t OFF_MAGIC = offsetof(tagHEADER, nMagic);
constexpr size_t OFF_CMD = offsetof(tagHEADER, nCmd);
constexpr size_t OFF_SEQ = offsetof(tagHEADER, nSeq);
constexpr size_t OFF_VERSION = offsetof(tagHEADER, nVersion);
// These offsets count from the start of the packet, header included, so they are added to data
// directly.
constexpr size_t OFF_DATA_LEN = offsetof(CStatistic, nDataLen);
constexpr size_t OFF_RESERVED = offsetof(CStatistic, nReserved);
constexpr size_t OFF_ITEM_COUNT = offsetof(CStatistic, nItemCount);
constexpr size_t ITEM_SIZE_FIELD = 2;  // nSize within an item's head

constexpr size_t INT_VALUE_SIZE = 4;
constexpr size_t TIME_VALUE_SIZE = 8;
constexpr int32_t MICROS_PER_SECOND = 1000000;

// nLen, nMagic, nCmd and nVersion travel big-endian; nSeq and the body
// little-endian.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
// The bytes are widened before shifting: as a plain int, a first byte of 0x80 or more shifted by
// 24 would not fit.
uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Assembled unsigned and converted last, so ff ff ff ff comes out as -1.
int32_t Le32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

std::string Num(size_t v) { return std::to_string(v); }

std::string Hex32(uint32_t v) {
    // Room for "0x", eight digits and the terminating zero.
    char buf[11];
    snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

PacketError Error(std::string field, size_t offset, std::string expected, std::string found) {
    return PacketError{std::move(field), offset, std::move(expected), std::move(found)};
}

// An empty part names the item as a whole: "item 3" as against "item 3 nSize".
std::string ItemField(size_t index, const char* part) {
    return "item " + Num(index) + (part[0] ? " " : "") + part;
}

// "2024-05-01 12:00:00.000123 UTC"
std::string FormatTime(int32_t seconds, int32_t micros) {
    time_t t = seconds;
    struct tm tm;
    // The empty string tells DescribeValue that the time cannot be shown.
    if (gmtime_r(&t, &tm) == nullptr) return "";
    char buf[48];
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06d UTC", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(micros));
    return buf;
}

// Walks nItemCount items through data[begin, end). Stops at the first
// malformed item.
void WalkItems(const uint8_t* data, size_t begin, size_t end, uint16_t sessionBase, DecodedPacket& out) {
    // pos never passes end, because each size is checked against the bytes left before pos moves;
    // the subtraction below therefore cannot wrap.
    size_t pos = begin;
    for (size_t i = 0; i < out.nItemCount; i++) {
        size_t left = end - pos;
        // The bytes ran out exactly between two items, so the count is blamed and not an item:
        // nItemCount 3 with two items present reports "at most 2", found 3.
        if (left == 0) {
            out.error = Error("nItemCount", OFF_ITEM_COUNT, "at most " + Num(i) + " (the items in nDataLen)",
                              Num(out.nItemCount));
            return;
        }
        if (left < STAT_ITEM_HEAD) {
            out.error = Error(ItemField(i, ""), pos, "a " + Num(STAT_ITEM_HEAD) + "-byte head",
                              Num(left) + (left == 1 ? " byte" : " bytes"));
            return;
        }
        PacketItem item;
        item.offset = pos;
        item.key = Le16(data + pos);
        item.size = Le16(data + pos + ITEM_SIZE_FIELD);
        // Cannot wrap after the head check above. With 10 bytes left and a 4-byte head the room is
        // 6, so a size of 7 is refused.
        size_t room = left - STAT_ITEM_HEAD;
        if (item.size == 0) {
            out.error = Error(ItemField(i, "nSize"), pos + ITEM_SIZE_FIELD, "at least 1", "0");
            return;
        }
        if (item.size > room) {
            out.error = Error(ItemField(i, "nSize"), pos + ITEM_SIZE_FIELD,
                              "at most " + Num(room) + " (bytes left in nDataLen)", Num(item.size));
            return;
        }
        item.name = TimeKeyName(item.key);
        if (!item.name) item.name = SessionKeyName(item.key, sessionBase);
        item.value = DescribeValue(item.key, data + pos + STAT_ITEM_HEAD, item.size);
        // Starts as the item's own index; MarkRepeatedKeys redirects it for later duplicates.
        item.lookupIndex = out.items.size();
        out.items.push_back(std::move(item));
        // item has been moved from, so the size is taken from the stored element.
        pos += STAT_ITEM_HEAD + out.items.back().size;
    }
    // Also catches a count of 0 with item bytes present.
    if (pos != end) {
        size_t n = out.nItemCount;
        out.error = Error("trailing bytes", pos,
                          "none after " + Num(n) + (n == 1 ? " item" : " items") + " (nItemCount)", Num(end - pos));
    }
}

// Marks every item whose key occurs more than once; lookups find the first.
void MarkRepeatedKeys(std::vector<PacketItem>& items) {
    for (size_t i = 0; i < items.size(); i++) {
        // Scanning from the front and stopping at the first match makes j the key's first item,
        // whose lookupIndex is still its own. Keys 5, 7, 5, 5 get the lookup indexes 0, 1, 0, 0.
        for (size_t j = 0; j < i; j++) {
            if (items[j].key == items[i].key) {
                items[i].repeated = items[j].repeated = true;
                items[i].lookupIndex = items[j].lookupIndex;
                break;
            }
        }
    }
}

}  // namespace

std::string PacketError::Message() const {
    return field + " at offset " + Num(offset) + ": expected " + expected + ", found " + found;
}

const char* KindName(ValueKind k) {
    switch (k) {
        case ValueKind::Int: return "int";
        case ValueKind::Time: return "time";
        case ValueKind::Text: return "text";
        case ValueKind::Hex: return "hex";
    }
    // Reached only by a value outside the enumerators.
    return "hex";
}

const char* TimeKeyName(uint16_t key) {
    switch (key) {
        case REPORT_TYPE_START: return "start";
        case REPORT_TYPE_ACTIVE: return "active";
        case REPORT_TYPE_PLAY: return "play";
        case REPORT_TYPE_LOADING: return "loading";
        case REPORT_TYPE_REQUEST: return "request";
        case REPORT_TYPE_RESPONSE: return "response";
        case REPORT_TYPE_BUFFERING_START: return "buffering start";
        case REPORT_TYPE_BUFFERING_END: return "buffering end";
        case REPORT_TYPE_DRAG_START: return "drag start";
        case REPORT_TYPE_DRAG_END: return "drag end";
        case REPORT_TYPE_PLAY_END: return "play end";
        default: return nullptr;
    }
}

ItemValue DescribeValue(uint16_t key, const uint8_t* value, size_t size) {
    ItemValue v;
    // The size decides before the content is looked at, so the four letters "abcd" are shown as
    // the integer 1684234849.
    if (size == INT_VALUE_SIZE) {
        v.kind = ValueKind::Int;
        v.number = Le32(value);
        v.text = std::to_string(v.number);
        return v;
    }
    // Seconds come first, then microseconds. If the microseconds are out of range or the time
    // cannot be formatted, the value falls through and is shown as text or hex; kind and text are
    // then overwritten.
    if (size == TIME_VALUE_SIZE && TimeKeyName(key) != nullptr) {
        int32_t micros = Le32(value + 4);
        if (micros >= 0 && micros < MICROS_PER_SECOND) {
            v.kind = ValueKind::Time;
            v.seconds = Le32(value);
            v.micros = micros;
            v.text = FormatTime(v.seconds, v.micros);
            if (!v.text.empty()) return v;
        }
    }
    if (IsPrintableUtf8(value, size)) {
        v.kind = ValueKind::Text;
        v.text.assign(reinterpret_cast<const char*>(value), size);
    } else {
        v.kind = ValueKind::Hex;
        v.text = Hex(value, size);
    }
    return v;
}

DecodedPacket DecodePacket(const uint8_t* data, size_t size, uint16_t sessionBase) {
    DecodedPacket out;
    out.size = size;
    // Makes the fixed-offset header reads below stay within data.
    if (size < STAT_HEADER_SIZE) {
        out.error = Error("header", 0, Num(STAT_HEADER_SIZE) + " bytes", Num(size));
        return out;
    }
    out.hasHeader = true;
    out.nLen = Be32(data + OFF_LEN);
    out.nMagic = Be32(data + OFF_MAGIC);
    out.nCmd = Be16(data + OFF_CMD);
    out.nSeq = Le16(data + OFF_SEQ);
    out.nVersion = Be16(data + OFF_VERSION);

    if (out.nMagic != STAT_MAGIC) {
        out.error = Error("nMagic", OFF_MAGIC, Hex32(STAT_MAGIC), Hex32(out.nMagic));
        return out;
    }
    if (out.nVersion != STAT_VERSION) {
        out.error = Error("nVersion", OFF_VERSION, Num(STAT_VERSION), Num(out.nVersion));
        return out;
    }
    // Once this holds, size and nLen are interchangeable, and the checks below use either.
    if (out.nLen != size) {
        out.error = Error("nLen", OFF_LEN, Num(size) + " (the bytes present)", Num(out.nLen));
        return out;
    }
    // A packet of the header alone is sound: no error, and hasBody stays false.
    if (out.nLen == STAT_HEADER_SIZE) return out;
    if (out.nLen < STAT_BODY_OFFSET) {
        out.error = Error("nLen", OFF_LEN, Num(STAT_HEADER_SIZE) + " or at least " + Num(STAT_BODY_OFFSET),
                          Num(out.nLen));
        return out;
    }

    // size is at least STAT_BODY_OFFSET from here on, so the prefix can be read and the
    // subtraction below cannot wrap.
    out.hasBody = true;
    out.nDataLen = Le16(data + OFF_DATA_LEN);
    for (size_t i = 0; i < sizeof out.nReserved; i++) out.nReserved[i] = data[OFF_RESERVED + i];
    out.nItemCount = Le16(data + OFF_ITEM_COUNT);

    // A 30-byte packet with a 22-byte offset must state an nDataLen of 8.
    size_t bodyBytes = size - STAT_BODY_OFFSET;
    if (out.nDataLen != bodyBytes) {
        out.error = Error("nDataLen", OFF_DATA_LEN, Num(bodyBytes) + " (nLen - " + Num(STAT_BODY_OFFSET) + ")",
                          Num(out.nDataLen));
        return out;
    }
    if (out.nDataLen > STAT_DATA_LIMIT) {
        out.error = Error("nDataLen", OFF_DATA_LEN, "at most " + Num(STAT_DATA_LIMIT), Num(out.nDataLen));
        return out;
    }
    for (uint8_t b : out.nReserved) {
        if (b != 0) {
            out.error = Error("nReserved", OFF_RESERVED, "00000000", Hex(out.nReserved, sizeof out.nReserved));
            return out;
        }
    }
    WalkItems(data, STAT_BODY_OFFSET, size, sessionBase, out);
    // Runs after a failed walk too, so the items kept beside an error are linked as well.
    MarkRepeatedKeys(out.items);
    return out;
}

const DurationPair kDurationPairs[kDurationPairCount] = {
    {"time to play", REPORT_TYPE_START, REPORT_TYPE_PLAY},
    {"response time", REPORT_TYPE_REQUEST, REPORT_TYPE_RESPONSE},
    {"last buffering", REPORT_TYPE_BUFFERING_START, REPORT_TYPE_BUFFERING_END},
    {"last drag", REPORT_TYPE_DRAG_START, REPORT_TYPE_DRAG_END},
    {"played", REPORT_TYPE_PLAY, REPORT_TYPE_PLAY_END},
};

Timeline MakeTimeline(const DecodedPacket& p) {
    Timeline t;
    if (!p.ok()) return t;
    for (const PacketItem& it : p.items) {
        // DescribeValue gives this kind only under a time-stamp key, so the events below have a
        // name.
        if (it.value.kind != ValueKind::Time) continue;
        bool seen = false;
        // Only items that got past the kind test count as seen: a first item with an unusable
        // value does not hide a later valid one.
        for (const TimelineEvent& e : t.events) seen = seen || e.key == it.key;
        if (seen) continue;
        TimelineEvent e;
        e.key = it.key;
        e.name = it.name;
        // Widened before multiplying, since present-day seconds times a million do not fit 32
        // bits. 1 s and 123 µs give 1000123.
        e.micros = static_cast<int64_t>(it.value.seconds) * MICROS_PER_SECOND + it.value.micros;
        e.time = it.value.text;
        t.events.push_back(e);
    }
    // The front() below needs at least one event.
    if (t.events.empty()) return t;
    std::stable_sort(t.events.begin(), t.events.end(),
                     [](const TimelineEvent& a, const TimelineEvent& b) { return a.micros < b.micros; });
    for (TimelineEvent& e : t.events) e.offset = e.micros - t.events.front().micros;

    // Each key occurs once in events by now, so the first match is the only one.
    auto find = [&t](uint16_t key) -> const TimelineEvent* {
        for (const TimelineEvent& e : t.events) {
            if (e.key == key) return &e;
        }
        return nullptr;
    };
    for (const DurationPair& pair : kDurationPairs) {
        const TimelineEvent* from = find(pair.from);
        const TimelineEvent* to = find(pair.to);
        if (from == nullptr && to == nullptr) continue;
        SessionDuration d;
        // Points into the static table, so it stays valid when the Timeline is copied or moved.
        d.pair = &pair;
        if (from == nullptr) {
            d.status = DurationStatus::NoStart;
        } else if (to == nullptr) {
            d.status = DurationStatus::NoEnd;
        } else if (to->micros < from->micros) {
            d.status = DurationStatus::EndBeforeStart;
        } else {
            // Not negative, since the branch above took the reversed pairs. A start at 10.0 s and
            // a play at 12.5 s give 2500000.
            d.micros = to->micros - from->micros;
        }
        t.durations.push_back(d);
    }
    return t;
}

// Takes its own copy, which it sorts without disturbing the caller's values.
DurationStats Summarize(std::vector<int64_t> micros) {
    DurationStats s;
    s.count = micros.size();
    if (micros.empty()) return s;
    std::sort(micros.begin(), micros.end());
    // Rank ceil(percent * count / 100), 1-based.
    auto rank = [&micros](size_t percent) { return micros[(percent * micros.size() + 99) / 100 - 1]; };
    s.median = rank(50);
    s.p90 = rank(90);
    s.max = micros.back();
    return s;
}

std::string SecondsText(int64_t micros) {
    bool negative = micros < 0;
    // Negated as unsigned, because the lowest int64_t has no positive counterpart.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(micros) : static_cast<uint64_t>(micros);
    // Rounding the magnitude sends halves away from zero: 1500 gives "0.002" and -1500 gives
    // "-0.002".
    uint64_t ms = (magnitude + 500) / 1000;
    char buf[32];
    snprintf(buf, sizeof buf, "%s%llu.%03llu", negative ? "-" : "", static_cast<unsigned long long>(ms / 1000),
             static_cast<unsigned long long>(ms % 1000));
    return buf;
}

FrameStatus FramePacket(const uint8_t* data, size_t size, uint32_t* length, PacketError* error) {
    if (size < sizeof(uint32_t)) return FrameStatus::NeedMore;
    uint32_t n = Be32(data + OFF_LEN);
    // Judged before the rest has arrived, so a caller is not left waiting for a length that no
    // packet can have.
    if (n < STAT_HEADER_SIZE || n > STAT_MAX_PACKET) {
        *error = Error("nLen", OFF_LEN, Num(STAT_HEADER_SIZE) + " to " + Num(STAT_MAX_PACKET), Num(n));
        return FrameStatus::Invalid;
    }
    // Surplus bytes belong to what follows: with nLen 30 and 45 bytes present, *length is 30 and
    // 15 remain.
    if (size < n) return FrameStatus::NeedMore;
    *length = n;
    return FrameStatus::Complete;
}

}  // namespace tools
