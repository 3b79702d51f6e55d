// Test-only natives of com.zandrel.plorix.api.JniStatisticTextTest: the
// JVM's own modified UTF-8 bytes of a string, to compare with what the
// statistics natives stored, sent or used as a path; and the removal of a
// file named by raw bytes, which Java's file API cannot name when they are
// not text in the platform's encoding.
#include <jni.h>
#include <unistd.h>

#include <cstring>
#include <string>

extern "C" {

// The bytes of GetStringUTFChars, without the terminating zero.
JNIEXPORT jbyteArray JNICALL Java_com_zandrel_plorix_api_JniStatisticTextTest_runtimeUtf(JNIEnv* env, jclass,
                                                                                        jstring s) {
    const char* text = env->GetStringUTFChars(s, nullptr);
    if (text == nullptr) return nullptr;
    jsize n = static_cast<jsize>(strlen(text));
    jbyteArray out = env->NewByteArray(n);
    if (out != nullptr) env->SetByteArrayRegion(out, 0, n, reinterpret_cast<const jbyte*>(text));
    env->ReleaseStringUTFChars(s, text);
    return out;
}

// Removes the file whose path is these bytes; true when there was one.
JNIEXPORT jboolean JNICALL Java_com_zandrel_plorix_api_JniStatisticTextTest_removeRaw(JNIEnv* env, jclass,
                                                                                     jbyteArray path) {
    std::string p(static_cast<size_t>(env->GetArrayLength(path)), '\0');
    env->GetByteArrayRegion(path, 0, static_cast<jsize>(p.size()), reinterpret_cast<jbyte*>(&p[0]));
    return unlink(p.c_str()) == 0 ? JNI_TRUE : JNI_FALSE;
}

}  // extern "C"
