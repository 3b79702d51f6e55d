// The statistics natives: thin conversions from Java values to the record's
// operations on m_Statistic. Contract in JniStatistic.h.
#include "JniStatistic.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "iosreport.h"
#define STA_LOG_TAG STAT_LOG_TAG
#include "sta_log.h"

// javac's header for the Java class, when the Java build made one: the
// compiler then rejects any native whose signature differs from the
// declaration in Java.
#if __has_include("com_zandrel_plorix_api_JniStatistic.h")
#include "com_zandrel_plorix_api_JniStatistic.h"
#endif

namespace {

// The modified UTF-8 text of a Java string for the length of one call,
// NUL-terminated, with the bytes and length that GetStringUTFChars and
// strlen give for it. A text of up to kCapacity - 1 bytes is copied into the
// object itself, so taking it allocates nothing, in the library or in the
// runtime: every text that a record value, a host name or a path can use
// fits. A longer one is the runtime's own copy (GetStringUTFChars), owned by
// the object and given back when it is destroyed.
//
// text() is null for a null string, which is never handed to the runtime,
// and when the runtime could not copy a long text (it is out of memory and
// an OutOfMemoryError is pending, so no further JNI call that may not run
// with a pending exception is made).
//
// Self-contained (JNI and the C library only), so that other natives can
// take their texts the same way.
class JavaText {
public:
    static constexpr size_t kCapacity = 4096;   // bytes held in place, terminating zero included

    JavaText(JNIEnv* env, jstring s);
    ~JavaText() {
        if (borrowed_ != nullptr) env_->ReleaseStringUTFChars(s_, borrowed_);
    }
    JavaText(const JavaText&) = delete;
    JavaText& operator=(const JavaText&) = delete;

    const char* text() const { return text_; }
    // The text's length in bytes, without the terminating zero.
    size_t size() const { return size_; }

private:
    // A string of at most this many UTF-16 units is encoded here; at three
    // bytes a unit it always fits in place.
    static constexpr jsize kEncodedUnits = (kCapacity - 1) / 3;

    static bool Encode(const jchar* units, jsize n, char* out, size_t* size);

    JNIEnv* env_;
    jstring s_;
    const char* text_ = nullptr;
    const char* borrowed_ = nullptr;   // the runtime's copy of a long text, or null
    size_t size_ = 0;
    char held_[kCapacity];
};

JavaText::JavaText(JNIEnv* env, jstring s) : env_(env), s_(s) {
    if (s == nullptr) return;
    jsize n = env->GetStringLength(s);
    if (n <= kEncodedUnits) {
        // Two calls that copy the string's UTF-16 units, then our encoder.
        jchar units[kEncodedUnits];
        env->GetStringRegion(s, 0, n, units);
        if (Encode(units, n, held_, &size_)) {
            held_[size_] = '\0';
            text_ = held_;
            return;
        }
    }
    // A text with a surrogate, or a long one: the runtime's encoder, still
    // into the object when the text fits.
    jsize bytes = env->GetStringUTFLength(s);
    if (bytes >= 0 && static_cast<size_t>(bytes) < kCapacity) {
        env->GetStringUTFRegion(s, 0, n, held_);
        held_[bytes] = '\0';   // not every runtime writes it
        size_ = static_cast<size_t>(bytes);
        text_ = held_;
        return;
    }
    borrowed_ = env->GetStringUTFChars(s, nullptr);
    if (borrowed_ != nullptr) {
        size_ = strlen(borrowed_);
        text_ = borrowed_;
    }
}

// Writes the n units as modified UTF-8 to out, which has room for three
// bytes a unit, and sets *size to the byte count: U+0001 to U+007F as one
// byte, U+0000 and U+0080 to U+07FF as two, the rest of the BMP as three.
// Returns false at the first surrogate and leaves such a text to the
// runtime: runtimes differ in how they write a surrogate pair (HotSpot as
// two 3-byte sequences, ART as one 4-byte sequence), and the text must keep
// the bytes that the runtime in use gives it.
bool JavaText::Encode(const jchar* units, jsize n, char* out, size_t* size) {
    // Most texts are ASCII: narrowed and checked in one plain loop, which
    // compilers vectorise (gcc at -O3, clang at -O2); any other text is
    // encoded again from the start below.
    unsigned notAscii = 0;
    for (jsize i = 0; i < n; i++) {
        out[i] = static_cast<char>(units[i]);
        notAscii |= static_cast<jchar>(units[i] - 1) >= 0x7F;
    }
    if (notAscii == 0) {
        *size = static_cast<size_t>(n);
        return true;
    }
    char* p = out;
    for (jsize i = 0; i < n; i++) {
        unsigned c = units[i];
        if (c - 1u < 0x7Fu) {
            *p++ = static_cast<char>(c);
        } else if (c < 0x800u) {
            *p++ = static_cast<char>(0xC0u | (c >> 6));
            *p++ = static_cast<char>(0x80u | (c & 0x3Fu));
        } else if (c - 0xD800u < 0x800u) {
            return false;
        } else {
            *p++ = static_cast<char>(0xE0u | (c >> 12));
            *p++ = static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
            *p++ = static_cast<char>(0x80u | (c & 0x3Fu));
        }
    }
    *size = static_cast<size_t>(p - out);
    return true;
}

// Java ints to the record's 16-bit keys, ports and commands: the upper 16
// bits are dropped.
inline unsigned short Low16(jint v) { return static_cast<unsigned short>(v); }
// The Java timeout's 32 bits, read as unsigned milliseconds.
inline unsigned int Millis(jint v) { return static_cast<unsigned int>(v); }
inline bool Flag(jboolean b) { return b != JNI_FALSE; }

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setIntKV(JNIEnv*, jclass, jint key, jint value) {
    return m_Statistic.SetStatistic_int(Low16(key), value);
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setLongKV(JNIEnv*, jclass, jint key, jlong value) {
    // Only the low 32 bits, as a signed 32-bit integer.
    return m_Statistic.SetStatistic_long(Low16(key), static_cast<int32_t>(static_cast<uint32_t>(value)));
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setStringKV(JNIEnv* env, jclass, jint key,
                                                                            jstring value) {
    if (value == nullptr) {
        STA_LOGI("setStringKV value is null,%s,%d\n", STA_SRC, __LINE__);
        return STAT_ERR_PARAM;
    }
    JavaText text(env, value);
    if (text.text() == nullptr) return STAT_ERR_PARAM;
    // The text's bytes without the terminating zero; the empty string gives
    // length 0, which the record refuses and logs itself.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.text());
    return m_Statistic.SetStatistic_String(Low16(key), const_cast<unsigned char*>(bytes),
                                           static_cast<unsigned int>(text.size()));
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_clear(JNIEnv*, jclass) {
    return m_Statistic.Clear();
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_report(JNIEnv* env, jclass, jstring server,
                                                                       jint nPort, jboolean bUseUdp,
                                                                       jint nTimeout) {
    if (server == nullptr) {
        STA_LOGI("setStringKV value is null,%s,%d\n", STA_SRC, __LINE__);
        return STAT_ERR_PARAM;
    }
    JavaText utf8Server(env, server);
    if (utf8Server.text() == nullptr) return STAT_ERR_PARAM;
    // The line shows the arguments as they arrived from Java: the full port
    // number and the timeout as a signed value.
    STA_LOGI("report,server=%s,bUseUdp =%d,nPort=%d,nTimeout=%d\n", utf8Server.text(), static_cast<int>(bUseUdp),
             static_cast<int>(nPort), static_cast<int>(nTimeout));
    return m_Statistic.Report(utf8Server.text(), Low16(nPort), Flag(bUseUdp), Millis(nTimeout));
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setStartTime(JNIEnv*, jclass) {
    return m_Statistic.SetStartTime();
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setActiveTime(JNIEnv*, jclass) {
    return m_Statistic.SetActiveTime();
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setPlayTime(JNIEnv*, jclass) {
    return m_Statistic.SetPlayTime();
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setPlayEndTime(JNIEnv*, jclass) {
    return m_Statistic.SetPlayEndTime();
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setBufferingStartTime(JNIEnv*, jclass) {
    return m_Statistic.setBufferingStartTime();
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setBufferingEndTime(JNIEnv*, jclass) {
    return m_Statistic.setBufferingEndTime();
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setLastDragStartTime(JNIEnv*, jclass) {
    return m_Statistic.setLastDragStartTime();
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setLastDragEndTime(JNIEnv*, jclass) {
    return m_Statistic.setLastDragEndTime();
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setRequestTime(JNIEnv*, jclass) {
    return m_Statistic.setRequestTime();
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setResponseTime(JNIEnv*, jclass) {
    return m_Statistic.setResponseTime();
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setLoadingTime(JNIEnv*, jclass) {
    return m_Statistic.setLoadingTime();
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setTime(JNIEnv*, jclass, jint type) {
    // The record takes the key's low 16 bits itself.
    return m_Statistic.setTime(static_cast<enumReportType>(type));
}

JNIEXPORT void JNICALL Java_com_zandrel_plorix_api_JniStatistic_setCommand(JNIEnv*, jclass, jint command) {
    m_Statistic.SetCmd(Low16(command));
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setSavePath(JNIEnv* env, jclass, jboolean flag,
                                                                            jstring path) {
    JavaText text(env, path);
    if (text.text() == nullptr) {
        STA_LOGI("set save path is null,%s,%d\n", STA_SRC, __LINE__);
        return STAT_ERR_PARAM;
    }
    m_Statistic.SetLogPath(Flag(flag), text.text());
    return STAT_OK;
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_saveReportData(JNIEnv* env, jclass, jstring path) {
    JavaText text(env, path);
    if (text.text() == nullptr) {
        STA_LOGI("set save path is null,%s,%d\n", STA_SRC, __LINE__);
        return STAT_ERR_PARAM;
    }
    // SAVE_OK only when the whole packet is in the file, else SAVE_ERR_WRITE.
    return m_Statistic.SaveReportData(text.text());
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_reportUnSuccedData(JNIEnv* env, jclass,
                                                                                   jstring server, jint nPort,
                                                                                   jboolean bUseUdp, jint nTimeout,
                                                                                   jstring path) {
    JavaText utf8Server(env, server);
    if (utf8Server.text() == nullptr) {
        STA_LOGI("utf8Server is null,%s,%d\n", STA_SRC, __LINE__);
        return STAT_ERR_PARAM;
    }
    JavaText utf8Path(env, path);
    if (utf8Path.text() == nullptr) {
        STA_LOGI("set save path is null,%s,%d\n", STA_SRC, __LINE__);
        return STAT_ERR_PARAM;
    }
    return m_Statistic.ReportUnSuccedData(utf8Server.text(), Low16(nPort), Flag(bUseUdp), Millis(nTimeout),
                                          utf8Path.text());
}

}  // extern "C"
