// The natives of com.zandrel.bench.NativeBaselines, in
// libsta_bench_baselines.so: the bench's own natives that the library's
// are measured against in the same JVM, in the same rounds. None of them
// is the library's code; the bare exchange uses only its request builder,
// so that the bytes on the wire are the same.
#include <jni.h>

#include <memory>

#include "bare_exchange.h"

namespace {

// The longest string the floor copies; the bench's texts are far shorter.
constexpr jsize kMaxUnits = 4096;

std::unique_ptr<bench::BareClient> g_bare;   // the Java bench opens it once, from one thread

}  // namespace

extern "C" {

// Takes the string and copies its UTF-16 units out, nothing else: the
// least any native that takes a text pays for it.
JNIEXPORT jint JNICALL Java_com_zandrel_bench_NativeBaselines_copyString(JNIEnv* env, jclass, jstring s) {
    jchar units[kMaxUnits];
    jsize n = env->GetStringLength(s);
    if (n > kMaxUnits) return -1;
    env->GetStringRegion(s, 0, n, units);
    return n > 0 ? units[n - 1] : 0;
}

// Does nothing, with talkwithServer's arguments: the cost of the call.
JNIEXPORT jint JNICALL Java_com_zandrel_bench_NativeBaselines_empty(JNIEnv*, jclass, jbyteArray, jint send_len,
                                                                    jbyteArray, jint) {
    return send_len;
}

JNIEXPORT jboolean JNICALL Java_com_zandrel_bench_NativeBaselines_openBareExchange(JNIEnv* env, jclass, jint port,
                                                                                   jbyteArray body) {
    jsize n = env->GetArrayLength(body);
    std::unique_ptr<char[]> bytes(new char[static_cast<size_t>(n)]);
    env->GetByteArrayRegion(body, 0, n, reinterpret_cast<jbyte*>(bytes.get()));
    g_bare = std::make_unique<bench::BareClient>(static_cast<uint16_t>(port), bytes.get(), static_cast<unsigned>(n));
    return g_bare->connected() ? JNI_TRUE : JNI_FALSE;
}

// One exchange as net_send's limit makes it. The arrays are passed as to
// talkwithServer and not read: the call's own part is the same transition.
// Returns the response body's length, or -1 when the exchange failed.
JNIEXPORT jint JNICALL Java_com_zandrel_bench_NativeBaselines_bareExchange(JNIEnv*, jclass, jbyteArray, jint,
                                                                           jbyteArray, jint) {
    return g_bare->Run(true) == nullptr ? static_cast<jint>(g_bare->body_size()) : -1;
}

JNIEXPORT void JNICALL Java_com_zandrel_bench_NativeBaselines_closeBareExchange(JNIEnv*, jclass) { g_bare.reset(); }

}  // extern "C"
