// One line to the Android log, as the library writes it on its report and
// exchange paths: what one line costs here, beside the limits that write
// them.
#include <android/log.h>

#include "net_tcp.h"
#include "paired.h"

namespace bench {

void LogGroups(Runner& run) {
    run.Run("log", {{"BM_LogLine", [](Loop& loop) {
                         int line = 0;
                         for (auto _ : loop)
                             __android_log_print(ANDROID_LOG_INFO, PUSH_LOG_TAG, "[%s][%d] process_packet, ubuflen=%d\n",
                                                 "net_tcp.cpp", line++, 4096);
                     }}});
}

}  // namespace bench
