// The statistics natives: thin conversions from Java values to the record's
// operations on m_Statistic. Contract in JniStatistic.h.
#include "JniStatistic.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <string>
#include <vector>

#include "file_util.h"
#include "iosreport.h"
#include "sta_jni_scoped.h"
#define STA_LOG_TAG STAT_LOG_TAG
#include "sta_log.h"

// javac's header for the Java class, when the Java build made one: the
// compiler then rejects any native whose signature differs from the
// declaration in Java.
#if __has_include("com_zandrel_plorix_api_JniStatistic.h")
#include "com_zandrel_plorix_api_JniStatistic.h"
#endif
#if __has_include("com_zandrel_plorix_api_ReportQueue.h")
#include "com_zandrel_plorix_api_ReportQueue.h"
#endif

namespace {

using sta::JavaText;

// Java ints to the record's 16-bit keys, ports and commands: the upper 16
// bits are dropped.
inline unsigned short Low16(jint v) { return static_cast<unsigned short>(v); }
// The Java timeout's 32 bits, read as unsigned milliseconds.
inline unsigned int Millis(jint v) { return static_cast<unsigned int>(v); }
inline bool Flag(jboolean b) { return b != JNI_FALSE; }

// The bytes of a packet handed in from Java, copied onto the native's stack
// (GetByteArrayRegion: nothing is pinned or allocated). ok() is false for a
// null array, an empty one and one longer than the largest packet, each
// logged.
class JavaPacket {
public:
    JavaPacket(JNIEnv* env, jbyteArray a) {
        if (a == nullptr) {
            STA_LOGI("packet is null,%s,%d\n", STA_SRC, __LINE__);
            return;
        }
        jsize n = env->GetArrayLength(a);
        if (n < 1 || n > static_cast<jsize>(STAT_MAX_PACKET)) {
            STA_LOGI("packet length %d is not 1 to %u,%s,%d\n", static_cast<int>(n), STAT_MAX_PACKET, STA_SRC,
                     __LINE__);
            return;
        }
        env->GetByteArrayRegion(a, 0, n, reinterpret_cast<jbyte*>(bytes_));
        len_ = static_cast<unsigned>(n);
    }
    bool ok() const { return len_ > 0; }
    const unsigned char* bytes() const { return bytes_; }
    unsigned len() const { return len_; }

private:
    unsigned len_ = 0;
    unsigned char bytes_[STAT_MAX_PACKET];
};

// The queue's lock file, in its directory.
constexpr char kQueueLockName[] = ".lock";
// A queued report's name: 19 digits, then this.
constexpr char kQueueSuffix[] = ".report";
constexpr size_t kQueueDigits = 19;
constexpr size_t kQueueNameLen = kQueueDigits + sizeof kQueueSuffix - 1;

bool IsQueueName(const char* name, size_t len) {
    if (len != kQueueNameLen) return false;
    for (size_t i = 0; i < kQueueDigits; i++)
        if (name[i] < '0' || name[i] > '9') return false;
    return memcmp(name + kQueueDigits, kQueueSuffix, sizeof kQueueSuffix - 1) == 0;
}

// The temporary file of a save to a queued report's name.
bool IsQueueTemp(const char* name) { return sta::IsTempName(name, kQueueNameLen, IsQueueName); }

// Names of printable ASCII only go to Java: every name the queue makes or
// reads is one, and any other could not be handed over as modified UTF-8.
bool IsPlainAscii(const char* name) {
    for (; *name != '\0'; name++)
        if (static_cast<unsigned char>(*name) < 0x20 || static_cast<unsigned char>(*name) > 0x7E) return false;
    return true;
}

// The server of report and sendPacket: a null one is refused, else its
// text is logged with the other arguments as they arrived from Java (the
// full port number, the timeout as a signed value) and handed to send.
template <class Send>
jint WithReportServer(JNIEnv* env, jstring server, jint nPort, jboolean bUseUdp, jint nTimeout, Send send) {
    if (server == nullptr) {
        // The null-server line names setStringKV, as it always did: log readers match this text.
        STA_LOGI("setStringKV value is null,%s,%d\n", STA_SRC, __LINE__);
        return STAT_ERR_PARAM;
    }
    JavaText utf8Server(env, server);
    if (utf8Server.text() == nullptr) return STAT_ERR_PARAM;
    STA_LOGI("report,server=%s,bUseUdp =%d,nPort=%d,nTimeout=%d\n", utf8Server.text(), static_cast<int>(bUseUdp),
             static_cast<int>(nPort), static_cast<int>(nTimeout));
    return send(utf8Server.text());
}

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
    return WithReportServer(env, server, nPort, bUseUdp, nTimeout, [=](const char* utf8Server) {
        return m_Statistic.Report(utf8Server, Low16(nPort), Flag(bUseUdp), Millis(nTimeout));
    });
}

JNIEXPORT jbyteArray JNICALL Java_com_zandrel_plorix_api_JniStatistic_copyPacket(JNIEnv* env, jclass) {
    unsigned char packet[STAT_RECORD_SIZE];
    unsigned len = m_Statistic.CopyPacket(packet);
    // The one allocation: null with OutOfMemoryError pending when it fails.
    jbyteArray a = env->NewByteArray(static_cast<jsize>(len));
    if (a != nullptr) env->SetByteArrayRegion(a, 0, static_cast<jsize>(len), reinterpret_cast<jbyte*>(packet));
    return a;
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_sendPacket(JNIEnv* env, jclass, jbyteArray packet,
                                                                           jstring server, jint nPort,
                                                                           jboolean bUseUdp, jint nTimeout) {
    JavaPacket bytes(env, packet);
    if (!bytes.ok()) return STAT_ERR_PARAM;
    return WithReportServer(env, server, nPort, bUseUdp, nTimeout, [&](const char* utf8Server) {
        return ReportPacket(bytes.bytes(), bytes.len(), utf8Server, Low16(nPort), Flag(bUseUdp), Millis(nTimeout));
    });
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_saveNewPacket(JNIEnv* env, jclass,
                                                                              jbyteArray packet, jstring path) {
    JavaPacket bytes(env, packet);
    if (!bytes.ok()) return STAT_ERR_PARAM;
    JavaText text(env, path);
    if (text.text() == nullptr) {
        STA_LOGI("set save path is null,%s,%d\n", STA_SRC, __LINE__);
        return STAT_ERR_PARAM;
    }
    return SaveNewPacket(bytes.bytes(), bytes.len(), text.text());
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

// ---------------------------------------------------------------------------
// ReportQueue's natives: the queue directory's lock, its listing, the sweep
// of its abandoned temporary files, the sync of a directory, the re-send of
// a packet read from its file. Contract in JniStatistic.h.

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_ReportQueue_openLock(JNIEnv* env, jclass, jstring dir,
                                                                        jboolean directory) {
    JavaText path(env, dir);
    if (path.text() == nullptr) return -1;
    int err = 0;
    sta::OwnedFd dirfd(sta::OpenDirectory(path.text(), &err));
    if (Flag(directory)) return dirfd.release();
    return dirfd.valid() ? sta::OpenLockFile(dirfd.get(), kQueueLockName, &err) : -1;
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_ReportQueue_lock(JNIEnv*, jclass, jint fd, jint waitMs) {
    int err = 0;
    return sta::LockWithin(fd, waitMs < 0 ? 0u : static_cast<unsigned>(waitMs), &err);
}

JNIEXPORT jlong JNICALL Java_com_zandrel_plorix_api_ReportQueue_readCounter(JNIEnv*, jclass, jint fd) {
    int64_t v = 0;
    int err = 0;
    return sta::ReadCounter(fd, &v, &err) && v >= 0 ? v : -1;
}

JNIEXPORT jboolean JNICALL Java_com_zandrel_plorix_api_ReportQueue_writeCounter(JNIEnv*, jclass, jint fd,
                                                                                jlong value) {
    int err = 0;
    return sta::WriteCounter(fd, value, &err) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_zandrel_plorix_api_ReportQueue_closeLock(JNIEnv*, jclass, jint fd) {
    const sta::OwnedFd owned(fd);   // closing it releases the lock
}

JNIEXPORT jobjectArray JNICALL Java_com_zandrel_plorix_api_ReportQueue_list(JNIEnv* env, jclass, jstring dir,
                                                                            jboolean sweep) {
    JavaText path(env, dir);
    if (path.text() == nullptr) return nullptr;
    int err = 0;
    const sta::OwnedFd dirfd(sta::OpenDirectory(path.text(), &err));
    if (!dirfd.valid()) return nullptr;
    struct Listing {
        int dirfd;
        bool sweep;
        std::vector<std::string> names;
    } listing{dirfd.get(), Flag(sweep), {}};
    bool whole = sta::ForEachName(dirfd.get(), &err, [](void* ctx, const char* name) {
        auto& l = *static_cast<Listing*>(ctx);
        if (IsQueueTemp(name)) {
            if (l.sweep) sta::RemoveIfAbandoned(l.dirfd, name);
        } else if (IsPlainAscii(name)) {
            l.names.emplace_back(name);
        }
    }, &listing);
    if (!whole) return nullptr;   // a listing with names missing is no listing
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) return nullptr;
    jobjectArray out = env->NewObjectArray(static_cast<jsize>(listing.names.size()), stringClass, nullptr);
    env->DeleteLocalRef(stringClass);
    for (size_t i = 0; out != nullptr && i < listing.names.size(); i++) {
        jstring name = env->NewStringUTF(listing.names[i].c_str());
        if (name == nullptr) return nullptr;   // OutOfMemoryError pending
        env->SetObjectArrayElement(out, static_cast<jsize>(i), name);
        env->DeleteLocalRef(name);
    }
    return out;
}

JNIEXPORT jboolean JNICALL Java_com_zandrel_plorix_api_ReportQueue_syncDirectory(JNIEnv* env, jclass, jstring dir) {
    JavaText path(env, dir);
    int err = 0;
    return path.text() != nullptr && sta::SyncDirectory(path.text(), &err) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_ReportQueue_resend(JNIEnv* env, jclass, jbyteArray packet,
                                                                      jstring server, jint nPort, jboolean bUseUdp,
                                                                      jint nTimeout) {
    JavaPacket bytes(env, packet);
    JavaText utf8Server(env, server);
    if (!bytes.ok() || utf8Server.text() == nullptr) return STAT_ERR_PARAM;
    return ResendPacket(bytes.bytes(), bytes.len(), utf8Server.text(), Low16(nPort), Flag(bUseUdp),
                        Millis(nTimeout));
}

}  // extern "C"
