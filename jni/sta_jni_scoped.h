// What the natives take from the Java runtime, each in an owner that gives
// it back on every path: the text of a Java string (JavaText). Internal to
// the library; both natives units take their strings through it.
//
// An owner only owns: it never throws, logs or clears an exception. When the
// runtime cannot give a string's text it may have thrown OutOfMemoryError
// (HotSpot throws nothing; ART ends the process); what the native then does
// is its unit's policy (see JniStatistic.h and JniPMReciever.h).
#ifndef STA_JNI_SCOPED_H
#define STA_JNI_SCOPED_H

#include <jni.h>

#include <cstddef>
#include <cstring>

namespace sta {

// The modified UTF-8 text of a Java string for the length of one call,
// NUL-terminated, with the bytes and length that GetStringUTFChars and
// strlen give for it. A text of up to kCapacity - 1 bytes is copied into the
// object itself, so taking it allocates nothing, in the library or in the
// runtime: every text that a record value, a host name or a path can use
// fits. A longer one is the runtime's own copy (GetStringUTFChars), owned by
// the object and given back when it is destroyed.
//
// text() is null for a null string, which is never handed to the runtime,
// and when the runtime could not copy a long text (it is out of memory and
// an OutOfMemoryError may be pending, so no further JNI call that may not
// run with a pending exception is made).
class JavaText {
public:
    static constexpr size_t kCapacity = 4096;   // bytes held in place, terminating zero included

    JavaText(JNIEnv* env, jstring s);
    ~JavaText() {
        if (borrowed_ != nullptr) env_->ReleaseStringUTFChars(s_, borrowed_);
    }
    JavaText(const JavaText&) = delete;
    JavaText& operator=(const JavaText&) = delete;

    const char* text() const { return text_; }
    // The text's length in bytes, without the terminating zero.
    size_t size() const { return size_; }

private:
    // A string of at most this many UTF-16 units is encoded here; at three
    // bytes a unit it always fits in place.
    static constexpr jsize kEncodedUnits = (kCapacity - 1) / 3;

    static bool Encode(const jchar* units, jsize n, char* out, size_t* size);

    JNIEnv* env_;
    jstring s_;
    const char* text_ = nullptr;
    const char* borrowed_ = nullptr;   // the runtime's copy of a long text, or null
    size_t size_ = 0;
    char held_[kCapacity];
};

inline JavaText::JavaText(JNIEnv* env, jstring s) : env_(env), s_(s) {
    if (s == nullptr) return;
    jsize n = env->GetStringLength(s);
    if (n <= kEncodedUnits) {
        // Two calls that copy the string's UTF-16 units, then our encoder.
        jchar units[kEncodedUnits];
        env->GetStringRegion(s, 0, n, units);
        if (Encode(units, n, held_, &size_)) {
            held_[size_] = '\0';
            text_ = held_;
            return;
        }
    }
    // A text with a surrogate, or a long one: the runtime's encoder, still
    // into the object when the text fits.
    jsize bytes = env->GetStringUTFLength(s);
    if (bytes >= 0 && static_cast<size_t>(bytes) < kCapacity) {
        env->GetStringUTFRegion(s, 0, n, held_);
        held_[bytes] = '\0';   // not every runtime writes it
        size_ = static_cast<size_t>(bytes);
        text_ = held_;
        return;
    }
    borrowed_ = env->GetStringUTFChars(s, nullptr);
    if (borrowed_ != nullptr) {
        size_ = strlen(borrowed_);
        text_ = borrowed_;
    }
}

// Writes the n units as modified UTF-8 to out, which has room for three
// bytes a unit, and sets *size to the byte count: U+0001 to U+007F as one
// byte, U+0000 and U+0080 to U+07FF as two, the rest of the BMP as three.
// Returns false at the first surrogate and leaves such a text to the
// runtime: runtimes differ in how they write a surrogate pair (HotSpot as
// two 3-byte sequences, ART as one 4-byte sequence), and the text must keep
// the bytes that the runtime in use gives it.
inline bool JavaText::Encode(const jchar* units, jsize n, char* out, size_t* size) {
    // Most texts are ASCII: narrowed and checked in one plain loop, which
    // compilers vectorise (gcc at -O3, clang at -O2); any other text is
    // encoded again from the start below.
    unsigned notAscii = 0;
    for (jsize i = 0; i < n; i++) {
        out[i] = static_cast<char>(units[i]);
        notAscii |= static_cast<jchar>(units[i] - 1) >= 0x7F;
    }
    if (notAscii == 0) {
        *size = static_cast<size_t>(n);
        return true;
    }
    char* p = out;
    for (jsize i = 0; i < n; i++) {
        unsigned c = units[i];
        if (c - 1u < 0x7Fu) {
            *p++ = static_cast<char>(c);
        } else if (c < 0x800u) {
            *p++ = static_cast<char>(0xC0u | (c >> 6));
            *p++ = static_cast<char>(0x80u | (c & 0x3Fu));
        } else if (c - 0xD800u < 0x800u) {
            return false;
        } else {
            *p++ = static_cast<char>(0xE0u | (c >> 12));
            *p++ = static_cast<char>(0x80u | ((c >> 6) & 0x3Fu));
            *p++ = static_cast<char>(0x80u | (c & 0x3Fu));
        }
    }
    *size = static_cast<size_t>(p - out);
    return true;
}

}  // namespace sta

#endif  // STA_JNI_SCOPED_H
