// Logging shared by the library's units: every line goes to the Android log.
//
// Each unit names its tag once, before this header:
//   #define STA_LOG_TAG STAT_LOG_TAG
//   #include "sta_log.h"
#ifndef STA_LOG_H
#define STA_LOG_H

#ifndef STA_LOG_TAG
#error "define STA_LOG_TAG (the unit's log tag) before including sta_log.h"
#endif

#include <android/log.h>

// Source file name for the "%s,%d" / "[%s][%d]" parts of log lines.
#ifdef __FILE_NAME__
#define STA_SRC __FILE_NAME__
#else
#define STA_SRC __FILE__
#endif

#define STA_LOGI(...) __android_log_print(ANDROID_LOG_INFO, STA_LOG_TAG, __VA_ARGS__)
#define STA_LOGE(...) __android_log_print(ANDROID_LOG_ERROR, STA_LOG_TAG, __VA_ARGS__)

#endif  // STA_LOG_H
