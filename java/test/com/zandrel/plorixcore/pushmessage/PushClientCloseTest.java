package com.zandrel.plorixcore.pushmessage;

import static com.zandrel.testsupport.LoopbackAddress.HOST;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.zandrel.testsupport.LoopbackAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.After;
import org.junit.Test;

/**
 * PushClient.close() while an exchange waits for a server that never
 * answers (a phone that lost its network mid-exchange): the close ends the
 * exchange at once, whatever the client's time limit, a call queued behind
 * it sends nothing, and the client works again after.
 */
public class PushClientCloseTest {
    /** Far above what a close and the return of the ended calls take, far below the client's limits. */
    private static final long AT_ONCE_MS = 200;

    private final ExecutorService pool = Executors.newFixedThreadPool(2);

    @After
    public void closeAll() {
        pool.shutdownNow();
        PMReciver.close();
    }

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.US_ASCII);
    }

    /** Waits at most WAIT_MS until thread t waits (parked for the turn). */
    private static void awaitWaiting(Thread t) throws InterruptedException {
        long end = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(PushServer.WAIT_MS);
        while (t.getState() != Thread.State.WAITING) {
            if (System.nanoTime() > end) throw new AssertionError("the queued call does not wait for its turn");
            Thread.sleep(1);
        }
    }

    @Test(timeout = 60_000)
    public void closeEndsTheExchangeInFlightAtOnceAndTheQueuedCallSendsNothing() throws Exception {
        // A request "hold" is never answered; any other is echoed.
        try (PushServer server = new PushServer(r -> new String(r.body, StandardCharsets.US_ASCII).equals("hold")
                ? null : PushServer.response(r.body))) {
            for (int timeoutMs : new int[] {0, 2000}) {
                String what = "timeout " + timeoutMs;
                PushClient client = new PushClient(HOST, server.port(), timeoutMs);
                Future<Integer> inFlight = pool.submit(() -> client.exchange(ascii("hold"), 4, new byte[16], true));
                assertEquals(what, "hold", new String(server.nextRequest().body, StandardCharsets.US_ASCII));
                Thread[] queuedThread = new Thread[1];
                Future<Integer> queued = pool.submit(() -> {
                    queuedThread[0] = Thread.currentThread();
                    return client.exchange(ascii("queued"), 6, new byte[16], true);
                });
                while (queuedThread[0] == null) Thread.sleep(1);
                awaitWaiting(queuedThread[0]);

                long start = System.nanoTime();
                client.close();
                long closedMs = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
                int inFlightResult = inFlight.get(AT_ONCE_MS, TimeUnit.MILLISECONDS);
                int queuedResult = queued.get(AT_ONCE_MS, TimeUnit.MILLISECONDS);
                assertTrue(what + ": close took " + closedMs + " ms", closedMs <= AT_ONCE_MS);
                assertEquals(what, PMReciver.ERR_PEER_CLOSED, inFlightResult);
                assertEquals(what, PMReciver.ERR_REOPEN, queuedResult);

                byte[] response = new byte[16];
                assertEquals(what + ": opened again", 5, client.exchange(ascii("after"), 5, response));
                assertEquals(what, "after", new String(server.nextRequest().body, StandardCharsets.US_ASCII));
                assertEquals(what + ": sent more", 0, server.pending());
                client.close();
            }
        }
    }

    /**
     * An open with no time limit whose handshake stays unanswered (the
     * listener's backlog is full, so the system drops the SYN): close()
     * ends it at once.
     */
    @Test(timeout = 60_000)
    public void closeEndsAnOpenWithoutTimeLimitAtOnce() throws Exception {
        try (ServerSocket full = new ServerSocket()) {
            full.bind(new InetSocketAddress(LoopbackAddress.address(), 0), 1);
            List<Socket> queued = new ArrayList<>();
            try {
                for (int i = 0; i < 2; i++) queued.add(new Socket(HOST, full.getLocalPort()));  // the backlog holds 2
                PushClient client = new PushClient(HOST, full.getLocalPort(), 0);
                Future<Integer> call = pool.submit(() -> client.exchange(ascii("poll"), 4, new byte[16], true));
                awaitSynSent(full.getLocalPort());
                long start = System.nanoTime();
                client.close();
                int result = call.get(AT_ONCE_MS, TimeUnit.MILLISECONDS);
                long tookMs = TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start);
                assertEquals(PMReciver.ERR_CONNECT, result);
                assertTrue("close and the call's end took " + tookMs + " ms", tookMs <= AT_ONCE_MS);
            } finally {
                for (Socket q : queued) q.close();
            }
        }
    }

    /** Waits at most WAIT_MS until a connect to the loopback port is under way (SYN_SENT in /proc/net/tcp). */
    private static void awaitSynSent(int port) throws Exception {
        String remote = String.format(":%04X ", port);
        long end = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(PushServer.WAIT_MS);
        for (;;) {
            for (String line : Files.readAllLines(Paths.get("/proc/net/tcp"))) {
                String[] f = line.trim().split("\\s+");
                if (f.length > 3 && (f[2] + " ").endsWith(remote) && f[3].equals("02")) return;
            }
            if (System.nanoTime() > end) throw new AssertionError("no connect is under way");
            Thread.sleep(1);
        }
    }
}
