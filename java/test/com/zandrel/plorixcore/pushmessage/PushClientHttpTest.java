package com.zandrel.plorixcore.pushmessage;

import static com.zandrel.testsupport.LoopbackAddress.HOST;
import static org.junit.Assert.assertEquals;

import java.nio.charset.StandardCharsets;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import org.junit.After;
import org.junit.Test;

/**
 * PushClient and what a response's head says. A server that answers with
 * {@code Connection: close}: the library marks the connection on that
 * header, so the next exchange sends nothing on it and goes out, once, on a
 * new connection, even when the request is not repeatable and the server's
 * close comes late or not at all. A refusing status: returned, not sent
 * again, and named by {@link PushClient#lastStatus}.
 */
public class PushClientHttpTest {
    private static final String CLOSE = "Connection: close";

    private PushServer server;
    private PushClient client;

    @After
    public void closeAll() throws Exception {
        if (client != null) client.close();
        if (server != null) server.close();
        PMReciver.close();
    }

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    /**
     * The server announces the close but keeps the connection open, and
     * would drop a request that came on it anyway (it hangs up without an
     * answer). The next exchange is answered on a new connection.
     */
    @Test(timeout = 60_000)
    public void afterConnectionCloseTheNextRequestGoesOutOnANewConnection() throws Exception {
        Set<Integer> announced = ConcurrentHashMap.newKeySet();
        server = new PushServer(r -> announced.add(r.connection) ? PushServer.response(r.body, CLOSE) : PushServer.HANG_UP);
        client = new PushClient(HOST, server.port(), PushServer.CLIENT_TIMEOUT_MS);
        for (String body : new String[] {"first", "second", "third"}) {
            byte[] request = ascii(body);
            byte[] response = new byte[16];
            assertEquals(body, request.length, client.exchange(request, request.length, response));
            assertEquals(body, new String(response, 0, request.length, StandardCharsets.US_ASCII));
        }
        for (int connection = 1; connection <= 3; connection++) {
            assertEquals("carried by", connection, server.nextRequest().connection);
        }
        assertEquals(0, server.pending());
    }

    /**
     * Four threads, plain requests, a server that says it closes after each
     * answer and does: every exchange is answered, and each request reaches
     * the server once.
     */
    @Test(timeout = 120_000)
    public void fourThreadsAgainstAServerThatSaysItCloses() throws Exception {
        server = new PushServer(r -> PushServer.response(r.body, CLOSE));
        server.closeAfterEachAnswer();
        client = new PushClient(HOST, server.port(), PushServer.CLIENT_TIMEOUT_MS);
        PushClientTest.assertEachAnsweredAndReceivedOnce(server, client, 4, 100, false);
    }

    /**
     * A refusing status is the client's result as it is: not sent again,
     * even when repeatable, and lastStatus names it; the next answer's
     * status replaces it.
     */
    @Test(timeout = 60_000)
    public void aRefusingStatusIsReturnedOnceAndLastStatusNamesIt() throws Exception {
        server = new PushServer(r -> new String(r.body, StandardCharsets.US_ASCII).equals("bad")
                ? ascii("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy")
                : PushServer.response(r.body));
        client = new PushClient(HOST, server.port(), PushServer.CLIENT_TIMEOUT_MS);
        assertEquals(0, client.lastStatus());
        byte[] response = new byte[16];
        assertEquals(PMReciver.ERR_HTTP_STATUS, client.exchange(ascii("bad"), 3, response, true));
        assertEquals(503, client.lastStatus());
        assertEquals(2, client.exchange(ascii("ok"), 2, response));
        assertEquals(200, client.lastStatus());
        assertEquals("bad", new String(server.nextRequest().body, StandardCharsets.US_ASCII));
        assertEquals("ok", new String(server.nextRequest().body, StandardCharsets.US_ASCII));
        assertEquals(0, server.pending());
    }

    /**
     * lastStatus follows every whole response, whatever became of its body:
     * one that did not fit the response array, and an empty one.
     */
    @Test(timeout = 60_000)
    public void lastStatusFollowsEveryWholeResponse() throws Exception {
        server = new PushServer(r -> ascii(new String(r.body, StandardCharsets.US_ASCII)));
        client = new PushClient(HOST, server.port(), PushServer.CLIENT_TIMEOUT_MS);
        String[][] cases = {
            // the server's response, the client's result, lastStatus after it
            {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "2", "200"},
            {"HTTP/1.1 204 No Content\r\n\r\n", "0", "204"},
            {"HTTP/1.1 201 Created\r\nContent-Length: 20\r\n\r\n01234567890123456789",
                String.valueOf(PMReciver.ERR_BUFFER_SMALL), "201"},
        };
        for (String[] c : cases) {
            byte[] request = ascii(c[0]);  // the server answers with the request's body
            assertEquals(c[0], Integer.parseInt(c[1]), client.exchange(request, request.length, new byte[16]));
            assertEquals(c[0], Integer.parseInt(c[2]), client.lastStatus());
        }
    }
}
