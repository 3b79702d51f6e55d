// A shared library linked as libsta_jni.so is linked where its C++ runtime
// is static, with the same small demangler: sta_probe_throw lets an
// exception escape, which the runtime inside ends with its terminate
// message, naming the exception's type.
#include <string.h>

#include <string>
#include <system_error>

extern "C" __attribute__((visibility("default"))) void sta_probe_throw(const char* what) {
    if (strcmp(what, "length_error") == 0) {
        std::string text;
        text.reserve(text.max_size() + 1);  // the C++ library's length check throws
    }
    throw std::system_error(EINVAL, std::generic_category(), "probe");
}
