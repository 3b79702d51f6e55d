// The natives of com.zandrel.plorix.api.JniStatistic: the Java side's whole
// access to the statistic record m_Statistic and its transmission.
//
// Each native converts its Java arguments, calls one operation of
// m_Statistic and returns that operation's result unchanged:
//   - keys, ports and the command are cut to their low 16 bits, the long
//     value of setLongKV to its low 32 bits, the timeout is taken as an
//     unsigned count of milliseconds;
//   - a String becomes the bytes of its modified UTF-8 text as
//     GetStringUTFChars gives them, used only within the call: a text of up
//     to 4095 bytes is copied onto the native's stack (no heap allocation,
//     in the library or the runtime), a longer one is the runtime's copy,
//     released on every path after it was obtained; a null String, or a
//     long one the runtime cannot copy, makes the native return
//     STAT_ERR_PARAM (32) without touching the record; an OutOfMemoryError
//     the runtime threw for it (HotSpot throws none) is left pending, for
//     Java to see (docs/behaviour.md, "Out of memory", has the table for
//     every call).
//   - a packet array (sendPacket, saveNewPacket) is copied onto the
//     native's stack; a null one, an empty one or one longer than
//     STAT_MAX_PACKET bytes is refused with STAT_ERR_PARAM (logged), and
//     nothing is sent or written;
//   - copyPacket returns a new array holding the packet CopyPacket takes,
//     its one allocation; null, with OutOfMemoryError pending, when the
//     runtime has no memory for it.
// The Java runtime binds the methods by these exported names; the library
// has no JNI_OnLoad and registers nothing. The class argument is unused.
#ifndef STA_JNISTATISTIC_H
#define STA_JNISTATISTIC_H

#include <jni.h>

extern "C" {

JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setIntKV(JNIEnv*, jclass, jint, jint);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setLongKV(JNIEnv*, jclass, jint, jlong);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setStringKV(JNIEnv*, jclass, jint, jstring);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_clear(JNIEnv*, jclass);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_report(JNIEnv*, jclass, jstring, jint, jboolean,
                                                                       jint);
JNIEXPORT jbyteArray JNICALL Java_com_zandrel_plorix_api_JniStatistic_copyPacket(JNIEnv*, jclass);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_sendPacket(JNIEnv*, jclass, jbyteArray, jstring,
                                                                           jint, jboolean, jint);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_saveNewPacket(JNIEnv*, jclass, jbyteArray,
                                                                              jstring, jlongArray);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setStartTime(JNIEnv*, jclass);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setActiveTime(JNIEnv*, jclass);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setPlayTime(JNIEnv*, jclass);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setPlayEndTime(JNIEnv*, jclass);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setBufferingStartTime(JNIEnv*, jclass);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setBufferingEndTime(JNIEnv*, jclass);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setLastDragStartTime(JNIEnv*, jclass);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setLastDragEndTime(JNIEnv*, jclass);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setRequestTime(JNIEnv*, jclass);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setResponseTime(JNIEnv*, jclass);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setLoadingTime(JNIEnv*, jclass);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setTime(JNIEnv*, jclass, jint);
JNIEXPORT void JNICALL Java_com_zandrel_plorix_api_JniStatistic_setCommand(JNIEnv*, jclass, jint);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_setSavePath(JNIEnv*, jclass, jboolean, jstring);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_saveReportData(JNIEnv*, jclass, jstring);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_JniStatistic_reportUnSuccedData(JNIEnv*, jclass, jstring, jint,
                                                                                   jboolean, jint, jstring);

// The private natives of com.zandrel.plorix.api.ReportQueue, each one
// system call or helper of file_util.h for the queue's directory:
//   openLock(dir, itself)   the directory's ".lock", made when missing, as a
//                           descriptor; -1 when it is no regular file (a
//                           directory, a link: not followed) or cannot be
//                           opened, or the directory cannot; with itself,
//                           the directory's own descriptor
//   lock(fd, waitMs)        LockWithin: 1 taken, 0 the time ran out, -1 no lock
//   readLockFile(fd, into)  the lock file's two words (the counter, the
//                           highest number given; 0 when the file is too
//                           short for one) into into[0..1]; false when
//                           they cannot be read
//   writeLockFile(fd, c, h) writes them; false when they could not be
//   closeLock(fd)           closes the descriptor, which releases its lock
//                           (a report's of openReport too)
//   list(dir, sweep, ids)   the names of the directory (printable ASCII
//                           ones), without the temporary files of saves to
//                           queued names, which sweep removes when no save
//                           holds them; null when the directory could not
//                           be read whole. With ids, ids[0] is set to 3
//                           longs a name: the device, inode and size of a
//                           report's name (lstat; a name gone meanwhile is
//                           left out), zeros for other names
//   openReport(path, buf, id)  OpenReport: the descriptor, the file's bytes
//                           (at most buf's length, the largest packet and
//                           one) in buf, id[0..2] its device, inode and the
//                           count read; else -1 gone, -2 no regular file
//                           (or a link), -3 its flock held elsewhere, -4 it
//                           could not be opened or read
//   removeReport(path, dev, ino, held)  RemoveIfSame: 1 removed, 0 gone or
//                           another file there, -3 its flock held
//                           elsewhere, -1 it could not be removed
//   syncDirectory(dir)      fsync of the directory; false when it failed
//   resend(packet, ...)     ResendPacket of the array's bytes; STAT_ERR_PARAM
//                           for a refused array or a null server
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_ReportQueue_openLock(JNIEnv*, jclass, jstring, jboolean);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_ReportQueue_lock(JNIEnv*, jclass, jint, jint);
JNIEXPORT jboolean JNICALL Java_com_zandrel_plorix_api_ReportQueue_readLockFile(JNIEnv*, jclass, jint, jlongArray);
JNIEXPORT jboolean JNICALL Java_com_zandrel_plorix_api_ReportQueue_writeLockFile(JNIEnv*, jclass, jint, jlong,
                                                                                 jlong);
JNIEXPORT void JNICALL Java_com_zandrel_plorix_api_ReportQueue_closeLock(JNIEnv*, jclass, jint);
JNIEXPORT jobjectArray JNICALL Java_com_zandrel_plorix_api_ReportQueue_list(JNIEnv*, jclass, jstring, jboolean,
                                                                            jobjectArray);
JNIEXPORT jboolean JNICALL Java_com_zandrel_plorix_api_ReportQueue_syncDirectory(JNIEnv*, jclass, jstring);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_ReportQueue_resend(JNIEnv*, jclass, jbyteArray, jstring, jint,
                                                                      jboolean, jint);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_ReportQueue_openReport(JNIEnv*, jclass, jstring, jbyteArray,
                                                                          jlongArray);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_ReportQueue_removeReport(JNIEnv*, jclass, jstring, jlong, jlong,
                                                                            jboolean);

}  // extern "C"

#endif  // STA_JNISTATISTIC_H
