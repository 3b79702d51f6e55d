// The natives of com.zandrel.plorixcore.pushmessage.PushHttp.
#include "JniPushHttp.h"

#include "push_http.h"
#include "sta_jni_scoped.h"

// javac's header of the Java class, where the Java build provides it: its
// constants must agree with these, or the compile fails.
#if __has_include("com_zandrel_plorixcore_pushmessage_PushHttp.h")
#include "com_zandrel_plorixcore_pushmessage_PushHttp.h"
// Pastes a constant's name onto the prefix javac gives this class's constants, so HEAD_MAX becomes
// com_zandrel_plorixcore_pushmessage_PushHttp_HEAD_MAX.
#define STA_JAVA_CONST(name) com_zandrel_plorixcore_pushmessage_PushHttp_##name
// Java sizes its arrays and picks slots of facts by its own copies of these numbers, so a change
// on one side alone must stop the build.
static_assert(STA_JAVA_CONST(HEAD_MAX) == PUSH_REQUEST_HEAD_MAX && STA_JAVA_CONST(BUFFER_SIZE) == PUSH_BUFFER_SIZE &&
                  STA_JAVA_CONST(STATUS) == PUSH_FACT_STATUS && STA_JAVA_CONST(RESULT) == PUSH_FACT_RESULT &&
                  STA_JAVA_CONST(CLOSE) == PUSH_FACT_CLOSE && STA_JAVA_CONST(IDLE_MS) == PUSH_FACT_IDLE_MS &&
                  STA_JAVA_CONST(ANNOUNCED) == PUSH_FACT_ANNOUNCED && STA_JAVA_CONST(FACTS) == PUSH_FACTS,
              "PushHttp's constants differ from the library's");
#undef STA_JAVA_CONST
#endif

extern "C" {

JNIEXPORT jint JNICALL Java_com_zandrel_plorixcore_pushmessage_PushHttp_requestHead(
    JNIEnv* env, jclass, jstring host, jint port, jint body_len, jbyteArray out) {
    if (host == nullptr || out == nullptr || body_len < 0) return PUSH_ERR_PARAM;
    const sta::JavaText text(env, host);
    if (text.text() == nullptr) {
        if (env->ExceptionCheck()) env->ExceptionClear();  // the runtime's OutOfMemoryError: the code stands for it
        return PUSH_ERR_PARAM;
    }
    char head[PUSH_REQUEST_HEAD_MAX];
    // The mask keeps the low 16 bits: port 65616 becomes 80.
    const size_t n = push_tls_request_head(text.text(), text.size(), static_cast<unsigned short>(port & 0xFFFF),
                                           static_cast<unsigned>(body_len), head);
    // A length of 0 means the head was refused. Checking out's length first leaves it untouched on
    // failure and keeps SetByteArrayRegion from throwing.
    if (n == 0 || static_cast<size_t>(env->GetArrayLength(out)) < n) return PUSH_ERR_PARAM;
    env->SetByteArrayRegion(out, 0, static_cast<jsize>(n), reinterpret_cast<const jbyte*>(head));
    return static_cast<jint>(n);
}

JNIEXPORT jint JNICALL Java_com_zandrel_plorixcore_pushmessage_PushHttp_frame(
    JNIEnv* env, jclass, jbyteArray data, jint n, jbyteArray body, jlongArray facts) {
    // The null tests come first because GetArrayLength needs a real array. The limits on n keep
    // the copy inside both data and bytes.
    if (data == nullptr || body == nullptr || facts == nullptr || env->GetArrayLength(facts) < PUSH_FACTS || n < 0 ||
        n > env->GetArrayLength(data) || n > static_cast<jint>(PUSH_BUFFER_SIZE))
        return PUSH_ERR_PARAM;
    char bytes[PUSH_BUFFER_SIZE];
    env->GetByteArrayRegion(data, 0, n, reinterpret_cast<jbyte*>(bytes));
    // A new framer for each call remembers nothing of earlier ones, so data must hold the response
    // from its first byte every time.
    CPushFramer framer;
    const int r = framer.Feed(bytes, static_cast<size_t>(n));
    const PushResponse& response = framer.response();
    int result = push_verdict(response, r);
    if (r > 0 && result == r) {  // a 2xx framed whole: its body, when it fits
        // Stands unless the body fits: 300 bytes into an array of 200 leave this code and body
        // unchanged, into one of 300 they give 300.
        result = PUSH_ERR_BUFFER_SMALL;
        if (response.body_len <= static_cast<size_t>(env->GetArrayLength(body))) {
            char copied[PUSH_BUFFER_SIZE];
            push_copy_body(bytes, response, copied);
            env->SetByteArrayRegion(body, 0, static_cast<jsize>(response.body_len),
                                    reinterpret_cast<const jbyte*>(copied));
            result = static_cast<int>(response.body_len);
        }
    }
    // The order must follow the PUSH_FACT_ slot numbers. A negative keep_alive_s becomes -1, and
    // an announced length above INT64_MAX is capped to fit a jlong.
    const jlong learned[PUSH_FACTS] = {
        response.status,
        result,
        response.close ? 1 : 0,
        response.keep_alive_s >= 0 ? static_cast<jlong>(push_keep_alive_ms(response.keep_alive_s)) : -1,
        static_cast<jlong>(framer.announced() > INT64_MAX ? INT64_MAX : framer.announced()),
    };
    // Reached for incomplete and failed framing too, so facts is filled on every path past the
    // argument check.
    env->SetLongArrayRegion(facts, 0, PUSH_FACTS, learned);
    return r;
}

}  // extern "C"
