// The natives of com.zandrel.plorixcore.pushmessage.PushHttp: the request
// head and the response framing of push_http, over Java arrays, for the
// push client's TLS transport (TlsTransport.java), whose TLS is the Java
// platform's. They keep no state and take no lock; any thread may call
// them at any time.
//
// Each native checks its arguments, copies the arrays' bytes by region,
// calls push_http and copies the result back. PUSH_ERR_PARAM for a rejected
// argument, before anything is taken from the runtime.
#ifndef STA_JNI_PUSH_HTTP_H
#define STA_JNI_PUSH_HTTP_H

#include <jni.h>

// The slots of frame's facts array.
constexpr int PUSH_FACT_STATUS = 0;     // the final status, 0 until its header block is in
constexpr int PUSH_FACT_RESULT = 1;     // what the exchange gives its caller (see frame)
constexpr int PUSH_FACT_CLOSE = 2;      // 1: the server closes the connection after it
constexpr int PUSH_FACT_IDLE_MS = 3;    // push_keep_alive_ms of its Keep-Alive timeout, else -1
constexpr int PUSH_FACT_ANNOUNCED = 4;  // CPushFramer::announced()
constexpr int PUSH_FACTS = 5;

extern "C" {

// push_tls_request_head(host's modified UTF-8 text, the low 16 bits of port,
// body_len) written to out[0, n): n, or PUSH_ERR_PARAM when host or out is
// null, body_len is negative, the host is no host name (see
// push_tls_request_head) or out has fewer than n elements.
JNIEXPORT jint JNICALL Java_com_zandrel_plorixcore_pushmessage_PushHttp_requestHead(
    JNIEnv* env, jclass cls, jstring host, jint port, jint body_len, jbyteArray out);

// Frames data[0, n) with push_frame and returns its result (0: more bytes
// may complete it; the response's length; or a framing code). facts (at
// least PUSH_FACTS elements) receives what was learned; its
// PUSH_FACT_RESULT is, once the result is not 0, what the exchange gives:
// the body's length (the body then copied to the start of body),
// PUSH_ERR_BUFFER_SMALL when it does not fit in body, or push_verdict's
// code. PUSH_ERR_PARAM when an array is null, facts is too short or n is
// outside 0 to the smaller of data's length and PUSH_BUFFER_SIZE.
JNIEXPORT jint JNICALL Java_com_zandrel_plorixcore_pushmessage_PushHttp_frame(
    JNIEnv* env, jclass cls, jbyteArray data, jint n, jbyteArray body, jlongArray facts);
}

#endif  // STA_JNI_PUSH_HTTP_H
