package com.zandrel.plorixcore.pushmessage;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.zandrel.testsupport.LoopbackAddress;
import com.zandrel.testsupport.TestTls;
import java.io.InputStream;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import javax.net.ssl.SSLSocketFactory;
import org.junit.AfterClass;
import org.junit.Assume;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * PushClient over TLS against nginx with its ssl module and against a Java
 * TLS server, both with certificates of a CA made for the run.
 */
public class PushClientTlsTest {
    private static final int TIMEOUT_MS = PushServer.CLIENT_TIMEOUT_MS;
    private static TestTls tls;
    private static SSLSocketFactory trusting;

    @BeforeClass
    public static void start() throws Exception {
        String why = TestTls.whyNot();
        if (why != null) System.out.println("SKIPPED: " + why);
        Assume.assumeTrue(why == null);
        tls = TestTls.make();
        tls.startNginx();
        trusting = tls.trusting();
    }

    @AfterClass
    public static void stop() throws Exception {
        if (tls != null) tls.close();
        PMReciver.close();
    }

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    private static PushClient client(String host, String route) {
        return new PushClient(host, tls.port(route), TIMEOUT_MS, trusting);
    }

    /** One exchange of body: the answer's text, or the code as "code N". */
    private static String say(PushClient c, String body) {
        byte[] request = ascii(body);
        byte[] response = new byte[256];
        int n = c.exchange(request, request.length, response);
        return n >= 0 ? new String(response, 0, n, StandardCharsets.US_ASCII) : "code " + n;
    }

    /**
     * The CA's chain and the host's name hold (the name sent as SNI picks
     * the certificate): answered on one kept connection (session tickets
     * never count as bytes outside an exchange), each request naming
     * https://host:port in its target and Host field.
     */
    @Test
    public void verifiedServerAnswersOnOneKeptConnection() {
        int port = tls.port("good");
        try (PushClient c = client("push.test", "good")) {
            for (int i = 1; i <= 3; i++) {
                assertEquals(i + " TLSv1.3 POST https://push.test:" + port + "/ HTTP/1.1|push.test:" + port,
                        say(c, "ping"));
            }
            assertEquals(200, c.lastStatus());
        }
    }

    /** Nothing reaches a server that cannot be verified, and the code says why. */
    @Test
    public void aServerThatCannotBeVerifiedGetsNothing() throws Exception {
        String[][] cases = {
            {"127.0.0.1", "good", "no name to send: the port's other certificate"},
            {"localhost", "good", "another name: the port's other certificate"},
            {"push.test", "wrongname", "names another host"},
            {"push.test", "expired", "expired"},
            {"push.test", "unknown", "signed by another CA"},
        };
        for (String[] c : cases) {
            try (PushClient client = client(c[0], c[1])) {
                assertEquals(c[2], "code " + PMReciver.ERR_TLS, say(client, "secret"));
                assertEquals(c[2], "code " + PMReciver.ERR_TLS, say(client, "secret"));
                assertEquals(c[2], 0, client.lastStatus());
            }
        }
        // The platform's own trust does not hold the test CA.
        try (PushClient client = new PushClient("push.test", tls.port("good"), TIMEOUT_MS,
                (SSLSocketFactory) SSLSocketFactory.getDefault())) {
            assertEquals("code " + PMReciver.ERR_TLS, say(client, "secret"));
        }
        for (String route : new String[] {"wrongname", "expired", "unknown"}) {
            assertEquals(route, "", tls.accessLog(route));
        }
    }

    @Test
    public void eitherVersionServes() {
        try (PushClient c12 = client("push.test", "tls12"); PushClient c13 = client("push.test", "tls13")) {
            assertTrue(say(c12, "ping").startsWith("1 TLSv1.2 "));
            assertTrue(say(c13, "ping").startsWith("1 TLSv1.3 "));
            assertTrue(say(c13, "ping").startsWith("2 TLSv1.3 "));
        }
    }

    /** nginx says Connection: close and ends each connection with a close_notify: each exchange opens anew. */
    @Test
    public void aServerClosingAfterEachAnswer() {
        try (PushClient c = client("push.test", "closing")) {
            for (int i = 0; i < 3; i++) assertTrue(say(c, "ping").startsWith("1 TLSv1.3 "));
        }
    }

    /**
     * A close_notify that came while the connection was idle (after an
     * answer that did not say so, or at the server's idle limit) ends it
     * before anything is sent: the request goes out once, on a new one.
     */
    @Test
    public void aCloseNotifyWhileIdleIsTheEndOfTheConnection() throws Exception {
        try (PushServer server = new PushServer(r -> PushServer.response(r.body), 0, tls.serverContext());
                PushClient c = new PushClient("push.test", server.port(), TIMEOUT_MS, trusting)) {
            server.closeAfterEachAnswer();
            assertEquals("a", say(c, "a"));
            assertEquals(1, server.nextClosed());
            assertEquals("b", say(c, "b"));
            server.respondWith(r -> PushServer.response(r.body));
            server.closeIdleAfter(50);
            assertEquals(2, server.nextClosed());
            assertEquals("c", say(c, "c"));
            assertEquals(3, server.connections());
            for (String body : new String[] {"a", "b", "c"}) {
                assertEquals(body, new String(server.nextRequest().body, StandardCharsets.US_ASCII));
            }
            assertEquals(0, server.pending());
        }
    }

    /** A record without data that came while the connection was idle (a key update) keeps it in use. */
    @Test
    public void aKeyUpdateWhileIdleKeepsTheConnection() throws Exception {
        try (PushServer server = new PushServer(r -> PushServer.response(r.body), 0, tls.serverContext());
                PushClient c = new PushClient("push.test", server.port(), TIMEOUT_MS, trusting)) {
            server.keyUpdateAfterEachAnswer();
            for (String body : new String[] {"a", "b", "c"}) {
                assertEquals(body, say(c, body));
                assertEquals(1, server.nextKeyUpdate());
            }
            assertEquals(1, server.connections());
        }
    }

    /** Chunked answers are decoded, a refusing status is a code, and the connection goes on after both. */
    @Test
    public void chunkedAndStatusAnswers() {
        try (PushClient chunked = client("push.test", "chunked"); PushClient error = client("push.test", "error")) {
            assertEquals("1-chunked", say(chunked, "ping"));
            assertEquals("2-chunked", say(chunked, "ping"));
            assertEquals("code " + PMReciver.ERR_HTTP_STATUS, say(error, "five!"));
            assertEquals(404, error.lastStatus());
            assertTrue(say(error, "four").startsWith("2 TLSv1.3 "));
            assertEquals(200, error.lastStatus());
        }
    }

    /** A response too large for the buffer is read to its end and dropped; the connection serves on. */
    @Test
    public void aTooLargeAnswerIsDroppedAndTheConnectionKept() throws Exception {
        try (PushServer server = new PushServer(r -> PushServer.response(new byte[r.body.length * 1000]), 0,
                tls.serverContext());
                PushClient c = new PushClient("push.test", server.port(), TIMEOUT_MS, trusting)) {
            assertEquals("code " + PMReciver.ERR_BUFFER_SMALL, say(c, "12345"));
            assertEquals(200, c.lastStatus());
            server.respondWith(r -> PushServer.response(r.body));
            assertEquals("ok", say(c, "ok"));
            assertEquals(1, server.connections());
        }
    }

    @Test
    public void fourThreadsShareOneClient() throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(4);
        try (PushClient c = client("push.test", "good")) {
            List<Future<List<String>>> answers = new ArrayList<>();
            for (int t = 0; t < 4; t++) {
                answers.add(pool.submit(() -> {
                    List<String> got = new ArrayList<>();
                    for (int i = 0; i < 25; i++) got.add(say(c, "ping"));
                    return got;
                }));
            }
            int answered = 0;
            for (Future<List<String>> f : answers) {
                for (String a : f.get(PushServer.WAIT_MS, TimeUnit.MILLISECONDS)) {
                    assertTrue(a, a.matches("\\d+ TLSv1\\.3 POST .*"));
                    answered++;
                }
            }
            assertEquals(100, answered);
        } finally {
            pool.shutdownNow();
        }
    }

    /** Plaintext to the TLS port and TLS to a plaintext port: each a clear code, at once. */
    @Test
    public void plaintextAndTlsMismatched() {
        try (PushClient plain = new PushClient("127.0.0.1", tls.port("good"), TIMEOUT_MS)) {
            assertEquals("code " + PMReciver.ERR_HTTP_STATUS, say(plain, "ping"));
            assertEquals(400, plain.lastStatus());
        }
        try (PushClient c = client("push.test", "plain")) {
            assertEquals("code " + PMReciver.ERR_TLS, say(c, "ping"));
        }
    }

    /** close() from another thread ends an exchange waiting for its answer at once, not at its time limit. */
    @Test
    public void closeEndsAnExchangeInFlight() throws Exception {
        ExecutorService pool = Executors.newSingleThreadExecutor();
        try (PushServer server = new PushServer(r -> null, 0, tls.serverContext())) {
            PushClient c = new PushClient("push.test", server.port(), 60_000, trusting);
            Future<String> inFlight = pool.submit(() -> say(c, "wait"));
            server.nextRequest();
            long start = System.nanoTime();
            c.close();
            assertEquals("code " + PMReciver.ERR_PEER_CLOSED, inFlight.get(PushServer.WAIT_MS, TimeUnit.MILLISECONDS));
            // Far below the exchange's own limit of a minute, and before the
            // server itself gives up waiting for a request (PushServer.WAIT_MS).
            long ms = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
            assertTrue(ms + " ms", ms < PushServer.WAIT_MS / 2);
        } finally {
            pool.shutdownNow();
        }
    }

    /**
     * close() from another thread ends a handshake without a time limit at
     * once: the server takes the connection and the client's hello and never
     * answers.
     */
    @Test
    public void closeEndsAHandshakeWithoutTimeLimit() throws Exception {
        ExecutorService pool = Executors.newSingleThreadExecutor();
        try (ServerSocket silent = new ServerSocket()) {
            silent.bind(new InetSocketAddress(LoopbackAddress.address(), 0));
            silent.setSoTimeout(PushServer.WAIT_MS);
            PushClient c = new PushClient("push.test", silent.getLocalPort(), 0, trusting);
            Future<String> call = pool.submit(() -> say(c, "hello"));
            try (Socket peer = silent.accept()) {
                peer.setSoTimeout(PushServer.WAIT_MS);
                InputStream hello = peer.getInputStream();
                assertTrue("the client's hello", hello.read() >= 0);
                long start = System.nanoTime();
                c.close();
                assertEquals("code " + PMReciver.ERR_CONNECT, call.get(PushServer.WAIT_MS, TimeUnit.MILLISECONDS));
                long ms = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
                assertTrue(ms + " ms", ms < 200);
            }
        } finally {
            pool.shutdownNow();
        }
    }

    @Test
    public void argumentsRefused() {
        try (PushClient noFactory = new PushClient("push.test", tls.port("good"), TIMEOUT_MS, null);
                PushClient badHost = new PushClient("push test", tls.port("good"), TIMEOUT_MS, trusting);
                PushClient noHost = new PushClient(null, tls.port("good"), TIMEOUT_MS, trusting)) {
            assertEquals("code " + PMReciver.ERR_PARAM, say(noFactory, "ping"));
            assertEquals("code " + PMReciver.ERR_PARAM, say(badHost, "ping"));
            assertEquals("code " + PMReciver.ERR_PARAM, say(noHost, "ping"));
        }
    }
}
