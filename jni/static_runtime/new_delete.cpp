// The global allocation functions of a library that carries the C++ runtime
// inside (an app's c++_static link), in place of the runtime's.
//
// The runtime's operator new throws std::bad_alloc, which brings the whole
// exception machinery (throw, the personality routine, the unwinder) into
// the library for that one throw. The library's code is built without
// exceptions and catches nothing, so that exception always ended the
// process (std::terminate). This operator new ends it the same way, at once,
// with a line in the log: an allocation the library can fail gracefully on
// uses malloc and reports its own result code instead. No new handler is
// ever installed, so there is none to call. Not exported: the app's other
// code keeps its own.
#include <android/log.h>
#include <stdlib.h>

#include <new>

void* operator new(size_t n) {
    void* p = malloc(n != 0 ? n : 1);
    if (p == nullptr) {
        __android_log_print(ANDROID_LOG_FATAL, "libsta_jni", "out of memory: operator new of %zu bytes", n);
        abort();
    }
    return p;
}

void* operator new[](size_t n) { return operator new(n); }

void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
