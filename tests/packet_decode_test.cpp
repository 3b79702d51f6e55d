// Decoding of report packets: what the library produces decodes whole and
// shows each value as its kind; every defect gets its own precise error;
// no input makes the decoder read outside it. Each input is handed over at
// the end of readable memory (AtPageEnd), so a read past it stops the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "edge_bytes.h"
#include "iosreport.h"
#include "packet_decode.h"
#include "report_record.h"

using namespace tools;

namespace {

int StoreText(unsigned short key, const std::string& text) { return StoreBytes(key, Text(text)); }

// Byte order written out here, apart from the library's and the fuzzers'
// on purpose: an oracle that shared the code it checks would share its
// faults.
Bytes Le32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
            static_cast<uint8_t>(u >> 24)};
}

Bytes TimeValue(int32_t seconds, int32_t micros) {
    Bytes b = Le32(seconds);
    Bytes m = Le32(micros);
    b.insert(b.end(), m.begin(), m.end());
    return b;
}

void SetBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void SetLe16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

DecodedPacket Decode(const Bytes& b) { return DecodePacket(BytesAtPageEnd(b.data(), b.size()), b.size()); }

}  // namespace

TEST(PacketDecode, LibraryPacketDecodesWhole) {
    m_Statistic.Clear();
    m_Statistic.SetCmd(77);
    ASSERT_EQ(STAT_OK, m_Statistic.SetStatistic_int(100, -5));
    ASSERT_EQ(STAT_OK, StoreText(300, "播放"));
    ASSERT_EQ(STAT_OK, StoreBytes(301, {0x00, 0xFF, 0x10}));
    ASSERT_EQ(STAT_OK, StoreText(100, "hello"));  // longer: appended behind the integer
    Bytes packet = CurrentPacket();

    DecodedPacket p = Decode(packet);
    ASSERT_TRUE(p.ok()) << p.error.Message();
    EXPECT_EQ(packet.size(), p.nLen);
    EXPECT_EQ(STAT_MAGIC, p.nMagic);
    EXPECT_EQ(77, p.nCmd);
    EXPECT_EQ(m_Statistic.m_Header.nSeq, p.nSeq);
    EXPECT_EQ(STAT_VERSION, p.nVersion);
    ASSERT_TRUE(p.hasBody);
    EXPECT_EQ(packet.size() - STAT_BODY_OFFSET, p.nDataLen);
    EXPECT_EQ(4, p.nItemCount);

    struct Expected {
        size_t offset;
        uint16_t key;
        uint16_t size;
        ValueKind kind;
        std::string text;
        bool repeated;
    };
    const std::vector<Expected> expected = {
        {22, 100, 4, ValueKind::Int, "-5", true},
        {30, 300, 6, ValueKind::Text, "播放", false},
        {40, 301, 3, ValueKind::Hex, "00ff10", false},
        {47, 100, 5, ValueKind::Text, "hello", true},
    };
    ASSERT_EQ(expected.size(), p.items.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].offset, p.items[i].offset);
        EXPECT_EQ(expected[i].key, p.items[i].key);
        EXPECT_EQ(expected[i].size, p.items[i].size);
        EXPECT_EQ(expected[i].kind, p.items[i].value.kind);
        EXPECT_EQ(expected[i].text, p.items[i].value.text);
        EXPECT_EQ(expected[i].repeated, p.items[i].repeated);
        EXPECT_EQ(nullptr, p.items[i].name);
    }
    // Lookups find the first item with the key.
    EXPECT_EQ(0u, p.items[3].lookupIndex);
    EXPECT_EQ(0u, p.items[0].lookupIndex);
    m_Statistic.Clear();
}

TEST(PacketDecode, LibraryTimeStampsAreNamedAndDated) {
    using Setter = int (CStatistic::*)();
    const std::vector<std::pair<Setter, const char*>> setters = {
        {&CStatistic::SetStartTime, "start"},
        {&CStatistic::SetActiveTime, "active"},
        {&CStatistic::SetPlayTime, "play"},
        {&CStatistic::setLoadingTime, "loading"},
        {&CStatistic::setRequestTime, "request"},
        {&CStatistic::setResponseTime, "response"},
        {&CStatistic::setBufferingStartTime, "buffering start"},
        {&CStatistic::setBufferingEndTime, "buffering end"},
        {&CStatistic::setLastDragStartTime, "drag start"},
        {&CStatistic::setLastDragEndTime, "drag end"},
        {&CStatistic::SetPlayEndTime, "play end"},
    };
    m_Statistic.Clear();
    timeval before, after;
    gettimeofday(&before, nullptr);
    for (const auto& s : setters) ASSERT_EQ(STAT_OK, (m_Statistic.*s.first)());
    gettimeofday(&after, nullptr);

    DecodedPacket p = Decode(CurrentPacket());
    ASSERT_TRUE(p.ok()) << p.error.Message();
    ASSERT_EQ(setters.size(), p.items.size());
    for (size_t i = 0; i < setters.size(); i++) {
        const PacketItem& it = p.items[i];
        SCOPED_TRACE(setters[i].second);
        ASSERT_NE(nullptr, it.name);
        EXPECT_STREQ(setters[i].second, it.name);
        EXPECT_EQ(ValueKind::Time, it.value.kind);
        EXPECT_GE(it.value.seconds, before.tv_sec);
        EXPECT_LE(it.value.seconds, after.tv_sec);
        EXPECT_THAT(it.value.text, testing::MatchesRegex(R"(20[0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:)"
                                                         R"([0-6][0-9]\.[0-9]{6} UTC)"));
    }
    m_Statistic.Clear();
}

TEST(PacketDecode, EmptyAndFullRecords) {
    m_Statistic.Clear();
    DecodedPacket empty = Decode(CurrentPacket());
    EXPECT_TRUE(empty.ok()) << empty.error.Message();
    EXPECT_EQ(STAT_HEADER_SIZE, empty.nLen);
    EXPECT_FALSE(empty.hasBody);
    EXPECT_TRUE(empty.items.empty());

    ASSERT_EQ(STAT_OK, StoreText(7, std::string(STAT_DATA_LIMIT - STAT_ITEM_HEAD, 'a')));
    DecodedPacket full = Decode(CurrentPacket());
    ASSERT_TRUE(full.ok()) << full.error.Message();
    EXPECT_EQ(STAT_MAX_PACKET, full.nLen);
    EXPECT_EQ(STAT_DATA_LIMIT, full.nDataLen);
    ASSERT_EQ(1u, full.items.size());
    EXPECT_EQ(ValueKind::Text, full.items[0].value.kind);
    m_Statistic.Clear();
}

// An integer, a text and a time stamp.
Bytes MixedPacket() {
    m_Statistic.Clear();
    m_Statistic.SetStatistic_int(100, 5);
    StoreText(300, "text");
    m_Statistic.SetPlayTime();
    Bytes b = CurrentPacket();
    m_Statistic.Clear();
    return b;
}

// The packet every defect below is made from: the integer 5 under key 100.
Bytes GoodPacket() {
    m_Statistic.Clear();
    EXPECT_EQ(STAT_OK, m_Statistic.SetStatistic_int(100, 5));
    Bytes b = CurrentPacket();
    m_Statistic.Clear();
    EXPECT_EQ(30u, b.size());
    return b;
}

TEST(PacketDecode, EachDefectGetsItsMessage) {
    struct Case {
        const char* defect;
        std::function<void(Bytes&)> make;
        const char* message;
        size_t itemsKept;
    };
    const std::vector<Case> cases = {
        {"shorter than a header", [](Bytes& b) { b.resize(5); },
         "header at offset 0: expected 14 bytes, found 5", 0},
        {"wrong magic", [](Bytes& b) { b[7] = 0x31; },
         "nMagic at offset 4: expected 0x00ab4130, found 0x00ab4131", 0},
        {"wrong version", [](Bytes& b) { b[13] = 3; },
         "nVersion at offset 12: expected 2, found 3", 0},
        {"nLen beyond the bytes present", [](Bytes& b) { b.pop_back(); },
         "nLen at offset 0: expected 29 (the bytes present), found 30", 0},
        {"bytes beyond nLen", [](Bytes& b) { b.push_back(0); },
         "nLen at offset 0: expected 31 (the bytes present), found 30", 0},
        {"nLen inside the body prefix", [](Bytes& b) { b.resize(18), SetBe32(b, 0, 18); },
         "nLen at offset 0: expected 14 or at least 22, found 18", 0},
        {"nDataLen disagrees with nLen", [](Bytes& b) { SetLe16(b, 14, 9); },
         "nDataLen at offset 14: expected 8 (nLen - 22), found 9", 0},
        {"nDataLen past the data area",
         [](Bytes& b) { b.resize(STAT_RECORD_SIZE), SetBe32(b, 0, STAT_RECORD_SIZE), SetLe16(b, 14, 4096); },
         "nDataLen at offset 14: expected at most 4095, found 4096", 0},
        {"nReserved not zero", [](Bytes& b) { b[17] = 1; },
         "nReserved at offset 16: expected 00000000, found 00010000", 0},
        {"nItemCount beyond the items", [](Bytes& b) { SetLe16(b, 20, 2); },
         "nItemCount at offset 20: expected at most 1 (the items in nDataLen), found 2", 1},
        {"nItemCount short of the items", [](Bytes& b) { SetLe16(b, 20, 0); },
         "trailing bytes at offset 22: expected none after 0 items (nItemCount), found 8", 0},
        {"nSize zero", [](Bytes& b) { SetLe16(b, 24, 0); },
         "item 0 nSize at offset 24: expected at least 1, found 0", 0},
        {"nSize past nDataLen", [](Bytes& b) { SetLe16(b, 24, 5); },
         "item 0 nSize at offset 24: expected at most 4 (bytes left in nDataLen), found 5", 0},
        {"item head cut short",
         [](Bytes& b) { b.insert(b.end(), {0x65, 0x00}), SetBe32(b, 0, 32), SetLe16(b, 14, 10), SetLe16(b, 20, 2); },
         "item 1 at offset 30: expected a 4-byte head, found 2 bytes", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.defect);
        Bytes b = GoodPacket();
        c.make(b);
        DecodedPacket p = Decode(b);
        ASSERT_FALSE(p.ok());
        EXPECT_EQ(c.message, p.error.Message());
        EXPECT_EQ(c.itemsKept, p.items.size());
    }
}

TEST(PacketDecode, EveryPrefixOfAPacketIsTruncated) {
    Bytes packet = MixedPacket();

    for (size_t n = 0; n < packet.size(); n++) {
        SCOPED_TRACE(n);
        DecodedPacket p = DecodePacket(BytesAtPageEnd(packet.data(), n), n);
        ASSERT_FALSE(p.ok());
        std::string want = n < STAT_HEADER_SIZE
                               ? "header at offset 0: expected 14 bytes, found " + std::to_string(n)
                               : "nLen at offset 0: expected " + std::to_string(n) + " (the bytes present), found " +
                                     std::to_string(packet.size());
        EXPECT_EQ(want, p.error.Message());
    }
    EXPECT_TRUE(Decode(packet).ok());
}

// Every byte of a packet set to each edge value: the result is either sound
// or an error, and no decoded item lies outside the bytes given.
TEST(PacketDecode, AnyByteChangeStaysInBounds) {
    Bytes packet = MixedPacket();

    for (size_t at = 0; at < packet.size(); at++) {
        for (uint8_t v : {0x00, 0x01, 0x04, 0x7F, 0x80, 0xFE, 0xFF}) {
            Bytes b = packet;
            b[at] = v;
            DecodedPacket p = Decode(b);
            EXPECT_EQ(p.ok(), p.error.field.empty());
            for (const PacketItem& it : p.items) {
                EXPECT_GE(it.offset, STAT_BODY_OFFSET);
                EXPECT_LE(it.offset + STAT_ITEM_HEAD + it.size, b.size()) << "byte " << at << " = " << int(v);
            }
        }
    }
}

TEST(PacketDecode, ValuesShownByKind) {
    struct Case {
        const char* what;
        uint16_t key;
        Bytes value;
        ValueKind kind;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"integer", 100, Le32(-5), ValueKind::Int, "-5"},
        {"4 printable bytes are an integer", 300, Text("abcd"), ValueKind::Int, "1684234849"},
        {"time stamp", REPORT_TYPE_PLAY, TimeValue(0, 0), ValueKind::Time, "1970-01-01 00:00:00.000000 UTC"},
        {"time stamp, last microsecond", REPORT_TYPE_DRAG_END, TimeValue(1714564800, 999999), ValueKind::Time,
         "2024-05-01 12:00:00.999999 UTC"},
        {"microseconds out of range", REPORT_TYPE_PLAY, TimeValue(5, 1000000), ValueKind::Hex, "0500000040420f00"},
        {"negative microseconds", REPORT_TYPE_START, TimeValue(5, -1), ValueKind::Hex, "05000000ffffffff"},
        {"8 bytes under another key", 300, TimeValue(0, 0), ValueKind::Hex, "0000000000000000"},
        {"8 printable bytes under a time key", REPORT_TYPE_START, Text("abcdefgh"), ValueKind::Text, "abcdefgh"},
        {"one character", 300, Text("x"), ValueKind::Text, "x"},
        {"Chinese text", 300, Text("缓冲开始"), ValueKind::Text, "缓冲开始"},
        {"tab", 300, Text("a\tb"), ValueKind::Hex, "610962"},
        {"DEL", 300, Text("a\x7f" "b"), ValueKind::Hex, "617f62"},
        {"C1 control", 300, {'a', 0xC2, 0x85}, ValueKind::Hex, "61c285"},
        {"overlong", 300, {'a', 0xC0, 0x80}, ValueKind::Hex, "61c080"},
        {"surrogate", 300, {'a', 0xED, 0xA0, 0x80, 'b'}, ValueKind::Hex, "61eda08062"},
        {"above U+10FFFF", 300, {'a', 0xF4, 0x90, 0x80, 0x80}, ValueKind::Hex, "61f4908080"},
        {"cut sequence", 300, {'a', 'b', 0xE6, 0x92, 'c'}, ValueKind::Hex, "6162e69263"},
        {"lone continuation", 300, {0x80, 'a', 'b'}, ValueKind::Hex, "806162"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ItemValue v = DescribeValue(c.key, BytesAtPageEnd(c.value.data(), c.value.size()), c.value.size());
        EXPECT_EQ(c.kind, v.kind);
        EXPECT_EQ(c.text, v.text);
    }
}

TEST(PacketDecode, FramingAStream) {
    Bytes packet = GoodPacket();
    Bytes two = packet;
    two.insert(two.end(), packet.begin(), packet.end());
    Bytes tooLong = packet;
    SetBe32(tooLong, 0, STAT_MAX_PACKET + 1);
    Bytes tooShort = packet;
    SetBe32(tooShort, 0, STAT_HEADER_SIZE - 1);

    struct Case {
        const char* what;
        Bytes bytes;
        size_t size;
        FrameStatus status;
        uint32_t length;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"nLen not there yet", packet, 3, FrameStatus::NeedMore, 0, ""},
        {"packet not complete", packet, 29, FrameStatus::NeedMore, 0, ""},
        {"one packet", packet, 30, FrameStatus::Complete, 30, ""},
        {"a packet and the next", two, 45, FrameStatus::Complete, 30, ""},
        {"nLen too large", tooLong, 4, FrameStatus::Invalid, 0, "nLen at offset 0: expected 14 to 4117, found 4118"},
        {"nLen too small", tooShort, 30, FrameStatus::Invalid, 0, "nLen at offset 0: expected 14 to 4117, found 13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t length = 0;
        PacketError error;
        EXPECT_EQ(c.status, FramePacket(BytesAtPageEnd(c.bytes.data(), c.size), c.size, &length, &error));
        EXPECT_EQ(c.length, length);
        EXPECT_EQ(c.message, c.status == FrameStatus::Invalid ? error.Message() : "");
    }
}

// ---- the session's time line --------------------------------------------------

namespace {

// A sound packet holding, in this order, a time stamp under each key, at
// `millis` after kSessionStart, and the integer 5 under key 100.
Bytes StampedPacket(const std::vector<std::pair<uint16_t, int64_t>>& stamps) {
    m_Statistic.Clear();
    for (const auto& s : stamps) {
        int64_t micros = s.second * 1000;
        EXPECT_EQ(STAT_OK, StoreBytes(s.first, TimeValue(kSessionStart + static_cast<int32_t>(micros / 1000000),
                                                         static_cast<int32_t>(micros % 1000000))));
    }
    EXPECT_EQ(STAT_OK, m_Statistic.SetStatistic_int(100, 5));
    Bytes b = CurrentPacket();
    m_Statistic.Clear();
    return b;
}

// "play +1.200" for each event; "time to play 1.200", "last drag end
// before start", "played no start" ... for each duration.
std::vector<std::string> Shown(const Timeline& t) {
    std::vector<std::string> out;
    for (const TimelineEvent& e : t.events) out.push_back(std::string(e.name) + " +" + SecondsText(e.offset));
    for (const SessionDuration& d : t.durations) {
        std::string value;
        switch (d.status) {
            case DurationStatus::Measured: value = SecondsText(d.micros); break;
            case DurationStatus::EndBeforeStart: value = "end before start"; break;
            case DurationStatus::NoStart: value = "no start"; break;
            case DurationStatus::NoEnd: value = "no end"; break;
        }
        out.push_back(std::string(d.pair->name) + " " + value);
    }
    return out;
}

}  // namespace

TEST(PacketTimeline, EventsInTimeOrderAndTheDurationsOfTheirPairs) {
    using K = enumReportType;
    struct Case {
        const char* what;
        std::vector<std::pair<uint16_t, int64_t>> stamps;  // key, milliseconds; in store order
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"every pair, stored out of time order",
         {{K::REPORT_TYPE_PLAY_END, 10000}, {K::REPORT_TYPE_START, 0}, {K::REPORT_TYPE_REQUEST, 100},
          {K::REPORT_TYPE_RESPONSE, 350}, {K::REPORT_TYPE_LOADING, 400}, {K::REPORT_TYPE_PLAY, 1200},
          {K::REPORT_TYPE_BUFFERING_START, 2000}, {K::REPORT_TYPE_BUFFERING_END, 2500},
          {K::REPORT_TYPE_DRAG_START, 3000}, {K::REPORT_TYPE_DRAG_END, 3250}, {K::REPORT_TYPE_ACTIVE, 9000}},
         {"start +0.000", "request +0.100", "response +0.350", "loading +0.400", "play +1.200",
          "buffering start +2.000", "buffering end +2.500", "drag start +3.000", "drag end +3.250", "active +9.000",
          "play end +10.000", "time to play 1.200", "response time 0.250", "last buffering 0.500",
          "last drag 0.250", "played 8.800"}},
        {"ends missing",
         {{K::REPORT_TYPE_START, 0}, {K::REPORT_TYPE_REQUEST, 50}, {K::REPORT_TYPE_BUFFERING_START, 700},
          {K::REPORT_TYPE_DRAG_START, 900}, {K::REPORT_TYPE_PLAY, 1000}},
         {"start +0.000", "request +0.050", "buffering start +0.700", "drag start +0.900", "play +1.000",
          "time to play 1.000", "response time no end", "last buffering no end", "last drag no end",
          "played no end"}},
        {"starts missing",
         {{K::REPORT_TYPE_RESPONSE, 200}, {K::REPORT_TYPE_BUFFERING_END, 300}, {K::REPORT_TYPE_DRAG_END, 400},
          {K::REPORT_TYPE_PLAY_END, 500}},
         {"response +0.000", "buffering end +0.100", "drag end +0.200", "play end +0.300",
          "response time no start", "last buffering no start", "last drag no start", "played no start"}},
        {"ends before their starts: the record keeps the last of each",
         {{K::REPORT_TYPE_BUFFERING_END, 4000}, {K::REPORT_TYPE_BUFFERING_START, 5000},
          {K::REPORT_TYPE_DRAG_END, 6000}, {K::REPORT_TYPE_DRAG_START, 7500}, {K::REPORT_TYPE_PLAY_END, 8000},
          {K::REPORT_TYPE_PLAY, 8000}},
         {"buffering end +0.000", "buffering start +1.000", "drag end +2.000", "drag start +3.500",
          "play end +4.000", "play +4.000", "time to play no start", "last buffering end before start",
          "last drag end before start", "played 0.000"}},
        {"one event only", {{K::REPORT_TYPE_PLAY, 1500}}, {"play +0.000", "time to play no start", "played no end"}},
        {"an event that pairs with none", {{K::REPORT_TYPE_ACTIVE, 0}}, {"active +0.000"}},
        {"no time stamp", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DecodedPacket p = Decode(StampedPacket(c.stamps));
        ASSERT_TRUE(p.ok()) << p.error.Message();
        Timeline t = MakeTimeline(p);
        EXPECT_EQ(c.shown, Shown(t));
    }
}

TEST(PacketTimeline, OnlyTheFirstTimeStampOfAKeyOfASoundPacketCounts) {
    // The play key holds an integer first, then a time stamp behind it (a
    // longer value), and last a second time stamp, which the record itself
    // never makes (a value of the same size overwrites the first): it is
    // stored under a spare key, which is then turned into the play key.
    // 8 bytes that are no time stamp are not an event.
    const unsigned short kSpareKey = 999;
    m_Statistic.Clear();
    ASSERT_EQ(STAT_OK, m_Statistic.SetStatistic_int(REPORT_TYPE_PLAY, 7));
    ASSERT_EQ(STAT_OK, StoreBytes(REPORT_TYPE_PLAY, TimeValue(kSessionStart + 2, 0)));
    ASSERT_EQ(STAT_OK, StoreBytes(REPORT_TYPE_START, TimeValue(kSessionStart, 0)));
    ASSERT_EQ(STAT_OK, StoreBytes(REPORT_TYPE_PLAY_END, TimeValue(kSessionStart, 1000000)));  // bad microseconds
    ASSERT_EQ(STAT_OK, StoreBytes(kSpareKey, TimeValue(kSessionStart + 5, 0)));
    Bytes packet = CurrentPacket();
    m_Statistic.Clear();
    SetLe16(packet, packet.size() - STAT_ITEM_HEAD - 8, REPORT_TYPE_PLAY);
    ASSERT_TRUE(Decode(packet).ok());

    Timeline t = MakeTimeline(Decode(packet));
    EXPECT_EQ(std::vector<std::string>({"start +0.000", "play +2.000", "time to play 2.000", "played no end"}),
              Shown(t));
    EXPECT_EQ("2024-05-01 12:00:00.000000 UTC", t.events[0].time);

    // A malformed packet has no time line, whatever it held.
    packet.pop_back();
    EXPECT_TRUE(MakeTimeline(Decode(packet)).empty());
}

TEST(PacketTimeline, SummaryAndSecondsText) {
    struct Stats {
        std::vector<int64_t> values;
        size_t count;
        int64_t median, p90, max;
    };
    const std::vector<Stats> stats = {
        {{}, 0, 0, 0, 0},
        {{5}, 1, 5, 5, 5},
        {{4, 1, 3, 2}, 4, 2, 4, 4},                   // ranks 2 and 4 (ceil 3.6)
        {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 10, 5, 9, 10},
        {{7, 7, 1}, 3, 7, 7, 7},
    };
    for (const Stats& s : stats) {
        SCOPED_TRACE(testing::PrintToString(s.values));
        DurationStats got = Summarize(s.values);
        EXPECT_EQ(s.count, got.count);
        EXPECT_EQ(s.median, got.median);
        EXPECT_EQ(s.p90, got.p90);
        EXPECT_EQ(s.max, got.max);
    }

    const std::vector<std::pair<int64_t, const char*>> seconds = {
        {0, "0.000"}, {499, "0.000"}, {500, "0.001"}, {1234567, "1.235"}, {60000000, "60.000"}, {-1500, "-0.002"},
    };
    for (const auto& s : seconds) EXPECT_EQ(s.second, SecondsText(s.first)) << s.first;
}
