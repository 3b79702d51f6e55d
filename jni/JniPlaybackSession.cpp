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
constexpr unsigned kIntSize = 4;
constexpr unsigned kStampSize = 8;
static_assert(kMaxInts + kMaxStamps <= static_cast<jint>(STAT_BATCH), "a packet's items take one walk of the record");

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

void EncodeLe32(jint v, unsigned char* out) {
    for (int i = 0; i < 4; i++) out[i] = static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i));
}

// The session's items of one packet, from the fields Java packed into one
// array: the values encoded as the record's setters write them (an integer
// as 4 little-endian bytes; a stamp as seconds, then microseconds, each a
// signed 32-bit little-endian value), integers first.
class PacketItems {
public:
    // False for a null array, counts out of 0 to their maximum or beyond
    // the array.
    bool Load(JNIEnv* env, jintArray a, jint nInts, jint nStamps) {
        if (nInts < 0 || nInts > kMaxInts || nStamps < 0 || nStamps > kMaxStamps) return false;
        jint count = nInts * kIntFields + nStamps * kStampFields;
        if (count == 0) return true;
        if (a == nullptr || env->GetArrayLength(a) < count) return false;
        env->GetIntArrayRegion(a, 0, count, fields_);
        for (jint i = 0; i < nInts; i++) {
            const jint* f = fields_ + kIntFields * i;
            EncodeLe32(f[1], Add(f[0], kIntSize));
        }
        for (jint i = 0; i < nStamps; i++) {
            const jint* f = fields_ + kIntFields * nInts + kStampFields * i;
            unsigned char* value = Add(f[0], kStampSize);
            EncodeLe32(f[1], value);
            EncodeLe32(f[2], value + 4);
        }
        return true;
    }
    const StatItem* items() const { return items_; }
    unsigned count() const { return n_; }

private:
    unsigned char* Add(jint key, unsigned size) {
        unsigned char* value = values_ + used_;
        items_[n_++] = StatItem{Low16(key), value, size};
        used_ += size;
        return value;
    }

    jint fields_[kMaxInts * kIntFields + kMaxStamps * kStampFields];
    unsigned char values_[kMaxInts * kIntSize + kMaxStamps * kStampSize];
    StatItem items_[kMaxInts + kMaxStamps];
    unsigned n_ = 0;
    unsigned used_ = 0;
};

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
                                                                                jintArray fields, jint nInts,
                                                                                jint nStamps) {
    PacketItems items;
    if (!items.Load(env, fields, nInts, nStamps)) return nullptr;
    SessionRecord s(env, image);
    if (!s.ok()) return nullptr;
    CStatistic& record = s.record();
    if (record.m_Header.nCmd != Low16(command)) record.SetCmd(Low16(command));
    // What does not fit is left out; the session keeps room for its items.
    record.SetStatistic_Items(items.items(), items.count());
    unsigned char packet[STAT_RECORD_SIZE];
    unsigned len = record.CopyPacket(packet);
    // The one allocation: null with OutOfMemoryError pending when it fails.
    jbyteArray out = env->NewByteArray(static_cast<jsize>(len));
    if (out != nullptr) env->SetByteArrayRegion(out, 0, static_cast<jsize>(len), reinterpret_cast<jbyte*>(packet));
    return out;
}

}  // extern "C"
