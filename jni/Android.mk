# ndk-build: builds libsta_jni.so from the units in this directory.
LOCAL_PATH := $(call my-dir)

# Host name written in the push request line: ndk-build STA_PUSH_HOST=...
STA_PUSH_HOST ?= push.example.invalid
# Whether the push log lines show the request and response bodies (OFF:
# only their lengths): ndk-build STA_LOG_PUSH_BODIES=OFF
STA_LOG_PUSH_BODIES ?= ON
ifeq ($(filter ON OFF,$(STA_LOG_PUSH_BODIES)),)
  $(error STA_LOG_PUSH_BODIES must be ON or OFF, not '$(STA_LOG_PUSH_BODIES)')
endif

# The library's version (sta_version()): the file VERSION at the top.
STA_VERSION := $(strip $(file <$(LOCAL_PATH)/../VERSION))

include $(CLEAR_VARS)
LOCAL_MODULE := sta_jni
# static_runtime/: the small demangler that keeps the static C++ runtime's
# large one out of the library (c++_static, Application.mk), and the
# operator new that ends the process without a throw. With std::string's
# members compiled here without exceptions (_LIBCPP_DISABLE_EXTERN_TEMPLATE)
# they keep the runtime's exception machinery and unwinder out.
LOCAL_SRC_FILES := $(notdir $(wildcard $(LOCAL_PATH)/*.cpp)) static_runtime/cxa_demangle.cpp \
  static_runtime/new_delete.cpp
# Warnings stay warnings here: an app builds this with its own, newer NDK.
LOCAL_CPPFLAGS := -std=c++17 -Wall -Wextra -fvisibility=hidden -fvisibility-inlines-hidden \
  -D_LIBCPP_DISABLE_EXTERN_TEMPLATE \
  -DSTA_PUSH_HOST=\"$(STA_PUSH_HOST)\" -DSTA_VERSION=\"$(STA_VERSION)\" -DSTA_LOG_PUSH_BODIES=$(if $(filter ON,$(STA_LOG_PUSH_BODIES)),1,0)
# 16 KB-aligned LOAD segments, for devices with 16 KB pages: NDK r28 and
# later link so by default, r27 with APP_SUPPORT_FLEXIBLE_PAGE_SIZES
# (Application.mk), older ones with this flag. One rule for every ABI.
# -Bsymbolic-functions: the library's calls of its own exported functions
# bind to its own definitions, not to a same-named function of another
# library; its exported data stays one object, reached through the GOT.
LOCAL_LDFLAGS := -Wl,--version-script=$(LOCAL_PATH)/exports.map -Wl,-z,max-page-size=16384 \
  -Wl,-Bsymbolic-functions
LOCAL_LDLIBS := -llog
include $(BUILD_SHARED_LIBRARY)
