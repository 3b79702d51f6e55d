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

include $(CLEAR_VARS)
LOCAL_MODULE := sta_jni
LOCAL_SRC_FILES := $(notdir $(wildcard $(LOCAL_PATH)/*.cpp))
LOCAL_CPPFLAGS := -std=c++17 -Wall -Wextra -Werror -fvisibility=hidden -fvisibility-inlines-hidden \
  -DSTA_PUSH_HOST=\"$(STA_PUSH_HOST)\" -DSTA_LOG_PUSH_BODIES=$(if $(filter ON,$(STA_LOG_PUSH_BODIES)),1,0)
LOCAL_LDFLAGS := -Wl,--version-script=$(LOCAL_PATH)/exports.map
LOCAL_LDLIBS := -llog
include $(BUILD_SHARED_LIBRARY)
