APP_ABI := armeabi-v7a arm64-v8a x86 x86_64
APP_STL := c++_static
APP_PLATFORM := android-21
APP_CPPFLAGS := -std=c++17
# 16 KB page sizes (NDK r27; r28 and later do it by default).
APP_SUPPORT_FLEXIBLE_PAGE_SIZES := true
