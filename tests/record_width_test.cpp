// Values whose C type is 32 bits wide on 32-bit ARM and 64 bits wide on a
// 64-bit host: SetStatistic_long's long, the time stamp's seconds and the
// push client's g_time. The
// packet carries the same bytes for them on both targets.
#include <gtest/gtest.h>

#include <jni.h>
#include <sys/time.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <vector>

#include "iosreport.h"
#include "report_record.h"
#include "net_tcp.h"

namespace {


// The packet of a record holding one item: header (command 8), body prefix,
// then the item's head and value.
Bytes OneItemPacket(const CStatistic& s, uint16_t key, const Bytes& value) {
    uint8_t len = static_cast<uint8_t>(STAT_BODY_OFFSET + STAT_ITEM_HEAD + value.size());
    uint8_t dataLen = static_cast<uint8_t>(STAT_ITEM_HEAD + value.size());
    Bytes p = {0, 0, 0, len, 0x00, 0xAB, 0x41, 0x30, 0x00, 0x08};
    p.push_back(static_cast<uint8_t>(s.m_Header.nSeq));
    p.push_back(static_cast<uint8_t>(s.m_Header.nSeq >> 8));
    p.insert(p.end(), {0x00, 0x02, dataLen, 0, 0, 0, 0, 0, 1, 0});
    p.insert(p.end(), {static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(value.size()), 0});
    p.insert(p.end(), value.begin(), value.end());
    return p;
}

// Byte order read here, apart from the library's and the fuzzers' on
// purpose: an oracle that shared the code it checks would share its faults.
int32_t Le32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The seconds now, from the clock the time stamps read: time() may lag it
// by up to a second near a second boundary.
time_t Now() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec;
}

}  // namespace

// The JDK's jni.h, which the build uses for every target but Android, gives
// the Java widths on a 32-bit target too.
static_assert(sizeof(jint) == 4 && sizeof(jlong) == 8 && sizeof(jbyte) == 1 && sizeof(jboolean) == 1,
              "JNI types have their Java widths");

TEST(RecordWidth, ArmTargetHas32BitLongAndTime) {
#if defined(__arm__)
    EXPECT_EQ(4u, sizeof(long));
    EXPECT_EQ(4u, sizeof(time_t));
    EXPECT_EQ(4u, sizeof g_time);  // the push client's last refresh
#else
    GTEST_SKIP() << "32-bit ARM only";
#endif
}

TEST(RecordWidth, LongIsStoredAsItsLow32BitsLittleEndian) {
    struct {
        long value;
        Bytes bytes;
    } cases[] = {
        {5, {0x05, 0x00, 0x00, 0x00}},
        {-2, {0xFE, 0xFF, 0xFF, 0xFF}},
        {INT32_MAX, {0xFF, 0xFF, 0xFF, 0x7F}},
        {INT32_MIN, {0x00, 0x00, 0x00, 0x80}},
#if LONG_MAX > INT32_MAX
        // Only a 64-bit long has bits above the 32 that travel.
        {0x123456789L, {0x89, 0x67, 0x45, 0x23}},
        {-0x100000002L, {0xFE, 0xFF, 0xFF, 0xFF}},
        {LONG_MAX, {0xFF, 0xFF, 0xFF, 0xFF}},
#endif
    };
    for (auto& c : cases) {
        CStatistic s;
        ASSERT_EQ(STAT_OK, s.SetStatistic_long(300, c.value));
        EXPECT_EQ(OneItemPacket(s, 300, c.bytes), PacketOf(s)) << c.value;
    }
}

TEST(RecordWidth, TimeStampIsTwo32BitLittleEndianFields) {
    CStatistic s;
    time_t before = Now();
    ASSERT_EQ(STAT_OK, s.SetPlayTime());
    time_t after = Now();
    Bytes p = PacketOf(s);
    ASSERT_EQ(34u, p.size());
    Bytes value(p.begin() + 26, p.end());
    int32_t sec = Le32(value.data());
    int32_t usec = Le32(value.data() + 4);
    EXPECT_GE(sec, static_cast<int32_t>(before));
    EXPECT_LE(sec, static_cast<int32_t>(after));
    EXPECT_GE(usec, 0);
    EXPECT_LT(usec, 1000000);
    EXPECT_EQ(OneItemPacket(s, REPORT_TYPE_PLAY, value), p);
}
