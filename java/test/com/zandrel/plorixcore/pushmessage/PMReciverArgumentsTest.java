package com.zandrel.plorixcore.pushmessage;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;

import com.zandrel.testsupport.NativeLog;
import java.nio.charset.StandardCharsets;
import org.junit.Rule;
import org.junit.Test;

/** Arguments that talkwithServer and open reject: -100001, nothing sent, nothing logged. */
public class PMReciverArgumentsTest {
    @Rule public final OpenConnection push = new OpenConnection();

    @Test
    public void rejectedExchangesSendAndLogNothing() throws Exception {
        byte[] send = "hello".getBytes(StandardCharsets.US_ASCII);
        byte[] recv = {1, 2, 3, 4, 5, 6, 7, 8};
        // send_bytes, send_len, recv_bytes, recv_buflen; the tests run in
        // this order: recv_buflen < 0, recv_bytes null, send_len 0,
        // send_bytes null, then both lengths against their arrays.
        Object[][] cases = {
            {"negative capacity before all else", null, 0, null, -1},
            {"negative capacity", send, 5, recv, -1},
            {"capacity MIN_VALUE", send, 5, recv, Integer.MIN_VALUE},
            {"recv_bytes null before send_len", null, 0, null, 8},
            {"recv_bytes null", send, 5, null, 8},
            {"send_len 0 with a valid send_bytes", send, 0, recv, 8},
            {"send_len 0 before send_bytes null", null, 0, recv, 8},
            {"send_bytes null", null, 5, recv, 8},
            {"send_len negative", send, -1, recv, 8},
            {"send_len MIN_VALUE", send, Integer.MIN_VALUE, recv, 8},
            {"send_len one past send_bytes", send, 6, recv, 8},
            {"send_len MAX_VALUE", send, Integer.MAX_VALUE, recv, 8},
            {"send_len on an empty send_bytes", new byte[0], 1, recv, 8},
            {"capacity one past recv_bytes", send, 5, recv, 9},
            {"capacity MAX_VALUE", send, 5, recv, Integer.MAX_VALUE},
            {"capacity on an empty recv_bytes", send, 5, new byte[0], 1},
        };
        long mark = NativeLog.mark();
        for (Object[] c : cases) {
            byte[] s = (byte[]) c[1];
            byte[] r = (byte[]) c[3];
            byte[] sBefore = s == null ? null : s.clone();
            byte[] rBefore = r == null ? null : r.clone();
            assertEquals((String) c[0], PMReciver.ERR_PARAM,
                    PMReciver.talkwithServer(s, (Integer) c[2], r, (Integer) c[4]));
            assertArrayEquals((String) c[0], sBefore, s);
            assertArrayEquals((String) c[0], rBefore, r);
        }
        assertEquals(NativeLog.since(mark).toString(), 0, NativeLog.since(mark).size());

        // Nothing reached the server: the first request it gets is this one.
        byte[] out = new byte[8];
        assertEquals(2, PMReciver.talkwithServer("ok".getBytes(StandardCharsets.US_ASCII), 2, out, 8));
        assertArrayEquals("ok".getBytes(StandardCharsets.US_ASCII), push.server().nextRequest().body);
        assertEquals(0, push.server().pending());
    }

    /** The widest accepted lengths: all of both arrays. */
    @Test
    public void lengthsUpToTheArraysAreAccepted() throws Exception {
        byte[] send = "hello".getBytes(StandardCharsets.US_ASCII);
        byte[] recv = new byte[5];
        assertEquals(5, PMReciver.talkwithServer(send, send.length, recv, recv.length));
        assertArrayEquals(send, recv);
    }

    @Test
    public void openRejectsANullHostSilently() throws Exception {
        PMReciver.close();
        long mark = NativeLog.mark();
        assertEquals(PMReciver.ERR_PARAM, PMReciver.open(null, push.server().port(), PushServer.CLIENT_TIMEOUT_MS));
        assertEquals(NativeLog.since(mark).toString(), 0, NativeLog.since(mark).size());
        assertEquals(PMReciver.NO_CONNECTION, PMReciver.close());
    }
}
