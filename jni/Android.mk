# ndk-build: builds libsta_jni.so from the units in this directory.
LOCAL_PATH := $(call my-dir)

include $(CLEAR_VARS)
LOCAL_MODULE := sta_jni
LOCAL_SRC_FILES := $(notdir $(wildcard $(LOCAL_PATH)/*.cpp))
LOCAL_CPPFLAGS := -std=c++17 -Wall -Wextra -Werror -fvisibility=hidden -fvisibility-inlines-hidden
LOCAL_LDFLAGS := -Wl,--version-script=$(LOCAL_PATH)/exports.map
LOCAL_LDLIBS := -llog
include $(BUILD_SHARED_LIBRARY)
