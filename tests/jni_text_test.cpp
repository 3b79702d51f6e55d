// String arguments of the statistics natives on a runtime that writes
// modified UTF-8 as ART does (a surrogate pair as one 4-byte sequence,
// GetStringUTFRegion without a terminating zero): the natives take the
// runtime's bytes, and ask it for a copy of its own (an allocation) only
// for a text longer than 4095 bytes. The JVM's side is in
// JniStatisticTextTest.java.
#include <gtest/gtest.h>
#include <jni.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "JniStatistic.h"
#include "iosreport.h"
#include "report_record.h"

namespace {

// A Java string of the fake runtime: its UTF-16 units.
struct FakeString {
    std::u16string units;
};

FakeString* Str(jstring s) { return reinterpret_cast<FakeString*>(s); }

// ART's modified UTF-8: U+0001 to U+007F one byte, U+0000 and up to U+07FF
// two, a valid surrogate pair four, any other unit three.
std::string ArtUtf(const std::u16string& u) {
    std::string out;
    for (size_t i = 0; i < u.size(); i++) {
        unsigned c = u[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
            unsigned cp = 0x10000 + ((c - 0xD800) << 10) + (u[++i] - 0xDC00);
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (c >= 1 && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// What the natives asked of the runtime.
struct Calls {
    int any = 0;        // string functions called at all
    int copies = 0;     // GetStringUTFChars that gave a copy
    int releases = 0;   // ReleaseStringUTFChars
    bool outOfMemory = false;   // GetStringUTFChars fails
};
Calls g_calls;

jsize JNICALL GetStringLength(JNIEnv*, jstring s) {
    g_calls.any++;
    return static_cast<jsize>(Str(s)->units.size());
}

jsize JNICALL GetStringUTFLength(JNIEnv*, jstring s) {
    g_calls.any++;
    return static_cast<jsize>(ArtUtf(Str(s)->units).size());
}

void JNICALL GetStringRegion(JNIEnv*, jstring s, jsize start, jsize len, jchar* buf) {
    g_calls.any++;
    const std::u16string& u = Str(s)->units;
    EXPECT_TRUE(start >= 0 && len >= 0 && static_cast<size_t>(start) + len <= u.size());
    memcpy(buf, u.data() + start, sizeof(jchar) * len);
}

// The bytes and no terminator; the byte after them is not zero, as the
// buffer's earlier contents need not be.
void JNICALL GetStringUTFRegion(JNIEnv*, jstring s, jsize start, jsize len, char* buf) {
    g_calls.any++;
    const std::u16string& u = Str(s)->units;
    EXPECT_TRUE(start >= 0 && len >= 0 && static_cast<size_t>(start) + len <= u.size());
    std::string bytes = ArtUtf(u.substr(start, len));
    memcpy(buf, bytes.data(), bytes.size());
    buf[bytes.size()] = 'Z';
}

const char* JNICALL GetStringUTFChars(JNIEnv*, jstring s, jboolean* isCopy) {
    g_calls.any++;
    if (g_calls.outOfMemory) return nullptr;
    g_calls.copies++;
    if (isCopy != nullptr) *isCopy = JNI_TRUE;
    return strdup(ArtUtf(Str(s)->units).c_str());
}

void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring, const char* text) {
    g_calls.releases++;
    free(const_cast<char*>(text));
}

class JniTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls = Calls();
        table_.GetStringLength = GetStringLength;
        table_.GetStringUTFLength = GetStringUTFLength;
        table_.GetStringRegion = GetStringRegion;
        table_.GetStringUTFRegion = GetStringUTFRegion;
        table_.GetStringUTFChars = GetStringUTFChars;
        table_.ReleaseStringUTFChars = ReleaseStringUTFChars;
        env_.functions = &table_;
        m_Statistic.Clear();
    }

    jstring J(FakeString& s) { return reinterpret_cast<jstring>(&s); }

    int SetStringKV(jint key, FakeString& s) {
        return Java_com_zandrel_plorix_api_JniStatistic_setStringKV(&env_, nullptr, key, J(s));
    }

    // The value stored under key, or "<none>".
    static std::string Stored(unsigned short key) {
        const unsigned char* item = m_Statistic.FindType(key);
        if (item == nullptr) return "<none>";
        unsigned n = item[2] | (item[3] << 8);
        return std::string(reinterpret_cast<const char*>(item + STAT_ITEM_HEAD), n);
    }

    JNINativeInterface_ table_{};
    JNIEnv env_{};
};

std::u16string Repeat(const std::u16string& s, size_t n) {
    std::u16string out;
    for (size_t i = 0; i < n; i++) out += s;
    return out;
}

TEST_F(JniTextTest, StoredTextIsTheRuntimesBytesWithoutACopyOfItsOwn) {
    const std::u16string texts[] = {
        u"a", u"\u007f", u"\u0080", u"\u07ff", u"\u0800", u"\uffff", std::u16string(1, u'\0'),
        u"\U0001F600",                            // a pair: four bytes here, not six
        u"x\U0001F600y", u"\U0010FFFF",
        std::u16string(1, u'\xD83D'),             // lone surrogates
        std::u16string(1, u'\xDE00'), u"a" + std::u16string(1, u'\xD83D'),
        Repeat(u"\u00e9", 1365), Repeat(u"\u00e9", 1366), Repeat(u"\u4e2d", 1363), Repeat(u"a", 4091),
        Repeat(u"\U0001F600", 1000) + u"abc",     // 4003 bytes
    };
    for (const std::u16string& t : texts) {
        SCOPED_TRACE(testing::Message() << t.size() << " units, first U+" << std::hex << unsigned(t[0]));
        FakeString s{t};
        m_Statistic.Clear();
        EXPECT_EQ(0, SetStringKV(7, s));
        EXPECT_EQ(ArtUtf(t), Stored(7));
        EXPECT_EQ(0, g_calls.copies);
    }
}

TEST_F(JniTextTest, RuntimeEncodedPathEndsWhereTheRuntimesBytesEnd) {
    char dir[] = "/tmp/sta_jni_text_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string d(dir);
    FakeString path{std::u16string(d.begin(), d.end()) + u"/\U0001F600-report"};
    m_Statistic.SetStatistic_int(1, 1);
    EXPECT_EQ(SAVE_OK, Java_com_zandrel_plorix_api_JniStatistic_saveReportData(&env_, nullptr, J(path)));
    EXPECT_EQ(0, unlink(ArtUtf(path.units).c_str()));
    EXPECT_EQ(0, rmdir(dir));   // nothing else was written there
    EXPECT_EQ(0, g_calls.copies);
}

TEST_F(JniTextTest, OnlyATextLongerThan4095BytesIsTheRuntimesCopy) {
    struct Case {
        std::u16string text;
        int copies;
    } cases[] = {
        {Repeat(u"a", 4095), 0},
        {Repeat(u"\u4e2d", 1365), 0},          // 4095 bytes
        {Repeat(u"a", 4096), 1},
        {Repeat(u"\u4e2d", 1366), 1},          // 4098 bytes
        {Repeat(u"\U0001F600", 1024), 1},      // 4096 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << ArtUtf(c.text).size() << " bytes");
        g_calls = Calls();
        FakeString s{c.text};
        EXPECT_EQ(STAT_ERR_PARAM, SetStringKV(7, s));   // too long for the record either way
        EXPECT_EQ(c.copies, g_calls.copies);
        EXPECT_EQ(c.copies, g_calls.releases);
    }
    EXPECT_EQ(14u, CurrentPacket().size());
}

TEST_F(JniTextTest, OutOfMemoryFailsOnlyATextThatNeedsTheRuntimesCopy) {
    g_calls.outOfMemory = true;
    FakeString fits{Repeat(u"\u4e2d", 1000)};
    FakeString tooLong{Repeat(u"a", 5000)};
    EXPECT_EQ(0, SetStringKV(1, fits));
    EXPECT_EQ(STAT_ERR_PARAM, SetStringKV(2, tooLong));
    EXPECT_EQ(STAT_ERR_PARAM, Java_com_zandrel_plorix_api_JniStatistic_saveReportData(&env_, nullptr, J(tooLong)));
    EXPECT_EQ(0, g_calls.releases);   // nothing to give back
    EXPECT_EQ(ArtUtf(fits.units), Stored(1));
    EXPECT_EQ("<none>", Stored(2));
}

TEST_F(JniTextTest, NullStringIsNeverHandedToTheRuntime) {
    FakeString path{u"/nonexistent/sta"};
    EXPECT_EQ(STAT_ERR_PARAM, Java_com_zandrel_plorix_api_JniStatistic_setStringKV(&env_, nullptr, 1, nullptr));
    EXPECT_EQ(STAT_ERR_PARAM, Java_com_zandrel_plorix_api_JniStatistic_report(&env_, nullptr, nullptr, 9, 1, 0));
    EXPECT_EQ(STAT_ERR_PARAM, Java_com_zandrel_plorix_api_JniStatistic_setSavePath(&env_, nullptr, 1, nullptr));
    EXPECT_EQ(STAT_ERR_PARAM, Java_com_zandrel_plorix_api_JniStatistic_saveReportData(&env_, nullptr, nullptr));
    EXPECT_EQ(STAT_ERR_PARAM,
              Java_com_zandrel_plorix_api_JniStatistic_reportUnSuccedData(&env_, nullptr, nullptr, 9, 1, 0, J(path)));
    EXPECT_EQ(0, g_calls.any);
}

}  // namespace
