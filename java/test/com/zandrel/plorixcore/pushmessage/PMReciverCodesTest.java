package com.zandrel.plorixcore.pushmessage;

import static org.junit.Assert.assertEquals;

import org.junit.Test;

/**
 * The result codes are part of the interface: apps compare results with
 * these numbers, as the README's table gives them. Each constant is checked
 * against its number, not against another constant.
 */
public class PMReciverCodesTest {
    @Test
    public void numbersOfTheTable() {
        Object[][] table = {
            {"OK", PMReciver.OK, 0},
            {"NO_CONNECTION", PMReciver.NO_CONNECTION, -1},
            {"ERR_NO_MEMORY", PMReciver.ERR_NO_MEMORY, -100000},
            {"ERR_PARAM", PMReciver.ERR_PARAM, -100001},
            {"ERR_RESOLVE", PMReciver.ERR_RESOLVE, -100002},
            {"ERR_PEER_CLOSED", PMReciver.ERR_PEER_CLOSED, -100003},
            {"ERR_SEND", PMReciver.ERR_SEND, -100004},
            {"ERR_SEND_SHORT", PMReciver.ERR_SEND_SHORT, -100005},
            {"ERR_RECV", PMReciver.ERR_RECV, -100006},
            {"ERR_CONNECT", PMReciver.ERR_CONNECT, -100008},
            {"ERR_BUFFER_SMALL", PMReciver.ERR_BUFFER_SMALL, -100009},
            {"ERR_SOCKET", PMReciver.ERR_SOCKET, -100010},
            {"ERR_NO_HEADER_END", PMReciver.ERR_NO_HEADER_END, -100011},
            {"ERR_REOPEN", PMReciver.ERR_REOPEN, -100012},
            {"ERR_HTTP_STATUS", PMReciver.ERR_HTTP_STATUS, -100013},
        };
        for (Object[] row : table) assertEquals((String) row[0], row[2], row[1]);
    }
}
