// The natives of com.zandrel.bench.AllocMeter, in libsta_allocmeter.so
// beside the allocation hook. The Java bench switches counting on just
// before a native call of the library and off just after it, so that the
// count is what that call allocated on the calling thread: what the caller
// pays, the library's allocations and those the JVM makes while lending
// the call its arguments. The hook tells the JVM's share apart by where
// each malloc was called from (libjvm.so).
#include <jni.h>

#include "alloc_hook.h"

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_zandrel_bench_AllocMeter_hookLive(JNIEnv*, jclass) {
    return sta_alloc_hook_live() && sta_alloc_set_runtime("libjvm.so") ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_zandrel_bench_AllocMeter_start(JNIEnv*, jclass) { sta_alloc_start(); }

JNIEXPORT jlong JNICALL Java_com_zandrel_bench_AllocMeter_stop(JNIEnv*, jclass) {
    return static_cast<jlong>(sta_alloc_stop());
}

JNIEXPORT jlong JNICALL Java_com_zandrel_bench_AllocMeter_runtime(JNIEnv*, jclass) {
    return static_cast<jlong>(sta_alloc_runtime_count());
}

// Does nothing: what the JVM allocates on its own around any native call.
JNIEXPORT jint JNICALL Java_com_zandrel_bench_AllocMeter_noop(JNIEnv*, jclass, jint v) { return v; }

}  // extern "C"
