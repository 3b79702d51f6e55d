// The small demangler that the library linked with a static C++ runtime
// brings (jni/static_runtime/cxa_demangle.cpp): the runtime's terminate
// handler must name every exception type the library can throw as the
// runtime's own demangler does, and take any other name as not read. This
// program is linked with that unit, which then stands in for its C++
// runtime's demangler too.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>

namespace {

std::string Demangled(const char* mangled, int* status) {
    char* out = abi::__cxa_demangle(mangled, nullptr, nullptr, status);
    std::string text = out ? out : "(null)";
    free(out);
    return text;
}

#ifdef _LIBCPP_VERSION
const char* const kStd = "std::__1::";  // libc++ keeps most classes in its inline namespace
#else
const char* const kStd = "std::";
#endif

TEST(CxaDemangle, TypesTheLibraryCanThrow) {
    const struct {
        const char* mangled;
        std::string expected;
    } table[] = {
        {typeid(std::bad_alloc).name(), "std::bad_alloc"},
        {typeid(std::bad_array_new_length).name(), "std::bad_array_new_length"},
        {typeid(std::length_error).name(), "std::length_error"},
        {typeid(std::out_of_range).name(), "std::out_of_range"},
        {typeid(std::system_error).name(), std::string(kStd) + "system_error"},
        {"9LocalType", "LocalType"},
        {"N3sta5OuterE", "sta::Outer"},
    };
    for (const auto& row : table) {
        int status = 1;
        EXPECT_EQ(row.expected, Demangled(row.mangled, &status)) << row.mangled;
        EXPECT_EQ(0, status) << row.mangled;
    }
}

TEST(CxaDemangle, OtherNamesAreNotRead) {
    // Templates, functions, builtin types, anonymous namespaces, cut or
    // trailing bytes: status -2, and the terminate handler prints the name
    // as it is.
    for (const char* mangled : {"", "i", "St", "N3fooE3", "N3foo", "3fo", "3fooX", "0", "NSt3__16vectorIiEE",
                                "_Z3fooi", "N12_GLOBAL__N_110LocalErrorE", "99999999999999999999a"}) {
        int status = 0;
        EXPECT_EQ(nullptr, abi::__cxa_demangle(mangled, nullptr, nullptr, &status)) << mangled;
        EXPECT_EQ(-2, status) << mangled;
    }
}

TEST(CxaDemangle, BufferAndArguments) {
    // A caller's buffer that is too small is reallocated, and its new size given.
    size_t length = 2;
    char* buffer = static_cast<char*>(malloc(length));
    int status = 1;
    buffer = abi::__cxa_demangle("St9bad_alloc", buffer, &length, &status);
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(0, status);
    EXPECT_STREQ("std::bad_alloc", buffer);
    EXPECT_EQ(sizeof "std::bad_alloc", length);
    // One that is large enough is written in place.
    char* again = abi::__cxa_demangle("9LocalType", buffer, &length, &status);
    EXPECT_EQ(buffer, again);
    EXPECT_STREQ("LocalType", again);
    free(again);

    // A reused buffer one byte too small for the name and its terminator is
    // reallocated, never written one past its end; one of exactly the size
    // is written in place, its length unchanged.
    const char kName[] = "sta::Outer";
    length = sizeof kName - 1;
    buffer = static_cast<char*>(malloc(length));
    buffer = abi::__cxa_demangle("N3sta5OuterE", buffer, &length, &status);
    ASSERT_NE(nullptr, buffer);
    EXPECT_STREQ(kName, buffer);
    EXPECT_EQ(sizeof kName, length);
    again = abi::__cxa_demangle("N3sta5OuterE", buffer, &length, &status);
    EXPECT_EQ(buffer, again);
    EXPECT_STREQ(kName, again);
    EXPECT_EQ(sizeof kName, length);
    free(again);

    EXPECT_EQ(nullptr, abi::__cxa_demangle(nullptr, nullptr, nullptr, &status));
    EXPECT_EQ(-3, status);
    char stack[4];
    EXPECT_EQ(nullptr, abi::__cxa_demangle("St9bad_alloc", stack, nullptr, &status));  // a buffer needs its length
    EXPECT_EQ(-3, status);
    char* no_status = abi::__cxa_demangle("St9bad_alloc", nullptr, nullptr, nullptr);
    EXPECT_STREQ("std::bad_alloc", no_status);
    free(no_status);
}

}  // namespace
