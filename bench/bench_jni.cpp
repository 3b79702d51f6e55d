// The bench's JNIEnv: a handle is an index into the BenchJni's strings or
// arrays, plus one so that no handle is null.
#include "bench_jni.h"

#include <cstdint>

namespace bench {

namespace {

// The constructor stores the BenchJni in reserved0, so these plain functions can find their
// strings and arrays from env alone.
BenchJni* Self(JNIEnv* env) { return reinterpret_cast<BenchJni*>(const_cast<void*>(env->functions->reserved0)); }

// Undoes MakeHandle: handle 1 is index 0. A null handle would wrap to the largest size_t, so
// callers must pass only handles made here.
size_t Index(void* handle) { return reinterpret_cast<uintptr_t>(handle) - 1; }

template <typename Handle>
Handle MakeHandle(size_t index) {
    return reinterpret_cast<Handle>(static_cast<uintptr_t>(index + 1));
}

// A string's text is kept in a std::string, whose bytes end in a zero.
const char* GetStringUTFChars(JNIEnv* env, jstring s, jboolean* isCopy) {
    if (isCopy) *isCopy = JNI_FALSE;
    return Self(env)->Text(s).c_str();
}

void ReleaseStringUTFChars(JNIEnv*, jstring, const char*) {}

jsize GetStringUTFLength(JNIEnv* env, jstring s) { return static_cast<jsize>(Self(env)->Text(s).size()); }

// The cast holds because Bytes is the only maker of arrays here.
jsize GetArrayLength(JNIEnv* env, jarray a) {
    return static_cast<jsize>(Self(env)->Elements(static_cast<jbyteArray>(a)).size());
}

// Lends the vector's own storage, so what a native writes is in Elements at once and the release
// has nothing to copy back, whatever its mode.
jbyte* GetByteArrayElements(JNIEnv* env, jbyteArray a, jboolean* isCopy) {
    if (isCopy) *isCopy = JNI_FALSE;
    return Self(env)->Elements(a).data();
}

void ReleaseByteArrayElements(JNIEnv*, jbyteArray, jbyte*, jint) {}

jboolean ExceptionCheck(JNIEnv*) { return JNI_FALSE; }

void ExceptionClear(JNIEnv*) {}

}  // namespace

BenchJni::BenchJni() {
    // Both reserved0 and env_.functions point into this object, so it must stay at the address
    // where it was built.
    functions_.reserved0 = this;
    functions_.GetStringUTFChars = GetStringUTFChars;
    functions_.ReleaseStringUTFChars = ReleaseStringUTFChars;
    functions_.GetStringUTFLength = GetStringUTFLength;
    functions_.GetArrayLength = GetArrayLength;
    functions_.GetByteArrayElements = GetByteArrayElements;
    functions_.ReleaseByteArrayElements = ReleaseByteArrayElements;
    functions_.ExceptionCheck = ExceptionCheck;
    functions_.ExceptionClear = ExceptionClear;
    env_.functions = &functions_;
}

jstring BenchJni::String(const std::string& utf8) {
    strings_.push_back(utf8);
    return MakeHandle<jstring>(strings_.size() - 1);
}

// The new elements are all zero. A size of 0 still takes an index and gives a distinct handle.
jbyteArray BenchJni::Bytes(size_t size) {
    arrays_.emplace_back(size);
    return MakeHandle<jbyteArray>(arrays_.size() - 1);
}

const std::string& BenchJni::Text(jstring s) { return strings_[Index(s)]; }

std::vector<jbyte>& BenchJni::Elements(jbyteArray array) { return arrays_[Index(array)]; }

}  // namespace bench
