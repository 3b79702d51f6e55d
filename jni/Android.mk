# ndk-build: builds libsta_jni.so from the units in this directory.
LOCAL_PATH := $(call my-dir)

# Host name written in the push request line: ndk-build STA_PUSH_HOST=...
STA_PUSH_HOST ?= push.example.invalid

include $(CLEAR_VARS)
LOCAL_MODULE := sta_jni
LOCAL_SRC_FILES := $(notdir $(wildcard $(LOCAL_PATH)/*.cpp))
LOCAL_CPPFLAGS := -std=c++17 -Wall -Wextra -Werror -fvisibility=hidden -fvisibility-inlines-hidden \
  -DSTA_PUSH_HOST=\"$(STA_PUSH_HOST)\"
LOCAL_LDFLAGS := -Wl,--version-script=$(LOCAL_PATH)/exports.map
LOCAL_LDLIBS := -llog
include $(BUILD_SHARED_LIBRARY)
