// The statistics natives: thin conversions from Java values to the record's
// operations on m_Statistic. Contract in JniStatistic.h.
#include "JniStatistic.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <algorithm>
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

// The queue's lock file, in its directory, and its words: the counter of
// changes and the highest number given.
constexpr char kQueueLockName[] = ".lock";
constexpr size_t kLockWords = 2;
// A report's identity for Java: device, inode and a size (the file's in a
// listing, the bytes read by openReport).
constexpr size_t kIdentityWords = 3;
// A file saveNewPacket made: its device and inode.
constexpr jsize kPlacedWords = 2;
// openReport's results other than a descriptor, and removeReport's: as
// ReportQueue.java names them.
constexpr jint kReportGone = -1;
constexpr jint kReportNoFile = -2;
constexpr jint kReportBusy = -3;
constexpr jint kReportUnreadable = -4;
constexpr jint kRemoveFailed = -1;
constexpr jint kRemoveBusy = -3;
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
                                                                              jbyteArray packet, jstring path,
                                                                              jlongArray identity) {
    JavaPacket bytes(env, packet);
    if (!bytes.ok()) return STAT_ERR_PARAM;
    JavaText text(env, path);
    if (text.text() == nullptr) {
        STA_LOGI("set save path is null,%s,%d\n", STA_SRC, __LINE__);
        return STAT_ERR_PARAM;
    }
    const bool wanted = identity != nullptr && env->GetArrayLength(identity) >= kPlacedWords;
    struct stat made = {};
    const int r = SaveNewPacket(bytes.bytes(), bytes.len(), text.text(), wanted ? &made : nullptr);
    if (wanted && (r == SAVE_OK || r == SAVE_ERR_DIR_SYNC)) {
        const jlong id[kPlacedWords] = {static_cast<jlong>(made.st_dev), static_cast<jlong>(made.st_ino)};
        env->SetLongArrayRegion(identity, 0, kPlacedWords, id);
    }
    return r;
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

JNIEXPORT jboolean JNICALL Java_com_zandrel_plorix_api_ReportQueue_readLockFile(JNIEnv* env, jclass, jint fd,
                                                                                jlongArray into) {
    int64_t words[kLockWords] = {};
    int err = 0;
    if (into == nullptr || env->GetArrayLength(into) < static_cast<jsize>(kLockWords) ||
        !sta::ReadWords(fd, words, kLockWords, &err))
        return JNI_FALSE;
    const jlong out[kLockWords] = {words[0], words[1]};
    env->SetLongArrayRegion(into, 0, kLockWords, out);
    return JNI_TRUE;
}

JNIEXPORT jboolean JNICALL Java_com_zandrel_plorix_api_ReportQueue_writeLockFile(JNIEnv*, jclass, jint fd,
                                                                                 jlong counter, jlong highest) {
    const int64_t words[kLockWords] = {counter, highest};
    int err = 0;
    return sta::WriteWords(fd, words, kLockWords, &err) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_zandrel_plorix_api_ReportQueue_closeLock(JNIEnv*, jclass, jint fd) {
    const sta::OwnedFd owned(fd);   // closing it releases the lock
}

JNIEXPORT jobjectArray JNICALL Java_com_zandrel_plorix_api_ReportQueue_list(JNIEnv* env, jclass, jstring dir,
                                                                            jboolean sweep,
                                                                            jobjectArray identities) {
    JavaText path(env, dir);
    if (path.text() == nullptr) return nullptr;
    int err = 0;
    const sta::OwnedFd dirfd(sta::OpenDirectory(path.text(), &err));
    if (!dirfd.valid()) return nullptr;
    struct Listing {
        int dirfd;
        bool sweep;
        bool identify;
        std::vector<std::string> names;
        std::vector<jlong> ids;   // kIdentityWords a name
    } listing{dirfd.get(), Flag(sweep), identities != nullptr, {}, {}};
    bool whole = sta::ForEachName(dirfd.get(), &err, [](void* ctx, const char* name) {
        auto& l = *static_cast<Listing*>(ctx);
        if (IsQueueTemp(name)) {
            if (l.sweep) sta::RemoveIfAbandoned(l.dirfd, name);
            return;
        }
        if (!IsPlainAscii(name)) return;
        struct stat st = {};
        int e = 0;
        // A report's name that is gone by now is left out.
        if (l.identify && IsQueueName(name, strlen(name)) && !sta::StatAt(l.dirfd, name, &st, &e)) return;
        l.names.emplace_back(name);
        if (l.identify) l.ids.insert(l.ids.end(), {static_cast<jlong>(st.st_dev), static_cast<jlong>(st.st_ino),
                                                   static_cast<jlong>(st.st_size)});
    }, &listing);
    if (!whole) return nullptr;   // a listing with names missing is no listing
    if (listing.identify) {
        if (env->GetArrayLength(identities) < 1) return nullptr;
        jlongArray ids = env->NewLongArray(static_cast<jsize>(listing.ids.size()));
        if (ids == nullptr) return nullptr;   // OutOfMemoryError pending
        env->SetLongArrayRegion(ids, 0, static_cast<jsize>(listing.ids.size()), listing.ids.data());
        env->SetObjectArrayElement(identities, 0, ids);
        env->DeleteLocalRef(ids);
    }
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

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_ReportQueue_openReport(JNIEnv* env, jclass, jstring path,
                                                                          jbyteArray into, jlongArray identity) {
    JavaText file(env, path);
    if (file.text() == nullptr || into == nullptr || identity == nullptr ||
        env->GetArrayLength(identity) < static_cast<jsize>(kIdentityWords))
        return kReportUnreadable;
    unsigned char bytes[STAT_MAX_PACKET + 1];
    const size_t cap = std::min(sizeof bytes, static_cast<size_t>(env->GetArrayLength(into)));
    struct stat st;
    size_t got = 0;
    int err = 0;
    const int fd = sta::OpenReport(file.text(), &st, bytes, cap, &got, &err);
    if (fd < 0) return err == ENOENT ? kReportGone
                     : err == ELOOP || err == EINVAL ? kReportNoFile
                     : err == EWOULDBLOCK ? kReportBusy
                     : kReportUnreadable;
    env->SetByteArrayRegion(into, 0, static_cast<jsize>(got), reinterpret_cast<const jbyte*>(bytes));
    const jlong id[kIdentityWords] = {static_cast<jlong>(st.st_dev), static_cast<jlong>(st.st_ino),
                                      static_cast<jlong>(got)};
    env->SetLongArrayRegion(identity, 0, kIdentityWords, id);
    return fd;
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_ReportQueue_removeReport(JNIEnv* env, jclass, jstring path,
                                                                            jlong dev, jlong ino, jboolean held) {
    JavaText file(env, path);
    if (file.text() == nullptr) return kRemoveFailed;
    int err = 0;
    const int r = sta::RemoveIfSame(file.text(), static_cast<dev_t>(dev), static_cast<ino_t>(ino), Flag(held), &err);
    return r >= 0 ? r : err == EWOULDBLOCK ? kRemoveBusy : kRemoveFailed;
}

}  // extern "C"
