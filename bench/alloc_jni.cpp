// The natives of com.zandrel.bench.AllocMeter, in libsta_allocmeter.so
// beside the allocation hook. The Java bench switches counting on just
// before a native call of the library and off just after it, so that the
// count is what that call allocated on the calling thread: the library's
// own allocations, and those the JVM makes while lending the call its
// arguments. The two lending natives here make exactly those runtime
// calls and nothing else, so that the JVM's share can be told apart.
#include <jni.h>

#include "alloc_hook.h"

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_zandrel_bench_AllocMeter_hookLive(JNIEnv*, jclass) {
    return sta_alloc_hook_live() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_zandrel_bench_AllocMeter_start(JNIEnv*, jclass) { sta_alloc_start(); }

JNIEXPORT jlong JNICALL Java_com_zandrel_bench_AllocMeter_stop(JNIEnv*, jclass) {
    return static_cast<jlong>(sta_alloc_stop());
}

// Borrows and gives back a string's text, as the statistics natives do.
JNIEXPORT jint JNICALL Java_com_zandrel_bench_AllocMeter_lendText(JNIEnv* env, jclass, jstring s) {
    const char* text = env->GetStringUTFChars(s, nullptr);
    if (text == nullptr) return -1;
    jint first = static_cast<unsigned char>(text[0]);
    env->ReleaseStringUTFChars(s, text);
    return first;
}

// Borrows and gives back the elements of two byte arrays (mode 0), as the
// push exchange native does.
JNIEXPORT jint JNICALL Java_com_zandrel_bench_AllocMeter_lendArrays(JNIEnv* env, jclass, jbyteArray a, jbyteArray b) {
    jbyte* pa = env->GetByteArrayElements(a, nullptr);
    if (pa == nullptr) return -1;
    jbyte* pb = env->GetByteArrayElements(b, nullptr);
    if (pb == nullptr) {
        env->ReleaseByteArrayElements(a, pa, JNI_ABORT);
        return -1;
    }
    jint first = pa[0];
    env->ReleaseByteArrayElements(a, pa, 0);
    env->ReleaseByteArrayElements(b, pb, 0);
    return first;
}

}  // extern "C"
