// The natives of com.zandrel.plorixcore.pushmessage.PMReciver.
#include "JniPMReciever.h"

#include <stdlib.h>

#include <memory>

#include "net_tcp.h"
#include "sta_jni_scoped.h"

// The push natives log under the push client's tag.
#define STA_LOG_TAG PUSH_LOG_TAG
#include "sta_log.h"

// javac's header of the Java class, where the Java build provides it (not in
// ndk-build): its declarations must agree with JniPMReciever.h, and its
// constants with the push result codes, or the compile fails.
#if __has_include("com_zandrel_plorixcore_pushmessage_PMReciver.h")
#include "com_zandrel_plorixcore_pushmessage_PMReciver.h"
#define STA_JAVA_CODE(name) com_zandrel_plorixcore_pushmessage_PMReciver_##name
static_assert(STA_JAVA_CODE(OK) == 0 && STA_JAVA_CODE(NO_CONNECTION) == PUSH_NO_CONNECTION &&
              STA_JAVA_CODE(ERR_NO_MEMORY) == PUSH_ERR_NO_MEMORY &&
              STA_JAVA_CODE(ERR_PARAM) == PUSH_ERR_PARAM &&
              STA_JAVA_CODE(ERR_RESOLVE) == PUSH_ERR_RESOLVE &&
              STA_JAVA_CODE(ERR_PEER_CLOSED) == PUSH_ERR_PEER_CLOSED &&
              STA_JAVA_CODE(ERR_SEND) == PUSH_ERR_SEND &&
              STA_JAVA_CODE(ERR_SEND_SHORT) == PUSH_ERR_SEND_SHORT &&
              STA_JAVA_CODE(ERR_RECV) == PUSH_ERR_RECV &&
              STA_JAVA_CODE(ERR_CONNECT) == PUSH_ERR_CONNECT &&
              STA_JAVA_CODE(ERR_BUFFER_SMALL) == PUSH_ERR_BUFFER_SMALL &&
              STA_JAVA_CODE(ERR_SOCKET) == PUSH_ERR_SOCKET &&
              STA_JAVA_CODE(ERR_NO_HEADER_END) == PUSH_ERR_NO_HEADER_END &&
              STA_JAVA_CODE(ERR_REOPEN) == PUSH_ERR_REOPEN &&
              STA_JAVA_CODE(ERR_HTTP_STATUS) == PUSH_ERR_HTTP_STATUS &&
              STA_JAVA_CODE(ERR_TLS) == PUSH_ERR_TLS,
              "PMReciver's result codes differ from the push client's");
#undef STA_JAVA_CODE
#endif

namespace {

// A runtime that cannot give a string's text may have thrown
// OutOfMemoryError (HotSpot throws none). The native answers with a result
// code instead, so any such exception is cleared before the result reaches
// Java.
void clear_oom(JNIEnv* env) {
    if (env->ExceptionCheck()) env->ExceptionClear();
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_zandrel_plorixcore_pushmessage_PMReciver_open(
    JNIEnv* env, jclass, jstring host, jint port, jint timeout) {
    if (host == nullptr) return PUSH_ERR_PARAM;
    const sta::JavaText text(env, host);
    if (text.text() == nullptr) {
        clear_oom(env);
        return PUSH_ERR_PARAM;
    }
    return net_open(text.text(), static_cast<int>(text.size()), static_cast<unsigned short>(port & 0xFFFF),
                    timeout);
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorixcore_pushmessage_PMReciver_talkwithServer(
    JNIEnv* env, jclass, jbyteArray send_bytes, jint send_len, jbyteArray recv_bytes,
    jint recv_buflen) {
    if (recv_buflen < 0 || recv_bytes == nullptr || send_len == 0 || send_bytes == nullptr)
        return PUSH_ERR_PARAM;
    // The exchange reads send_len bytes and may write recv_buflen bytes:
    // both must lie within their arrays.
    if (send_len < 0 || send_len > env->GetArrayLength(send_bytes) ||
        recv_buflen > env->GetArrayLength(recv_bytes))
        return PUSH_ERR_PARAM;

    // The whole request in one block, built once: the head, the body
    // copied straight from send_bytes, and one zero byte (not sent) so that
    // the body reads as text too.
    const size_t len = static_cast<size_t>(send_len);
    const std::unique_ptr<char, decltype(&free)> block(static_cast<char*>(malloc(PUSH_REQUEST_HEAD_MAX + len + 1)),
                                                       &free);
    char* req = block.get();
    if (req == nullptr) return PUSH_ERR_NO_MEMORY;
    const size_t head = push_request_head(static_cast<unsigned>(send_len), req);
    char* body = req + head;
    env->GetByteArrayRegion(send_bytes, 0, send_len, reinterpret_cast<jbyte*>(body));
    body[len] = '\0';
    log_request(STA_SRC, __LINE__, body, send_len);

    // The response body lands here, and only a successful exchange's body
    // is written to recv_bytes: nothing past it, nothing on failure. No
    // body is larger than the client's buffer, so a capacity beyond it
    // changes no result.
    char out[PUSH_BUFFER_SIZE];
    const int cap = recv_buflen < static_cast<jint>(sizeof out) ? recv_buflen : static_cast<int>(sizeof out);
    const int ret = net_send_request(req, head + len, out, cap);
    if (ret > 0) env->SetByteArrayRegion(recv_bytes, 0, ret, reinterpret_cast<const jbyte*>(out));
    return ret;
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorixcore_pushmessage_PMReciver_close(JNIEnv*, jclass) {
    return net_close();
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorixcore_pushmessage_PMReciver_lastStatus(JNIEnv*, jclass) {
    return push_last_status();
}

}  // extern "C"
