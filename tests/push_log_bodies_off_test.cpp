// The push log lines of a build with STA_LOG_PUSH_BODIES=OFF: this program
// compiles the push client's unit itself with that setting. The lines keep
// the lengths and leave out the request and response bodies. The default
// setting's lines, with the bodies, are checked by the exchange tests.
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "push_server.h"
#include "net_tcp.h"

#if STA_LOG_PUSH_BODIES
#error "built with STA_LOG_PUSH_BODIES=0"
#endif

namespace {

TEST(PushLogWithoutBodies, LinesShowLengthsOnly) {
    OneShotServer server([](int& conn) {
        ReadRequest(conn);
        SendAll(conn, OkResponse("secret-answer"));
    });
    ASSERT_EQ(0, net_open("127.0.0.1", 9, server.port(), kWaitMs));
    char out[32];
    LogCapture log;
    log_request("JniPMReciever.cpp", 77, "secret-request", 14);
    EXPECT_EQ(13, net_send("secret-request", 14, out, sizeof out));
    net_close();

    EXPECT_EQ(1, log.Count("net_tcp", 'I', "[JniPMReciever.cpp][77] talkwithServer, send_len=14\n"));
    EXPECT_EQ(1, log.Count("net_tcp", 'I', "[{file}][{line}] process_packet, ubuflen=32\n"));
    EXPECT_EQ(1, log.Count("net_tcp", 'I', "[{file}][{line}] process_packet, spack_len=13\n"));
    for (const LogEntry& e : log.Entries()) EXPECT_EQ(std::string::npos, e.message.find("secret")) << e.message;
}

}  // namespace
