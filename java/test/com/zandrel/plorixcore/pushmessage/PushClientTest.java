package com.zandrel.plorixcore.pushmessage;

import static com.zandrel.testsupport.LoopbackAddress.HOST;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;

import com.zandrel.testsupport.RefusingPort;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.After;
import org.junit.Test;

/** PushClient against loopback servers that close connections, go down and come back. */
public class PushClientTest {
    private static final int TIMEOUT_MS = PushServer.CLIENT_TIMEOUT_MS;

    private final List<AutoCloseable> toClose = new ArrayList<>();

    @After
    public void closeAll() throws Exception {
        for (AutoCloseable c : toClose) c.close();
        PMReciver.close();
    }

    private <T extends AutoCloseable> T closedAfter(T c) {
        toClose.add(0, c);
        return c;
    }

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    /** One exchange whose answer must be the server's echo of the body. */
    private static void assertEchoed(PushClient client, String body) {
        byte[] request = ascii(body);
        byte[] response = new byte[64];
        int n = client.exchange(request, request.length, response);
        assertEquals(body, request.length, n);
        assertEquals(body, new String(response, 0, n, StandardCharsets.US_ASCII));
    }

    /**
     * Four threads share one client while the server closes the connection
     * after every answer: each exchange finds the connection closed, opens
     * again under the same turn and sends once, so every exchange is
     * answered and the server receives each request exactly once.
     *
     * <p>The server does not say that it closes (no Connection: close), so
     * its close can arrive just after the next request went out, which the
     * client then cannot tell from a server that took the request and
     * closed: only a repeatable request is sent again then. The polls here
     * are repeatable; the server counts that none of them came twice.
     */
    @Test(timeout = 120_000)
    public void fourThreadsAgainstAServerThatClosesAfterEachAnswer() throws Exception {
        PushServer server = closedAfter(PushServer.echo());
        server.closeAfterEachAnswer();
        PushClient client = closedAfter(new PushClient(HOST, server.port(), TIMEOUT_MS));
        assertEachAnsweredAndReceivedOnce(server, client, 4, 100, true);
    }

    /**
     * Threads each make perThread exchanges of requests of their own through
     * the client, against a server that closes after each answer: every
     * exchange is answered with its own body, each request reached the
     * server once, each on a connection of its own.
     */
    static void assertEachAnsweredAndReceivedOnce(PushServer server, PushClient client, int threads, int perThread,
            boolean repeatable) throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            List<Future<List<String>>> results = new ArrayList<>();
            for (int t = 0; t < threads; t++) {
                final int thread = t;
                results.add(pool.submit(() -> {
                    List<String> wrong = new ArrayList<>();
                    byte[] response = new byte[64];
                    for (int i = 0; i < perThread; i++) {
                        byte[] request = ascii("t" + thread + "-" + i);
                        int n = client.exchange(request, request.length, response, repeatable);
                        if (n != request.length || !Arrays.equals(request, Arrays.copyOf(response, n))) {
                            wrong.add(new String(request, StandardCharsets.US_ASCII) + " -> " + n);
                        }
                    }
                    return wrong;
                }));
            }
            for (Future<List<String>> r : results) {
                assertEquals("exchanges not answered with their own body", List.of(),
                        r.get(PushServer.WAIT_MS * 6L, TimeUnit.MILLISECONDS));
            }
        } finally {
            pool.shutdownNow();
        }
        Set<String> received = new HashSet<>();
        for (int i = 0; i < threads * perThread; i++) {
            received.add(new String(server.nextRequest().body, StandardCharsets.US_ASCII));
        }
        assertEquals("requests beyond one for each exchange", 0, server.pending());
        assertEquals("requests received twice", threads * perThread, received.size());
        assertEquals("connections: one for each exchange", threads * perThread, server.connections());
    }

    /** A server that closed the idle connection: the next exchange opens again and is answered. */
    @Test(timeout = 60_000)
    public void aConnectionTheServerClosedWhileIdleIsOpenedAgain() throws Exception {
        PushServer server = closedAfter(PushServer.echo());
        server.closeIdleAfter(50);
        PushClient client = closedAfter(new PushClient(HOST, server.port(), TIMEOUT_MS));
        assertEchoed(client, "before");
        assertEquals(1, server.nextClosed());
        assertEchoed(client, "after");
        assertEquals(1, server.nextRequest().connection);
        assertEquals(2, server.nextRequest().connection);
        assertEquals(0, server.pending());
    }

    /**
     * While the server is down every call returns the failed open's code at
     * once; once it is back the next call is answered, with nothing more
     * for the app to do.
     */
    @Test(timeout = 60_000)
    public void aServerThatIsDownAndComesBack() throws Exception {
        PushServer first = closedAfter(PushServer.echo());
        int port = first.port();
        PushClient client = closedAfter(new PushClient(HOST, port, TIMEOUT_MS));
        assertEchoed(client, "up");
        first.close();  // the server goes down, and its connection with it
        RefusingPort down = closedAfter(new RefusingPort(port));
        // The first call may find the connection's end only once it sent:
        // the poll is repeatable, so either way it tries a new connection.
        byte[] poll = ascii("poll");
        assertEquals(PMReciver.ERR_CONNECT, client.exchange(poll, poll.length, new byte[16], true));
        assertEquals(PMReciver.ERR_CONNECT, client.exchange(poll, poll.length, new byte[16]));
        PushServer back = closedAfter(new PushServer(r -> PushServer.response(r.body), port));
        down.close();
        assertEchoed(client, "back");
        assertEquals(1, back.connections());
    }

    /**
     * The first copy of each request here fails where the request may have
     * reached the server: the server closes without answering ("hang up"),
     * or answers with 4096 bytes and no end of a header block ("no end").
     * A plain request is not sent again (the server may have acted on it), a
     * repeatable one is, once, on a new connection. Either way the next
     * exchange is answered on a new connection.
     */
    @Test(timeout = 60_000)
    public void onlyARepeatableRequestIsSentAgainWhenItMayHaveReachedTheServer() throws Exception {
        PushServer server = closedAfter(failingFirstCopies());
        PushClient client = closedAfter(new PushClient(HOST, server.port(), TIMEOUT_MS));
        Object[][] cases = {
            // body, repeatable, result, copies the server received
            {"hang up 1", false, PMReciver.ERR_PEER_CLOSED, 1},
            {"hang up 2", true, 9, 2},
            {"no end 1", false, PMReciver.ERR_NO_HEADER_END, 1},
            {"no end 2", true, 8, 2},
        };
        for (Object[] c : cases) {
            String what = (String) c[0];
            boolean repeatable = (Boolean) c[1];
            client.close();
            int failed = server.connections() + 1;
            byte[] request = ascii(what);
            byte[] response = new byte[16];
            assertEquals(what, c[2], client.exchange(request, request.length, response, repeatable));
            assertCarriedBy(what, server, request, repeatable ? new int[] {failed, failed + 1} : new int[] {failed});
            assertEchoed(client, "next");
            assertEquals(what + ": next on", failed + 1, server.nextRequest().connection);
        }
    }

    /**
     * After an earlier call failed, a repeatable request still gets its one
     * repetition: the broken connection makes the call's first exchange
     * send nothing, which is no sending.
     */
    @Test(timeout = 60_000)
    public void aRepeatableRequestAfterAnEarlierFailureIsStillSentAgain() throws Exception {
        PushServer server = closedAfter(failingFirstCopies());
        PushClient client = closedAfter(new PushClient(HOST, server.port(), TIMEOUT_MS));
        byte[] plain = ascii("hang up plain");
        assertEquals(PMReciver.ERR_PEER_CLOSED, client.exchange(plain, plain.length, new byte[16]));
        assertCarriedBy("plain", server, plain, new int[] {1});
        byte[] poll = ascii("hang up poll");
        assertEquals(poll.length, client.exchange(poll, poll.length, new byte[16], true));
        assertCarriedBy("repeatable", server, poll, new int[] {2, 3});
    }

    /**
     * A connection closed under the client (the natives used directly):
     * the exchange finds none, which sends nothing, and is answered on a
     * new one.
     */
    @Test(timeout = 60_000)
    public void aConnectionClosedUnderTheClientIsOpenedAgain() throws Exception {
        PushServer server = closedAfter(PushServer.echo());
        PushClient client = closedAfter(new PushClient(HOST, server.port(), TIMEOUT_MS));
        assertEchoed(client, "before");
        assertEquals(PMReciver.OK, PMReciver.close());
        assertCarriedBy("before", server, ascii("before"), new int[] {1});
        assertEchoed(client, "after");
        assertCarriedBy("after", server, ascii("after"), new int[] {2});
    }

    /**
     * Clients whose timeouts differ do not share a connection: each opens
     * its own, with its own time limit, before its exchange.
     */
    @Test(timeout = 60_000)
    public void clientsWithAnotherTimeoutOpenTheirOwnConnection() throws Exception {
        PushServer server = closedAfter(PushServer.echo());
        PushClient shorter = closedAfter(new PushClient(HOST, server.port(), TIMEOUT_MS));
        PushClient longer = closedAfter(new PushClient(HOST, server.port(), TIMEOUT_MS + 1));
        String[] bodies = {"shorter", "longer", "shorter"};
        for (int i = 0; i < bodies.length; i++) {
            assertEchoed(i % 2 == 0 ? shorter : longer, bodies[i]);
            assertCarriedBy(bodies[i], server, ascii(bodies[i]), new int[] {i + 1});
        }
    }

    /** Echoes, except that the first copy of a body that begins "hang up" or "no end" fails as named above. */
    private static PushServer failingFirstCopies() throws Exception {
        Set<String> seen = ConcurrentHashMap.newKeySet();
        byte[] headless = new byte[4096];
        Arrays.fill(headless, (byte) 'x');
        System.arraycopy(ascii("HTTP/1.1 200 OK\r\n"), 0, headless, 0, 17);
        return new PushServer(r -> {
            String body = new String(r.body, StandardCharsets.US_ASCII);
            if (!seen.add(body)) return PushServer.response(r.body);
            if (body.startsWith("hang up")) return PushServer.HANG_UP;
            return body.startsWith("no end") ? headless : PushServer.response(r.body);
        });
    }

    /** The server received request once on each of these connections, in this order, and nothing else. */
    private static void assertCarriedBy(String what, PushServer server, byte[] request, int[] connections)
            throws InterruptedException {
        for (int connection : connections) {
            PushServer.Request r = server.nextRequest();
            assertArrayEquals(what, request, r.body);
            assertEquals(what + ": carried by", connection, r.connection);
        }
        assertEquals(what + ": sent more often", 0, server.pending());
    }

    /**
     * Two clients for two servers, used from two threads at once: each
     * exchange reaches its own client's server, each client reopening
     * after the other's. Closing one leaves the other's connection open.
     */
    @Test(timeout = 120_000)
    public void twoClientsForTwoServersEachReachTheirOwn() throws Exception {
        PushServer one = closedAfter(new PushServer(r -> PushServer.response(ascii("one"))));
        PushServer two = closedAfter(new PushServer(r -> PushServer.response(ascii("two"))));
        PushClient toOne = closedAfter(new PushClient(HOST, one.port(), TIMEOUT_MS));
        PushClient toTwo = closedAfter(new PushClient(HOST, two.port(), TIMEOUT_MS));
        final int perThread = 50;
        ExecutorService pool = Executors.newFixedThreadPool(2);
        try {
            List<Future<Integer>> wrong = new ArrayList<>();
            for (Object[] c : new Object[][] {{toOne, "one"}, {toTwo, "two"}}) {
                PushClient client = (PushClient) c[0];
                byte[] want = ascii((String) c[1]);
                wrong.add(pool.submit(() -> {
                    int bad = 0;
                    byte[] request = ascii("which");
                    byte[] response = new byte[16];
                    for (int i = 0; i < perThread; i++) {
                        int n = client.exchange(request, request.length, response);
                        if (n != 3 || !Arrays.equals(want, Arrays.copyOf(response, 3))) bad++;
                    }
                    return bad;
                }));
            }
            for (Future<Integer> w : wrong) {
                assertEquals("answers from the wrong server, or none", 0,
                        (int) w.get(PushServer.WAIT_MS * 6L, TimeUnit.MILLISECONDS));
            }
        } finally {
            pool.shutdownNow();
        }
        assertEquals(perThread, drain(one));
        assertEquals(perThread, drain(two));

        byte[] request = ascii("which");
        assertEquals(3, toTwo.exchange(request, request.length, new byte[16]));
        int connections = two.connections();
        toOne.close();  // the connection is toTwo's: it stays
        assertEquals(3, toTwo.exchange(request, request.length, new byte[16]));
        assertEquals(connections, two.connections());
        toTwo.close();
        assertEquals("closed", PMReciver.NO_CONNECTION, PMReciver.close());
    }

    private static int drain(PushServer server) throws InterruptedException {
        int n = 0;
        while (server.pending() > 0) {
            server.nextRequest();
            n++;
        }
        return n;
    }

    /** Rejected arguments: ERR_PARAM, and nothing is opened or sent. */
    @Test
    public void rejectedArgumentsOpenNothing() throws Exception {
        PushServer server = closedAfter(PushServer.echo());
        PushClient client = closedAfter(new PushClient(HOST, server.port(), TIMEOUT_MS));
        byte[] request = ascii("abc");
        Object[][] cases = {
            {"null request", client, null, 1, new byte[4]},
            {"null response", client, request, 1, null},
            {"length 0", client, request, 0, new byte[4]},
            {"negative length", client, request, -1, new byte[4]},
            {"length past the request", client, request, 4, new byte[4]},
            {"null host", new PushClient(null, server.port(), TIMEOUT_MS), request, 3, new byte[4]},
        };
        for (Object[] c : cases) {
            PushClient p = (PushClient) c[1];
            assertEquals((String) c[0], PMReciver.ERR_PARAM, p.exchange((byte[]) c[2], (Integer) c[3], (byte[]) c[4]));
        }
        assertEquals("connections", 0, server.connections());
        // The response's length is the capacity.
        assertEquals(PMReciver.ERR_BUFFER_SMALL, client.exchange(request, 3, new byte[2]));
        assertEquals(3, client.exchange(request, 3, new byte[3]));
        assertEquals(1, server.connections());
    }
}
