package com.zandrel.plorixcore.pushmessage;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.zandrel.testsupport.NativeLog;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.junit.Rule;
import org.junit.Test;

/** talkwithServer on an open connection: what goes out, what comes back, the log line. */
public class PMReciverExchangeTest {
    private static final byte SENTINEL = (byte) 0xA5;

    @Rule public final OpenConnection push = new OpenConnection();

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    private static byte[] filled(int n) {
        byte[] a = new byte[n];
        Arrays.fill(a, SENTINEL);
        return a;
    }

    private static byte[] allByteValues() {
        byte[] a = new byte[256];
        for (int i = 0; i < a.length; i++) a[i] = (byte) i;
        return a;
    }

    /**
     * After an exchange that ended without its response (here the time ran
     * out), the connection carries no further exchange: talkwithServer sends
     * nothing, leaves recv_bytes as it is and returns ERR_REOPEN. The server
     * sees the next request only once a new connection carries it.
     */
    @Test(timeout = 60_000)
    public void afterAnExchangeWithoutItsResponseNothingIsSentUntilOpenedAgain() throws Exception {
        PushServer server = push.server();
        server.respondWith(r -> null);
        assertEquals(PMReciver.OK, PMReciver.open("127.0.0.1", server.port(), 300));
        byte[] recv = filled(8);
        assertEquals(PMReciver.ERR_RECV, PMReciver.talkwithServer(ascii("first"), 5, recv, 8));
        assertEquals(PMReciver.ERR_REOPEN, PMReciver.talkwithServer(ascii("second"), 6, recv, 8));
        assertArrayEquals(filled(8), recv);

        server.respondWith(r -> PushServer.response(r.body));
        assertEquals(PMReciver.OK, PMReciver.open("127.0.0.1", server.port(), PushServer.CLIENT_TIMEOUT_MS));
        assertEquals(5, PMReciver.talkwithServer(ascii("third"), 5, recv, 8));
        assertArrayEquals(ascii("first"), server.nextRequest().body);
        assertArrayEquals(ascii("third"), server.nextRequest().body);
    }

    /**
     * An error status is no answer: ERR_HTTP_STATUS, recv_bytes untouched,
     * and lastStatus names the status; a whole error response leaves the
     * connection usable.
     */
    @Test
    public void anErrorStatusIsReportedAndLastStatusNamesIt() throws Exception {
        push.server().respondWith(r -> ascii("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"));
        byte[] recv = filled(8);
        assertEquals(PMReciver.ERR_HTTP_STATUS, PMReciver.talkwithServer(ascii("first"), 5, recv, 8));
        assertArrayEquals(filled(8), recv);
        assertEquals(404, PMReciver.lastStatus());
        push.server().respondWith(r -> PushServer.response(r.body));
        assertEquals(6, PMReciver.talkwithServer(ascii("second"), 6, recv, 8));
        assertEquals(200, PMReciver.lastStatus());
    }

    /** The request body goes out exactly, and the echoed body comes back exactly. */
    @Test
    public void textAndBinaryBodiesGoOutAndComeBackExactly() throws Exception {
        byte[][] bodies = {
            ascii("hello"),
            ascii("x"),
            {0, 'a', 0, 0, 'b'},  // zero bytes, one leading
            allByteValues(),
            "{\"cmd\":\"login\",\"user\":\"\u00e9\u63a8\"}".getBytes(StandardCharsets.UTF_8),
        };
        for (byte[] body : bodies) {
            byte[] send = body.clone();
            byte[] recv = filled(body.length + 16);
            int n = PMReciver.talkwithServer(send, send.length, recv, recv.length);
            String what = Arrays.toString(body);

            PushServer.Request r = push.server().nextRequest();
            assertTrue(what + ": " + r.requestLine, r.requestLine.startsWith("POST "));
            assertEquals(what, body.length, r.contentLength);
            assertArrayEquals(what, body, r.body);

            assertEquals(what, body.length, n);
            assertArrayEquals(what, body, Arrays.copyOf(recv, n));
            assertArrayEquals(what + ": bytes past the body", filled(16), Arrays.copyOfRange(recv, n, recv.length));
            assertArrayEquals(what + ": send_bytes written", body, send);
        }
    }

    @Test
    public void onlySendLenBytesGoOut() throws Exception {
        byte[] send = ascii("head-and-tail");
        byte[] recv = filled(32);
        assertEquals(4, PMReciver.talkwithServer(send, 4, recv, recv.length));
        assertArrayEquals(ascii("head"), push.server().nextRequest().body);
        assertArrayEquals(ascii("head"), Arrays.copyOf(recv, 4));
    }

    @Test
    public void aLargeRequestGoesOutWhole() throws Exception {
        byte[] send = new byte[200_000];
        for (int i = 0; i < send.length; i++) send[i] = (byte) (i * 7);
        push.server().respondWith(r -> PushServer.response(ascii(Integer.toString(r.body.length))));
        byte[] recv = filled(16);
        assertEquals(6, PMReciver.talkwithServer(send, send.length, recv, recv.length));
        assertArrayEquals(send, push.server().nextRequest().body);
        assertArrayEquals(ascii("200000"), Arrays.copyOf(recv, 6));
    }

    /** The capacity is recv_buflen, not the array's length. */
    @Test
    public void aBodyOfExactlyTheCapacityFitsAndOneByteMoreDoesNot() throws Exception {
        byte[] body = ascii("0123456789");
        push.server().respondWith(r -> PushServer.response(body));

        byte[] recv = filled(20);
        assertEquals(10, PMReciver.talkwithServer(ascii("q"), 1, recv, 10));
        assertArrayEquals(body, Arrays.copyOf(recv, 10));
        assertArrayEquals(filled(10), Arrays.copyOfRange(recv, 10, 20));

        recv = filled(20);
        assertEquals(PMReciver.ERR_BUFFER_SMALL, PMReciver.talkwithServer(ascii("q"), 1, recv, 9));
        assertArrayEquals("nothing copied", filled(20), recv);

        // The connection stays open after the failure.
        push.server().respondWith(r -> PushServer.response(r.body));
        recv = filled(4);
        assertEquals(2, PMReciver.talkwithServer(ascii("ok"), 2, recv, recv.length));
        assertArrayEquals(ascii("ok"), Arrays.copyOf(recv, 2));
    }

    /**
     * Only a successful exchange writes recv_bytes, and only the body's bytes;
     * send_bytes is never written. Changes made to both arrays while the
     * exchange waits for its response survive it: neither array is copied
     * back whole.
     */
    @Test
    public void onlyTheBodyOfASuccessfulExchangeIsWritten() throws Exception {
        Object[][] cases = {
            {"success", 8, 2},
            {"body longer than the capacity", 1, PMReciver.ERR_BUFFER_SMALL},
        };
        for (Object[] c : cases) {
            String what = (String) c[0];
            CountDownLatch changed = new CountDownLatch(1);
            push.server().respondWith(r -> {
                try {
                    changed.await(PushServer.WAIT_MS, TimeUnit.MILLISECONDS);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
                return PushServer.response(ascii("ok"));
            });
            byte[] send = ascii("request");
            byte[] recv = filled(16);
            int[] result = new int[1];
            Thread exchange = new Thread(() -> result[0] = PMReciver.talkwithServer(send, send.length, recv, (Integer) c[1]));
            exchange.start();
            push.server().nextRequest();  // sent: the exchange now waits for its response
            send[0] = 'R';
            recv[0] = 1;
            recv[2] = 2;
            changed.countDown();
            exchange.join(PushServer.WAIT_MS);
            assertEquals(what, c[2], result[0]);

            byte[] want = filled(16);
            if (result[0] == 2) {
                want[0] = 'o';
                want[1] = 'k';
            } else {
                want[0] = 1;
            }
            want[2] = 2;
            assertArrayEquals(what, want, recv);
            assertArrayEquals(what, ascii("Request"), send);
        }
    }

    @Test
    public void aZeroCapacityTakesOnlyAnEmptyBody() throws Exception {
        push.server().respondWith(r -> PushServer.response(new byte[0]));
        byte[] recv = filled(3);
        assertEquals(0, PMReciver.talkwithServer(ascii("a"), 1, recv, 0));
        assertArrayEquals(filled(3), recv);
        assertEquals(0, PMReciver.talkwithServer(ascii("a"), 1, new byte[0], 0));

        push.server().respondWith(r -> PushServer.response(ascii("z")));
        assertEquals(PMReciver.ERR_BUFFER_SMALL, PMReciver.talkwithServer(ascii("a"), 1, recv, 0));
        assertArrayEquals(filled(3), recv);
    }

    /** The progress line shows the request up to its first zero byte, and send_len. */
    @Test
    public void theProgressLineShowsTheRequestAsText() throws Exception {
        Object[][] cases = {
            {ascii("hello"), 5, "hello"},
            {ascii("hello"), 3, "hel"},
            {new byte[] {'a', 'b', 0, 'c', 'd'}, 5, "ab"},
            {new byte[] {0, 'x'}, 2, ""},
        };
        for (Object[] c : cases) {
            byte[] send = (byte[]) c[0];
            int len = (Integer) c[1];
            long mark = NativeLog.mark();
            assertEquals(len, PMReciver.talkwithServer(send, len, new byte[16], 16));
            String line = "[{file}][{line}] talkwithServer, send_bytes=" + c[2] + ", send_len=" + len + "\n";
            assertEquals(c[2] + ": " + NativeLog.since(mark), 1, NativeLog.count(mark, "net_tcp", 'I', line));
            push.server().nextRequest();
        }
    }
}
