// The natives of com.zandrel.plorix.api.PlaybackSession: each session's
// items kept in a record of its own, never in m_Statistic, and its packet
// made by the record's own store and packet code.
//
// A session's record lives on the Java side as its image: a byte array of
// STAT_RECORD_SIZE bytes holding the record's memory as it is (header in
// host order), made by newRecord and changed only by these natives. Each
// native copies the image's used bytes into a record on its stack, applies
// the record's operations to that record and copies back what they changed.
// The records carry m_Statistic's header sequence number and take no new
// one, so a session's packet has the header every packet of the process
// has, and m_Statistic is neither read (beyond that fixed number) nor
// written. The record's lock serialises the stores, so sessions on any
// number of threads each get exactly their own items.
//
//   newRecord()                   the image of an empty record (command 8)
//   storeInt(image, key, value, room)
//                                 SetStatistic_int(low 16 bits of key, value)
//   storeText(image, key, text, room)
//                                 SetStatistic_String of the text's modified
//                                 UTF-8 bytes (sta_jni_scoped.h's JavaText)
//   packet(image, command, fields, nInts, nStamps)
//                                 the packet (CopyPacket) of the image's
//                                 record with the command (low 16 bits) and
//                                 the session's items stored by one
//                                 SetStatistic_Items: fields holds nInts
//                                 (key, value) pairs, stored as 4-byte
//                                 integers, then nStamps (key, seconds,
//                                 microseconds) triples, stored as 8-byte
//                                 time stamps (the record's setters'
//                                 layout); the image stays as it was
//
// The stores return the record's codes, and STAT_ERR_PARAM without a store
// when the item would take the image's items past room bytes (the room a
// session keeps for its own items), for a null text, and for an image that
// is no record's (null, of another length, or with lengths out of bounds).
// packet stores what fits; it returns null for an image that is no record's
// or counts beyond the arrays. newRecord and packet allocate one array each
// and return null, with OutOfMemoryError pending, when the runtime has no
// memory for it.
#ifndef STA_JNIPLAYBACKSESSION_H
#define STA_JNIPLAYBACKSESSION_H

#include <jni.h>

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_com_zandrel_plorix_api_PlaybackSession_newRecord(JNIEnv*, jclass);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_PlaybackSession_storeInt(JNIEnv*, jclass, jbyteArray, jint, jint,
                                                                            jint);
JNIEXPORT jint JNICALL Java_com_zandrel_plorix_api_PlaybackSession_storeText(JNIEnv*, jclass, jbyteArray, jint,
                                                                             jstring, jint);
JNIEXPORT jbyteArray JNICALL Java_com_zandrel_plorix_api_PlaybackSession_packet(JNIEnv*, jclass, jbyteArray, jint,
                                                                                jintArray, jint, jint);

}  // extern "C"

#endif  // STA_JNIPLAYBACKSESSION_H
