// A JNIEnv whose runtime is the bench itself, for counting the natives' own
// heap allocations: its strings and byte arrays are buffers of the bench,
// handed to the native without copies (a real runtime may copy them, and
// those copies are the runtime's, not the library's). It provides the
// calls the natives make on strings and byte arrays; any other entry is
// null, so that a native calling it crashes the bench rather than counting
// wrongly.
#ifndef STA_BENCH_BENCH_JNI_H
#define STA_BENCH_BENCH_JNI_H

#include <jni.h>

#include <deque>
#include <string>
#include <vector>

namespace bench {

class BenchJni {
public:
    BenchJni();
    JNIEnv* env() { return &env_; }

    // Handles to the bench's own objects; they live as long as the BenchJni.
    jstring String(const std::string& utf8);
    jbyteArray Bytes(size_t size);
    const std::string& Text(jstring s);
    std::vector<jbyte>& Elements(jbyteArray array);

private:
    JNINativeInterface_ functions_{};
    JNIEnv env_{};
    // Deques: a handle's object never moves while others are added.
    std::deque<std::string> strings_;
    std::deque<std::vector<jbyte>> arrays_;
};

}  // namespace bench

#endif  // STA_BENCH_BENCH_JNI_H
