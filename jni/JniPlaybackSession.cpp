// The playback session's natives: a session's record, kept as an image in a
// Java array, and its packet. Contract in JniPlaybackSession.h.
#include "JniPlaybackSession.h"

#include <cstdint>

#include "iosreport.h"
#include "sta_jni_scoped.h"

// javac's header for the Java class, when the Java build made one: the
// compiler then rejects any native whose signature differs from the
// declaration in Java.
#if __has_include("com_zandrel_plorix_api_PlaybackSession.h")
#include "com_zandrel_plorix_api_PlaybackSession.h"
#endif

namespace {

// The most items of each kind one packet call stores: a session stores
// fewer of its own.
constexpr jint kMaxInts = 32;
constexpr jint kMaxStamps = 32;
constexpr jint kIntFields = 2;     // key, value
constexpr jint kStampFields = 3;   // key, seconds, microseconds
constexpr unsigned kStampSize = 8;

inline unsigned short Low16(jint v) { return static_cast<unsigned short>(v); }

// A session's record on the native's stack, loaded from its image. ok() is
// false when the array is no record's image; then nothing is stored or
// written back.
class SessionRecord {
public:
    SessionRecord(JNIEnv* env, jbyteArray image) : record_(m_Statistic.m_Header.nSeq) {
        if (image == nullptr || env->GetArrayLength(image) != static_cast<jsize>(STAT_RECORD_SIZE)) return;
        env->GetByteArrayRegion(image, 0, STAT_BODY_OFFSET, raw());
        if (!Sound()) return;
        unsigned len = record_.m_Header.nLen;
        if (len > STAT_BODY_OFFSET)
            env->GetByteArrayRegion(image, STAT_BODY_OFFSET, static_cast<jsize>(len - STAT_BODY_OFFSET),
                                    raw() + STAT_BODY_OFFSET);
        ok_ = true;
    }
    SessionRecord(const SessionRecord&) = delete;
    SessionRecord& operator=(const SessionRecord&) = delete;

    bool ok() const { return ok_; }
    CStatistic& record() { return record_; }

    // Whether an item of a value of size bytes leaves the items within room.
    bool Fits(unsigned size, jint room) const {
        return room >= 0 && record_.nDataLen + STAT_ITEM_HEAD + size <= static_cast<unsigned>(room);
    }

    // Writes the record's used bytes back into the image.
    void Save(JNIEnv* env, jbyteArray image) {
        jsize len = static_cast<jsize>(record_.m_Header.nLen < STAT_BODY_OFFSET ? STAT_BODY_OFFSET
                                                                                : record_.m_Header.nLen);
        env->SetByteArrayRegion(image, 0, len, raw());
    }

private:
    jbyte* raw() { return reinterpret_cast<jbyte*>(&record_); }

    // The header and the lengths are a record's: an empty one, or items
    // whose length the header counts.
    bool Sound() {
        unsigned len = record_.m_Header.nLen;
        if (!record_.m_Header.IsValid() || record_.nDataLen > STAT_DATA_LIMIT) return false;
        if (record_.nItemCount == 0) return record_.nDataLen == 0 && len == STAT_HEADER_SIZE;
        return len == STAT_BODY_OFFSET + record_.nDataLen;
    }

    CStatistic record_;
    bool ok_ = false;
};

// Copies count entries of fields ints each from a Java array into out,
// which holds max entries. False for a null array, a count out of 0 to max
// or beyond the array.
bool LoadEntries(JNIEnv* env, jintArray a, jint count, jint fields, jint max, jint* out) {
    if (count == 0) return true;
    if (a == nullptr || count < 0 || count > max || env->GetArrayLength(a) < count * fields) return false;
    env->GetIntArrayRegion(a, 0, count * fields, out);
    return true;
}

// A time stamp as the record's setters write it: seconds, then
// microseconds, each a signed 32-bit little-endian value.
void EncodeStamp(jint seconds, jint micros, unsigned char* out) {
    const uint32_t fields[2] = {static_cast<uint32_t>(seconds), static_cast<uint32_t>(micros)};
    for (int f = 0; f < 2; f++)
        for (int i = 0; i < 4; i++) out[4 * f + i] = static_cast<unsigned char>(fields[f] >> (8 * i));
}

}  // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_zandrel_plorix_api_PlaybackSession_newRecord(JNIEnv* env, jclass) {
    CStatistic record(m_Statistic.m_Header.nSeq);
    jbyteArray image = env->NewByteArray(static_cast<jsize>(STAT_RECORD_SIZE));
    if (image != nullptr)
        env->SetByteArrayRegion(image, 0, STAT_BODY_OFFSET, reinterpret_cast<const jbyte*>(&record));
    return image;
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_PlaybackSession_storeInt(JNIEnv* env, jclass, jbyteArray image,
                                                                            jint key, jint value, jint room) {
    SessionRecord s(env, image);
    if (!s.ok() || !s.Fits(sizeof(int32_t), room)) return STAT_ERR_PARAM;
    int r = s.record().SetStatistic_int(Low16(key), value);
    if (r == STAT_OK) s.Save(env, image);
    return r;
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_PlaybackSession_storeText(JNIEnv* env, jclass, jbyteArray image,
                                                                             jint key, jstring value, jint room) {
    if (value == nullptr) return STAT_ERR_PARAM;
    sta::JavaText text(env, value);
    if (text.text() == nullptr) return STAT_ERR_PARAM;
    SessionRecord s(env, image);
    if (!s.ok()) return STAT_ERR_PARAM;
    // An empty text has length 0, which the record refuses and logs itself.
    auto size = static_cast<unsigned>(text.size());
    if (size > 0 && !s.Fits(size, room)) return STAT_ERR_PARAM;
    auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(text.text()));
    int r = s.record().SetStatistic_String(Low16(key), bytes, size);
    if (r == STAT_OK) s.Save(env, image);
    return r;
}

JNIEXPORT jbyteArray JNICALL Java_com_zandrel_plorix_api_PlaybackSession_packet(JNIEnv* env, jclass,
                                                                                jbyteArray image, jint command,
                                                                                jintArray ints, jint nInts,
                                                                                jintArray stamps, jint nStamps) {
    jint intFields[kMaxInts * kIntFields];
    jint stampFields[kMaxStamps * kStampFields];
    if (!LoadEntries(env, ints, nInts, kIntFields, kMaxInts, intFields) ||
        !LoadEntries(env, stamps, nStamps, kStampFields, kMaxStamps, stampFields))
        return nullptr;
    SessionRecord s(env, image);
    if (!s.ok()) return nullptr;
    CStatistic& record = s.record();
    record.SetCmd(Low16(command));
    // What does not fit is left out; the session keeps room for its items.
    for (jint i = 0; i < nInts; i++)
        record.SetStatistic_int(Low16(intFields[kIntFields * i]), intFields[kIntFields * i + 1]);
    for (jint i = 0; i < nStamps; i++) {
        const jint* f = stampFields + kStampFields * i;
        unsigned char value[kStampSize];
        EncodeStamp(f[1], f[2], value);
        record.SetStatistic_String(Low16(f[0]), value, kStampSize);
    }
    unsigned char packet[STAT_RECORD_SIZE];
    unsigned len = record.CopyPacket(packet);
    // The one allocation: null with OutOfMemoryError pending when it fails.
    jbyteArray out = env->NewByteArray(static_cast<jsize>(len));
    if (out != nullptr) env->SetByteArrayRegion(out, 0, static_cast<jsize>(len), reinterpret_cast<jbyte*>(packet));
    return out;
}

}  // extern "C"
