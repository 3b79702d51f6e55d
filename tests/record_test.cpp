// The statistic record: its packet image, the store rule, lookups, the
// header conversions, the sequence counter, the checksum and the dump.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "iosreport.h"
#include "report_record.h"
#include "log_capture.h"

namespace {


Bytes Raw(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return Bytes(b, b + n);
}

Bytes Filled(size_t n, uint8_t v) { return Bytes(n, v); }

int Store(CStatistic& s, unsigned short key, Bytes v) {
    return s.SetStatistic_String(key, v.empty() ? reinterpret_cast<unsigned char*>(&key) : v.data(),
                                 static_cast<unsigned>(v.size()));
}

Bytes Get(CStatistic& s, unsigned short key, size_t cap) {
    // One guard byte behind the capacity: nothing may be written there.
    Bytes out(cap + 1, 0xEE);
    EXPECT_EQ(STAT_OK, s.GetStatistic(key, out.data(), static_cast<unsigned>(cap)));
    EXPECT_EQ(0xEE, out[cap]);
    out.resize(cap);
    return out;
}

const char kParamError[] = "SetStatistic传入参数错误! ,type={key},{file},{line}\n";

std::string ParamErrorFor(int key) {
    std::string p = kParamError;
    p.replace(p.find("{key}"), 5, std::to_string(key));
    return p;
}

}  // namespace

TEST(RecordPacket, LoadedRecordIsTheBareHeader) {
    m_Statistic.Clear();
    EXPECT_EQ(Bytes({0x00, 0x00, 0x00, 0x0E, 0x00, 0xAB, 0x41, 0x30, 0x00, 0x08, 0x01, 0x00, 0x00, 0x02}),
              PacketOf(m_Statistic));
    EXPECT_TRUE(m_Statistic.IsValid());
    unsigned char buf[4];
    for (unsigned key : {0u, 12u, 100u, 65535u}) {
        EXPECT_EQ(STAT_NOT_FOUND, m_Statistic.GetStatistic(static_cast<unsigned short>(key), buf, 4));
        EXPECT_EQ(0, m_Statistic.IsSetStatistic(static_cast<unsigned short>(key)));
    }
}

TEST(RecordPacket, OneIntegerItem) {
    m_Statistic.Clear();
    ASSERT_EQ(STAT_OK, m_Statistic.SetStatistic_int(100, 5));
    EXPECT_EQ(Bytes({0x00, 0x00, 0x00, 0x1E, 0x00, 0xAB, 0x41, 0x30, 0x00, 0x08, 0x01, 0x00, 0x00, 0x02,
                     0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x64, 0x00, 0x04, 0x00, 0x05, 0x00, 0x00,
                     0x00}),
              PacketOf(m_Statistic));
    // The record itself stays in host order.
    EXPECT_EQ(30u, m_Statistic.m_Header.nLen);
    EXPECT_EQ(STAT_MAGIC, m_Statistic.m_Header.nMagic);
    m_Statistic.Clear();
}

TEST(RecordPacket, ClearResetsCommandAndKeepsIdentity) {
    CStatistic s;
    uint16_t seq = s.m_Header.nSeq;
    s.SetCmd(77);
    s.SetStatistic_int(1, 1);
    EXPECT_EQ(77, s.m_Header.nCmd);
    EXPECT_EQ(STAT_OK, s.Clear());
    EXPECT_EQ(STAT_DEFAULT_CMD, s.m_Header.nCmd);
    EXPECT_EQ(STAT_HEADER_SIZE, s.m_Header.nLen);
    EXPECT_EQ(STAT_MAGIC, s.m_Header.nMagic);
    EXPECT_EQ(STAT_VERSION, s.m_Header.nVersion);
    EXPECT_EQ(seq, s.m_Header.nSeq);
    EXPECT_EQ(Filled(STAT_RECORD_SIZE - STAT_HEADER_SIZE, 0), Raw(&s.nDataLen, STAT_RECORD_SIZE - STAT_HEADER_SIZE));
}

TEST(RecordStore, IntegersAndLongsAreFourLittleEndianBytes) {
    CStatistic s;
    ASSERT_EQ(STAT_OK, s.SetStatistic_int(7, 1));
    ASSERT_EQ(STAT_OK, s.SetStatistic_int(7, -2));  // same size: overwritten
    ASSERT_EQ(STAT_OK, s.SetStatistic_long(8, static_cast<long>(0x12345678)));
    EXPECT_EQ(2, s.nItemCount);
    EXPECT_EQ(16, s.nDataLen);
    EXPECT_EQ(Bytes({7, 0, 4, 0, 0xFE, 0xFF, 0xFF, 0xFF, 8, 0, 4, 0, 0x78, 0x56, 0x34, 0x12}), Raw(s.szData, 16));
}

// The store rule, one case a row: what was stored before, the store, its
// result, the items afterwards and whether the parameter line is logged.
struct StoreCase {
    const char* name;
    std::vector<std::pair<unsigned short, Bytes>> before;
    unsigned short key;
    Bytes value;
    bool nullData;
    int result;
    int itemsAfter;
    int dataLenAfter;
    bool logged;
};

class RecordStoreRule : public ::testing::TestWithParam<StoreCase> {};

TEST_P(RecordStoreRule, Applies) {
    const StoreCase& c = GetParam();
    auto s = std::make_unique<CStatistic>();
    for (auto& kv : c.before) ASSERT_EQ(STAT_OK, Store(*s, kv.first, kv.second));
    Bytes before = Raw(s.get(), STAT_RECORD_SIZE);

    LogCapture log;
    int r = c.nullData ? s->SetStatistic_String(c.key, nullptr, static_cast<unsigned>(c.value.size()))
                       : Store(*s, c.key, c.value);
    EXPECT_EQ(c.result, r);
    EXPECT_EQ(c.itemsAfter, s->nItemCount);
    EXPECT_EQ(c.dataLenAfter, s->nDataLen);
    EXPECT_EQ(c.itemsAfter == 0 ? STAT_HEADER_SIZE : STAT_BODY_OFFSET + s->nDataLen, s->m_Header.nLen);
    if (r != STAT_OK) {
        EXPECT_EQ(before, Raw(s.get(), STAT_RECORD_SIZE)) << "a refused store changes nothing";
    }
    EXPECT_EQ(c.logged ? 1 : 0, log.Count(STAT_LOG_TAG, 'I', ParamErrorFor(c.key)));
    EXPECT_EQ(c.logged ? 1u : 0u, log.Entries().size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordStoreRule,
    ::testing::Values(
        StoreCase{"FirstItem", {}, 1, {1, 2, 3}, false, STAT_OK, 1, 7, false},
        StoreCase{"SameSizeOverwrites", {{1, {1, 2, 3}}}, 1, {4, 5, 6}, false, STAT_OK, 1, 7, false},
        StoreCase{"ShorterRefused", {{1, {1, 2, 3}}}, 1, {9, 9}, false, STAT_ERR_PARAM, 1, 7, false},
        StoreCase{"LongerAppends", {{1, {1, 2}}}, 1, {4, 5, 6}, false, STAT_OK, 2, 13, false},
        StoreCase{"LongerAgainAppendsAgain", {{1, {1, 2}}, {1, {4, 5, 6}}}, 1, {7, 8, 9}, false, STAT_OK, 3, 20,
                  false},
        StoreCase{"Length0", {}, 5, {}, false, STAT_ERR_PARAM, 0, 0, true},
        StoreCase{"NullData", {}, 5, {1}, true, STAT_ERR_PARAM, 0, 0, true},
        StoreCase{"Length4091Fills", {}, 5, Filled(4091, 1), false, STAT_OK, 1, 4095, false},
        StoreCase{"Length4092", {}, 5, Filled(4092, 1), false, STAT_ERR_PARAM, 0, 0, false},
        StoreCase{"Length65534", {}, 5, Filled(65534, 1), false, STAT_ERR_PARAM, 0, 0, false},
        StoreCase{"Length65535", {}, 5, Filled(65535, 1), false, STAT_ERR_PARAM, 0, 0, true},
        StoreCase{"FullRefusesSameSizeOverwrite", {{5, Filled(4091, 1)}}, 5, Filled(4091, 2), false,
                  STAT_ERR_PARAM, 1, 4095, false},
        StoreCase{"FullRefusesAnyItem", {{5, Filled(4091, 1)}}, 6, {1}, false, STAT_ERR_PARAM, 1, 4095, false},
        // nDataLen 4091: the room test refuses even a 1-byte overwrite.
        StoreCase{"RoomTestBeforeLookup", {{1, {1}}, {2, Filled(4082, 1)}}, 1, {2}, false, STAT_ERR_PARAM, 2,
                  4091, false},
        StoreCase{"OverwriteWithRoomLeft", {{1, {1}}, {2, Filled(4081, 1)}}, 1, {2}, false, STAT_OK, 2, 4090,
                  false}),
    [](const ::testing::TestParamInfo<StoreCase>& i) { return std::string(i.param.name); });

// A batch store against the same stores one by one, one case a row: the
// items before, the batch, the items it refuses, whether the record is
// corrupted first, and whether an empty value in the batch stands for a
// null pointer. The batch must leave
// every byte of the record as the single stores do, refuse as many items,
// and log the same parameter lines.
struct BatchCase {
    const char* name;
    std::vector<std::pair<unsigned short, Bytes>> before;
    std::vector<std::pair<unsigned short, Bytes>> batch;
    unsigned refused;
    bool corrupt = false;
    bool nullData = false;
};

class RecordStoreItems : public ::testing::TestWithParam<BatchCase> {};

// n items under keys 1 to keys in turn, 1, 2 or 3 bytes each round.
std::vector<std::pair<unsigned short, Bytes>> Cycle(unsigned n, unsigned keys) {
    std::vector<std::pair<unsigned short, Bytes>> items;
    for (unsigned i = 0; i < n; i++)
        items.push_back({static_cast<unsigned short>(1 + i % keys), Filled(1 + i / keys % 3, static_cast<uint8_t>(i))});
    return items;
}

TEST_P(RecordStoreItems, EndsAsTheStoresOneByOne) {
    const BatchCase& c = GetParam();
    auto one = std::make_unique<CStatistic>();
    for (auto& kv : c.before) ASSERT_EQ(STAT_OK, Store(*one, kv.first, kv.second));
    if (c.corrupt) {
        // The first item claims 4095 bytes: the walk stops at the second.
        one->szData[2] = 0xFF;
        one->szData[3] = 0x0F;
    }
    auto batch = std::make_unique<CStatistic>(*one);

    unsigned refused = 0;
    LogCapture oneLog;
    for (auto& kv : c.batch) {
        bool null = c.nullData && kv.second.empty();
        int r = null ? one->SetStatistic_String(kv.first, nullptr, 1) : Store(*one, kv.first, kv.second);
        if (r != STAT_OK) refused++;
    }
    int oneParamLines = 0;
    for (auto& kv : c.batch) oneParamLines += oneLog.Count(STAT_LOG_TAG, 'I', ParamErrorFor(kv.first));
    ASSERT_EQ(c.refused, refused) << "the case's own count";

    std::vector<StatItem> items;
    for (auto& kv : c.batch) {
        bool null = c.nullData && kv.second.empty();
        items.push_back(StatItem{kv.first, null ? nullptr : kv.second.data(),
                                 null ? 1u : static_cast<unsigned>(kv.second.size())});
    }
    LogCapture batchLog;
    EXPECT_EQ(c.refused, batch->SetStatistic_Items(items.data(), static_cast<unsigned>(items.size())));
    EXPECT_EQ(Raw(one.get(), STAT_RECORD_SIZE), Raw(batch.get(), STAT_RECORD_SIZE));
    int batchParamLines = 0;
    for (auto& kv : c.batch) batchParamLines += batchLog.Count(STAT_LOG_TAG, 'I', ParamErrorFor(kv.first));
    EXPECT_EQ(oneParamLines, batchParamLines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordStoreItems,
    ::testing::Values(
        BatchCase{"Empty", {}, {}, 0},
        BatchCase{"NewKeysAppend", {{9, {9}}}, {{1, {1, 2, 3, 4}}, {2, Filled(8, 2)}, {3, {3}}}, 0},
        BatchCase{"KeyBeforeSameSizeOverwrites", {{1, {1, 1}}, {2, {2}}}, {{2, {7}}, {1, {8, 8}}}, 0},
        BatchCase{"KeyBeforeShorterRefused", {{1, {1, 1}}}, {{1, {5}}, {2, {2}}}, 1},
        BatchCase{"KeyBeforeLongerAppendsBehind", {{1, {1}}}, {{1, {5, 5}}, {1, {6, 6}}, {1, {7}}}, 0},
        // The batch's own earlier item is the first with its key for the later ones.
        BatchCase{"KeyInTheBatchTwice", {}, {{4, {1, 2}}, {4, {3, 4}}, {4, {5}}, {4, {6, 7, 8}}, {4, {9, 9}}}, 1},
        // 1 and 65 share a bit of the batch's key filter; 2 is never stored.
        BatchCase{"KeysSharingAFilterBit", {{65, {0}}}, {{1, {1}}, {65, {2}}, {1, {3}}, {129, {4, 4}}, {2, {}}}, 1,
                  false, true},
        BatchCase{"FullRecordRefusesEvenAnOverwrite", {{5, Filled(4081, 1)}}, {{5, Filled(4081, 2)}, {6, {1}}, {7, Filled(7, 7)}},
                  2},
        BatchCase{"RoomLeftAfterARefusal", {{5, Filled(4075, 1)}}, {{6, Filled(20, 6)}, {7, Filled(4, 7)}, {8, {8}}}, 1},
        BatchCase{"UnusableValuesLogged", {}, {{1, {}}, {2, Filled(4092, 2)}, {3, {3}}, {4, Filled(65535, 4)}}, 3},
        BatchCase{"NullValueLogged", {}, {{1, {}}, {2, {2}}}, 1, false, true},
        // More items than one walk looks up: a key appended in the first part is found by the second's walk.
        BatchCase{"BeyondOneWalk", {{3, {3}}}, Cycle(2 * STAT_BATCH + 7, 10), 0},
        BatchCase{"CorruptedRecord", {{1, Filled(10, 1)}, {2, {2}}}, {{2, {5}}, {3, {3}}, {3, {4}}}, 0, true}),
    [](const ::testing::TestParamInfo<BatchCase>& i) { return std::string(i.param.name); });

TEST(RecordStore, GrownValueKeepsTheOlderItemFirst) {
    CStatistic s;
    ASSERT_EQ(STAT_OK, Store(s, 1, {1, 2}));
    ASSERT_EQ(STAT_OK, Store(s, 1, {3, 4, 5}));
    EXPECT_EQ(Bytes({1, 2, 0xEE}), Get(s, 1, 3));
    EXPECT_EQ(s.szData, s.FindType(1));
    EXPECT_EQ(Bytes({1, 0, 2, 0, 1, 2, 1, 0, 3, 0, 3, 4, 5}), Raw(s.szData, 13));
}

TEST(RecordStore, TimeAfterIntegerAppendsBehindIt) {
    CStatistic s;
    ASSERT_EQ(STAT_OK, s.SetStatistic_int(REPORT_TYPE_START, 42));
    ASSERT_EQ(STAT_OK, s.setTime(static_cast<enumReportType>(REPORT_TYPE_START + 0x10000)));
    EXPECT_EQ(2, s.nItemCount);
    EXPECT_EQ(8 + 12, s.nDataLen);
    EXPECT_EQ(Bytes({42, 0, 0, 0}), Get(s, REPORT_TYPE_START, 4));
    EXPECT_EQ(Bytes({REPORT_TYPE_START, 0, 8, 0}), Raw(s.szData + 8, 4));
}

TEST(RecordStore, TimeSettersStoreClockUnderTheirKeys) {
    struct Setter {
        int (CStatistic::*fn)();
        unsigned short key;
    };
    const Setter setters[] = {
        {&CStatistic::SetStartTime, 12},           {&CStatistic::SetActiveTime, 13},
        {&CStatistic::SetPlayTime, 14},            {&CStatistic::setLoadingTime, 15},
        {&CStatistic::setRequestTime, 110},        {&CStatistic::setResponseTime, 140},
        {&CStatistic::setBufferingStartTime, 203}, {&CStatistic::setBufferingEndTime, 204},
        {&CStatistic::setLastDragStartTime, 207},  {&CStatistic::setLastDragEndTime, 208},
        {&CStatistic::SetPlayEndTime, 209},
    };
    CStatistic s;
    for (const Setter& st : setters) {
        struct timeval before, after;
        gettimeofday(&before, nullptr);
        ASSERT_EQ(STAT_OK, (s.*st.fn)());
        ASSERT_EQ(STAT_OK, (s.*st.fn)());  // a second call overwrites in place
        gettimeofday(&after, nullptr);
        Bytes v = Get(s, st.key, 8);
        int32_t sec, usec;
        memcpy(&sec, v.data(), 4);
        memcpy(&usec, v.data() + 4, 4);
        double t = sec + usec / 1e6;
        EXPECT_GE(t, before.tv_sec + before.tv_usec / 1e6 - 1e-6) << st.key;
        EXPECT_LE(t, after.tv_sec + after.tv_usec / 1e6 + 1e-6) << st.key;
        EXPECT_LT(usec, 1000000);
    }
    EXPECT_EQ(11, s.nItemCount);
    EXPECT_EQ(11 * 12, s.nDataLen);
}

TEST(RecordRead, CopiesUpToTheCapacity) {
    CStatistic s;
    ASSERT_EQ(STAT_OK, Store(s, 3, {1, 2, 3, 4}));
    struct {
        size_t cap;
        Bytes expected;
    } cases[] = {
        {0, {}},
        {2, {1, 2}},
        {4, {1, 2, 3, 4}},
        {6, {1, 2, 3, 4, 0xEE, 0xEE}},
    };
    for (auto& c : cases) EXPECT_EQ(c.expected, Get(s, 3, c.cap)) << c.cap;
    EXPECT_EQ(STAT_NOT_FOUND, s.GetStatistic(3, nullptr, 4));
    unsigned char b[4];
    EXPECT_EQ(STAT_NOT_FOUND, s.GetStatistic(4, b, 4));
    EXPECT_EQ(1, s.IsSetStatistic(3));
}

TEST(RecordHeader, ConversionsTurnExactlyTheWireFields) {
    CStatistic s;
    s.SetCmd(0x0102);
    Bytes host = Raw(&s.m_Header, 14);
    s.m_Header.HTONL1();
    Bytes wire = Raw(&s.m_Header, 14);
    EXPECT_EQ(Bytes({0, 0, 0, 14, 0x00, 0xAB, 0x41, 0x30, 0x01, 0x02, host[10], host[11], 0, 2}), wire);
    EXPECT_FALSE(s.m_Header.IsValid());
    s.m_Header.NTOHL1();
    EXPECT_EQ(host, Raw(&s.m_Header, 14));
    EXPECT_TRUE(s.m_Header.IsValid());
    s.m_Header.HTONL1();
    s.m_Header.HTONL1();
    EXPECT_EQ(host, Raw(&s.m_Header, 14));
}

TEST(RecordHeader, IsValidChecksLengthMagicAndDataLength) {
    CStatistic s;
    EXPECT_TRUE(s.IsValid());
    s.m_Header.nLen = 13;
    EXPECT_FALSE(s.IsValid());
    s.m_Header.nLen = 14;
    s.nDataLen = 4096;
    EXPECT_TRUE(s.m_Header.IsValid());
    EXPECT_FALSE(s.IsValid());
}

TEST(RecordHeader, SequenceWrapsFrom65535To1) {
    uint16_t prev = tagHEADER().nSeq;
    bool wrapped = false;
    for (int i = 0; i < 70000; i++) {
        uint16_t seq = tagHEADER().nSeq;
        ASSERT_NE(0, seq);
        if (prev == 65535) {
            ASSERT_EQ(1, seq);
            wrapped = true;
        } else {
            ASSERT_EQ(prev + 1, seq);
        }
        prev = seq;
    }
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(1, m_Statistic.m_Header.nSeq);
}

TEST(RecordHeader, RecordCarryingASequenceIsEmptyAndTakesNoNumber) {
    auto cleared = std::make_unique<CStatistic>();
    uint16_t next = static_cast<uint16_t>(cleared->m_Header.nSeq + 1);
    cleared->SetStatistic_int(1, 1);
    cleared->SetCmd(77);
    cleared->Clear();
    cleared->m_Header.nSeq = 4321;
    // Built over memory that is not zero, so that every byte is the constructor's.
    auto memory = std::make_unique<Bytes>(STAT_RECORD_SIZE, 0xAA);
    CStatistic* carried = new (memory->data()) CStatistic(4321);
    EXPECT_EQ(Raw(cleared.get(), STAT_RECORD_SIZE), Raw(carried, STAT_RECORD_SIZE));
    EXPECT_EQ(next == 0 ? 1 : next, tagHEADER().nSeq);
}

TEST(RecordChecksum, KnownValues) {
    const unsigned char abc[] = "abc";
    EXPECT_EQ(0x9D3B, checksum(abc, 3));
    EXPECT_EQ(0xFFFF, checksum(abc, 0));
    const unsigned char carry[] = {0xFF, 0xFF, 0x01, 0x00};  // 0xFFFF + 1 folds to 1
    EXPECT_EQ(0xFFFE, checksum(carry, 4));
    // 0x1FFFF folds to 0x10000, whose carry needs a second fold to give 1.
    const unsigned char twice[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00};
    EXPECT_EQ(0xFFFE, checksum(twice, 6));
}

TEST(RecordDump, PrintLogsHeaderAndEveryItem) {
    CStatistic s;
    s.SetCmd(9);
    ASSERT_EQ(STAT_OK, s.SetStatistic_int(100, 5));
    ASSERT_EQ(STAT_OK, Store(s, 7, {'a', 'b', 'c'}));
    unsigned short whole = checksum(reinterpret_cast<const unsigned char*>(&s), static_cast<int>(s.m_Header.nLen));
    unsigned short item0 = checksum(s.szData, 8);
    unsigned short item1 = checksum(s.szData + 8, 7);
    LogCapture log;
    s.Print();
    auto e = log.Entries();
    ASSERT_EQ(3u, e.size());
    EXPECT_EQ("$$$$$$$$cmd=9, checksum=" + std::to_string(whole) + ", count=2\n", e[0].message);
    EXPECT_EQ("report item:000,checksum=" + std::to_string(item0) + ",size=4,type=100\n", e[1].message);
    EXPECT_EQ("report item:001,checksum=" + std::to_string(item1) + ",size=3,type=7\n", e[2].message);
    for (auto& x : e) {
        EXPECT_EQ(STAT_LOG_TAG, x.tag);
        EXPECT_EQ('I', x.priority);
    }
}

TEST(RecordDump, CorruptedWalkIsReportedAndStops) {
    auto s = std::make_unique<CStatistic>();
    ASSERT_EQ(STAT_OK, Store(*s, 1, Filled(10, 1)));
    // Corrupt the record: the first item claims a size that puts the second
    // item's start past the data area, and a second item is claimed.
    s->szData[2] = 0xFF;
    s->szData[3] = 0x0F;  // 4095: the next item would start at 4099
    s->nItemCount = 2;
    LogCapture log;
    EXPECT_EQ(nullptr, s->FindType(2));
    EXPECT_EQ(1, log.Count(STAT_LOG_TAG, 'I', "数据错误,{file},{line}"));
    EXPECT_EQ(s->szData, s->FindType(1));  // the first item is still found
    s->Print();
    auto e = log.Entries();
    ASSERT_EQ(4u, e.size());
    EXPECT_THAT(e[1].message, ::testing::StartsWith("$$$$$$$$cmd=8, checksum="));
    EXPECT_THAT(e[2].message, ::testing::StartsWith("report item:000,"));
    EXPECT_TRUE(LogMatches(e[3].message, "数据错误,{file},{line}"));
}

TEST(RecordRead, NeverCopiesPastTheDataArea) {
    // A record corrupted from outside: its last item starts 8 bytes before
    // the data area's end and claims 1000 bytes. The record lies at the
    // start of a larger block whose bytes behind it are 0x55, so a copy
    // that ran past the data area would show them.
    struct Block {
        CStatistic s;
        uint8_t behind[2048];
    };
    auto block = std::make_unique<Block>();
    memset(block->behind, 0x55, sizeof block->behind);
    CStatistic& s = block->s;
    uint8_t* d = s.szData;
    const unsigned first = STAT_DATA_SIZE - 8 - STAT_ITEM_HEAD;   // the first item's value fills up to there
    d[0] = 1, d[1] = 0, d[2] = static_cast<uint8_t>(first), d[3] = static_cast<uint8_t>(first >> 8);
    uint8_t* last = d + STAT_DATA_SIZE - 8;
    last[0] = 2, last[1] = 0, last[2] = 0xE8, last[3] = 0x03;   // key 2, size 1000
    memcpy(last + STAT_ITEM_HEAD, "\1\2\3\4", 4);
    s.nItemCount = 2;
    Bytes expected = {1, 2, 3, 4};
    expected.resize(1000, 0xEE);   // nothing beyond the 4 bytes in the area
    EXPECT_EQ(expected, Get(s, 2, 1000));
}
