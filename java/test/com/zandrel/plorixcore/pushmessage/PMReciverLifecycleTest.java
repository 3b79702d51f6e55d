package com.zandrel.plorixcore.pushmessage;

import static com.zandrel.testsupport.LoopbackAddress.HOST;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;

import com.zandrel.testsupport.NativeLog;
import java.nio.charset.StandardCharsets;
import org.junit.Test;

/**
 * Without a connection: before the first open of the process, and after
 * close. One test, so that its first call really comes before any open.
 */
public class PMReciverLifecycleTest {
    private static void assertNoConnection(String when) throws Exception {
        byte[] send = "hi\0there".getBytes(StandardCharsets.US_ASCII);
        byte[] recv = {1, 2, 3, 4};
        long mark = NativeLog.mark();
        assertEquals(when, PMReciver.NO_CONNECTION, PMReciver.talkwithServer(send, send.length, recv, recv.length));
        assertArrayEquals(when, "hi\0there".getBytes(StandardCharsets.US_ASCII), send);
        assertArrayEquals(when, new byte[] {1, 2, 3, 4}, recv);
        // The progress line is written before the exchange finds no connection.
        assertEquals(when + ": " + NativeLog.since(mark), 1, NativeLog.count(mark, "net_tcp", 'I',
                "[{file}][{line}] talkwithServer, send_bytes=hi, send_len=8\n"));
    }

    @Test
    public void withoutAConnectionTalkAndCloseGiveNoConnection() throws Exception {
        assertNoConnection("before the first open");
        assertEquals(PMReciver.NO_CONNECTION, PMReciver.close());

        try (PushServer server = PushServer.echo()) {
            assertEquals(PMReciver.OK, PMReciver.open(HOST, server.port(), PushServer.CLIENT_TIMEOUT_MS));
            byte[] recv = new byte[2];
            assertEquals(2, PMReciver.talkwithServer(new byte[] {'o', 'k'}, 2, recv, 2));
            assertEquals(PMReciver.OK, PMReciver.close());
            assertEquals("close twice", PMReciver.NO_CONNECTION, PMReciver.close());
            assertNoConnection("after close");
        }
    }
}
