// The push result codes are part of the interface: apps compare results
// with these numbers, as the README's table gives them. Each constant is
// checked against its number, not against another constant.
#include <gtest/gtest.h>

#include "net_tcp.h"

TEST(PushCodes, NumbersOfTheTable) {
    const struct {
        const char* name;
        int constant;
        int number;
    } table[] = {
        {"NO_CONNECTION", PUSH_NO_CONNECTION, -1},
        {"ERR_NO_MEMORY", PUSH_ERR_NO_MEMORY, -100000},
        {"ERR_PARAM", PUSH_ERR_PARAM, -100001},
        {"ERR_RESOLVE", PUSH_ERR_RESOLVE, -100002},
        {"ERR_PEER_CLOSED", PUSH_ERR_PEER_CLOSED, -100003},
        {"ERR_SEND", PUSH_ERR_SEND, -100004},
        {"ERR_SEND_SHORT", PUSH_ERR_SEND_SHORT, -100005},
        {"ERR_RECV", PUSH_ERR_RECV, -100006},
        {"ERR_FRAMING", PUSH_ERR_FRAMING, -100006},
        {"ERR_CONNECT", PUSH_ERR_CONNECT, -100008},
        {"ERR_BUFFER_SMALL", PUSH_ERR_BUFFER_SMALL, -100009},
        {"ERR_SOCKET", PUSH_ERR_SOCKET, -100010},
        {"ERR_NO_HEADER_END", PUSH_ERR_NO_HEADER_END, -100011},
        {"ERR_REOPEN", PUSH_ERR_REOPEN, -100012},
        {"ERR_HTTP_STATUS", PUSH_ERR_HTTP_STATUS, -100013},
    };
    for (const auto& row : table) EXPECT_EQ(row.number, row.constant) << row.name;
}
