// The natives of com.zandrel.plorixcore.pushmessage.PMReciver: open,
// talkwithServer and close drive the push client (net_tcp) from Java;
// lastStatus reads the last response's status code.
// The Java runtime finds them by these exported names; the library has no
// load hook and registers nothing.
// The unit is spelt JniPMReciever, the class PMReciver: the class name is in every native's exported name.
//
// Each native converts and tests its arguments, calls one push client
// operation, gives back what it took from the runtime and returns that
// operation's result unchanged. Of their own they return PUSH_ERR_PARAM
// (-100001) for a rejected argument and PUSH_ERR_NO_MEMORY (-100000) when
// memory for the request cannot be had. They may be called from any threads
// (see net_tcp.h).
#ifndef STA_JNI_PMRECIEVER_H
#define STA_JNI_PMRECIEVER_H

#include <jni.h>

extern "C" {

// net_open(host's modified UTF-8 text, its length, the low 16 bits of port,
// timeout); the text is taken as the statistics natives take theirs.
// PUSH_ERR_PARAM when host is null or its text cannot be obtained (an
// OutOfMemoryError the runtime threw for it is cleared, so Java sees the
// code alone;
// docs/behaviour.md, "Out of memory", has the table for every call).
JNIEXPORT jint JNICALL Java_com_zandrel_plorixcore_pushmessage_PMReciver_open(
    JNIEnv* env, jclass cls, jstring host, jint port, jint timeout);

// One exchange: the first send_len bytes of send_bytes go out as the request
// body, the response body lands at the start of recv_bytes. PUSH_ERR_PARAM,
// before anything is allocated or taken from the runtime, when recv_buflen
// is negative, recv_bytes is null, send_len is 0, send_bytes is null,
// send_len is outside 1..send_bytes.length or recv_buflen is larger than
// recv_bytes.length (tested in this order). send_bytes is never written;
// only a successful exchange writes recv_bytes, and only the body's bytes.
// One heap block per call, the request; the arrays are copied by region.
JNIEXPORT jint JNICALL Java_com_zandrel_plorixcore_pushmessage_PMReciver_talkwithServer(
    JNIEnv* env, jclass cls, jbyteArray send_bytes, jint send_len, jbyteArray recv_bytes,
    jint recv_buflen);

// net_close().
JNIEXPORT jint JNICALL Java_com_zandrel_plorixcore_pushmessage_PMReciver_close(JNIEnv* env,
                                                                              jclass cls);

// push_last_status(): the HTTP status code of the last response, 0 before
// any. Takes no lock, so it never waits for a running exchange.
JNIEXPORT jint JNICALL Java_com_zandrel_plorixcore_pushmessage_PMReciver_lastStatus(JNIEnv* env,
                                                                                   jclass cls);
}

#endif  // STA_JNI_PMRECIEVER_H
