// sta-dump's packet decoder on arbitrary bytes, as it reads files and
// datagrams.
//
// Whatever the bytes, the decoder must not read past them, and what it
// reports must agree with them: the header fields are the bytes at their
// offsets, a packet it accepts is framed whole by FramePacket, its items
// re-encode to exactly the body, and loaded into the statistic record it
// is found by the record's own lookup where the decoder says (the first
// item of each key) and gives back the same packet.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_check.h"
#include "iosreport.h"
#include "packet_decode.h"

namespace {

// Byte order read byte by byte here, apart from the decoder's readers and
// from the tests' own on purpose: an oracle that shared the code it checks
// would share its faults.
uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// An accepted packet as the record holds it: the header back in host order.
void CheckAgainstRecord(const uint8_t* data, size_t size, const tools::DecodedPacket& d) {
    CStatistic& s = m_Statistic;
    s.Clear();
    uint8_t image[STAT_RECORD_SIZE] = {};
    memcpy(image, data, size);
    memcpy(&s, image, STAT_RECORD_SIZE);
    s.m_Header.NTOHL1();
    CHECK(s.IsValid());
    for (const tools::PacketItem& item : d.items) {
        const tools::PacketItem& first = d.items[item.lookupIndex];
        CHECK(first.key == item.key);
        CHECK(s.FindType(item.key) == s.szData + (first.offset - STAT_BODY_OFFSET));
        CHECK(s.IsSetStatistic(item.key) == 1);
    }
    static uint8_t packet[STAT_RECORD_SIZE];
    CHECK(s.CopyPacket(packet) == size);
    CHECK(memcmp(packet, data, size) == 0);
    s.Clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tools::DecodedPacket d = tools::DecodePacket(data, size);
    CHECK(d.size == size);
    CHECK(d.hasHeader == (size >= STAT_HEADER_SIZE));
    if (d.hasHeader) {
        CHECK(d.nLen == Be32(data));
        CHECK(d.nMagic == Be32(data + 4));
        CHECK(d.nCmd == Be16(data + 8));
        CHECK(d.nSeq == Le16(data + 10));
        CHECK(d.nVersion == Be16(data + 12));
    }
    if (d.hasBody) {
        CHECK(size >= STAT_BODY_OFFSET);
        CHECK(d.nDataLen == Le16(data + 14));
        CHECK(memcmp(d.nReserved, data + 16, 4) == 0);
        CHECK(d.nItemCount == Le16(data + 20));
    }
    // Items decoded before an error lie within the bytes, back to back.
    size_t at = STAT_BODY_OFFSET;
    for (const tools::PacketItem& item : d.items) {
        CHECK(item.offset == at);
        CHECK(item.size >= 1);
        CHECK(item.offset + STAT_ITEM_HEAD + item.size <= size);
        CHECK(item.key == Le16(data + at));
        CHECK(item.size == Le16(data + at + 2));
        if (item.value.kind == tools::ValueKind::Text)
            CHECK(item.value.text.size() == item.size &&
                  memcmp(item.value.text.data(), data + at + STAT_ITEM_HEAD, item.size) == 0);
        at += STAT_ITEM_HEAD + item.size;
    }

    uint32_t length = 0;
    tools::PacketError frameError;
    tools::FrameStatus frame = tools::FramePacket(data, size, &length, &frameError);
    if (frame == tools::FrameStatus::Complete) {
        CHECK(length >= STAT_HEADER_SIZE && length <= STAT_MAX_PACKET && length <= size);
    }
    if (!d.ok()) return 0;

    // Accepted: the whole input is one packet, framed as such.
    CHECK(d.nLen == size);
    CHECK(frame == tools::FrameStatus::Complete && length == size);
    if (size == STAT_HEADER_SIZE) {
        CHECK(d.items.empty() && !d.hasBody);
    } else {
        CHECK(d.hasBody);
        CHECK(d.items.size() == d.nItemCount);
        CHECK(at == size);
        CHECK(d.nDataLen == size - STAT_BODY_OFFSET && d.nDataLen <= STAT_DATA_LIMIT);
    }
    CheckAgainstRecord(data, size, d);
    return 0;
}
