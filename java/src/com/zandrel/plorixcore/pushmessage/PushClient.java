package com.zandrel.plorixcore.pushmessage;

import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.locks.ReentrantLock;
import javax.net.ssl.SSLSocketFactory;

/**
 * The push client for an app: it opens the connection when it is first
 * needed, opens it again when the server has closed it, and makes each
 * exchange with the threads of the process taking turns, so that no thread
 * ends another's exchange.
 *
 * <pre>{@code
 * PushClient push = new PushClient("push.example.com", 1863, 5000);  // one for the app
 * byte[] request = "{\"device\":\"d-1\"}".getBytes(StandardCharsets.UTF_8);
 * byte[] response = new byte[4096];
 * int n = push.exchange(request, request.length, response);       // on a worker thread
 * if (n >= 0) handle(response, n);   // the first n bytes are the response body
 * push.close();                      // when the app stops talking to the server
 * }</pre>
 *
 * <p>Results are those of {@link PMReciver}: the body's length (0 or more)
 * or one of its negative codes, from the exchange or from the open that it
 * needed. No method throws an exception of its own.
 *
 * <p>Sending again: an exchange that sent nothing ({@link PMReciver#ERR_REOPEN}:
 * the server had closed the idle connection, or an earlier exchange on it
 * failed; or {@link PMReciver#NO_CONNECTION}) does not count as a sending:
 * the client opens again and sends the request on the new connection.
 * After a failure that left no whole response but where the request may
 * have reached the server ({@link PMReciver#ERR_PEER_CLOSED},
 * {@link PMReciver#ERR_SEND}, {@link PMReciver#ERR_SEND_SHORT},
 * {@link PMReciver#ERR_RECV}, {@link PMReciver#ERR_NO_HEADER_END}) it sends
 * again, once, on a new connection, only a request marked repeatable (see
 * {@link #exchange(byte[], int, byte[], boolean)}); otherwise it returns
 * that code, and the next exchange goes out on a new connection. Every
 * other result, a whole response whose body did not fit
 * ({@link PMReciver#ERR_BUFFER_SMALL}) among them, is returned as it is.
 * So a call sends its request at most twice, a plain one at most once
 * where it may have reached the server, and opens at most twice; the same
 * holds after an earlier call failed (its broken connection makes this
 * call's first exchange send nothing). When both opens are used up the last
 * result is returned. A server that closes right after an answer without
 * saying so can have its close arrive just after the next request went
 * out, which no client can tell from a server that took the request and
 * closed: that request comes back with one of the codes where it may have
 * reached the server, unless it is repeatable.
 *
 * <p>Time: a call first waits for the calls of other threads ahead of it
 * (they are served in the order they came, each thread woken only when its
 * turn has come), then makes at most two opens and two exchanges that send:
 * an open when no connection to this server is open or an exchange on the
 * open one sent nothing, an exchange, and for the one repetition an open
 * and an exchange more. An exchange that sends nothing returns at once. Each exchange ends
 * within {@code timeoutMs}; each open within {@code timeoutMs} for every
 * address it tries, after resolving a host name, which the system resolver
 * bounds, not {@code timeoutMs}. With a dotted address a call's own work
 * thus ends within four times {@code timeoutMs}. A {@code timeoutMs} of 0 or
 * less waits without limit.
 *
 * <p>Closing: {@link #close()} does not wait for the turn. It ends this
 * client's calls at once: the exchange in flight on its connection returns
 * what a shut connection gives ({@link PMReciver#ERR_PEER_CLOSED} while it
 * waits for the response, {@link PMReciver#ERR_SEND} while it sends) and is
 * not sent again, even when repeatable; the calls of this client that began
 * before the close and still wait for their turn return
 * {@link PMReciver#ERR_REOPEN} without sending; an open in flight for this
 * client's server ends with {@link PMReciver#ERR_CONNECT}. A call that
 * begins after the close opens again.
 *
 * <p>One connection: the library keeps one push connection for the whole
 * process, and all clients share it and take turns on it. A client whose
 * host, port or timeout differs from those the connection was opened with
 * opens its own first, which closes the other. Two clients for two servers
 * used by turns therefore each reopen on every call that follows one of the
 * other's: each exchange is right, and each costs a connect more. A TLS
 * client (made with an {@code SSLSocketFactory}) keeps a connection of its
 * own instead, and takes the same turn. Use this
 * class or the natives of {@link PMReciver}, not both: an open or close made
 * through {@code PMReciver} directly is not seen here.
 *
 * <p>Worker thread (Android's {@code @WorkerThread}): every call may block
 * on the network. Never call it on the main thread.
 */
public final class PushClient implements AutoCloseable {
    /** The turn of every client of the process: fair, so waiting threads go in the order they came. */
    private static final ReentrantLock TURN = new ReentrantLock(true);
    /**
     * The client whose host, port and timeout the open connection has; null when none is open. Written under
     * TURN; {@link #close()} also reads it without.
     */
    private static volatile PushClient connected;
    /** The client whose open is under way, else null. Written under TURN; {@link #close()} reads it without. */
    private static volatile PushClient opening;
    /** The most opens a call makes. */
    private static final int MAX_OPENS = 2;
    /** The most exchanges of a call that may have sent its request. */
    private static final int MAX_SENDS = 2;

    private final String host;
    private final int port;
    private final int timeoutMs;
    /** This client's own TLS connection; null for a plaintext client, which uses the process's one connection. */
    private final TlsTransport tls;
    /** A TLS client made without a factory: every exchange returns ERR_PARAM. */
    private final boolean noFactory;
    /** How often {@link #close()} was called: a call ends when the count changes after it began. */
    private final AtomicLong closes = new AtomicLong();
    /** The final status of the last response an exchange of this client received; 0 before any. */
    private volatile int lastStatus;

    /**
     * A client for one push server. Nothing is opened until the first
     * exchange.
     *
     * @param host host name or dotted IPv4 address of the push server, as
     *     {@link PMReciver#open} takes it; {@code null} makes every exchange
     *     return {@link PMReciver#ERR_PARAM}
     * @param port TCP port; only its low 16 bits count
     * @param timeoutMs limit in milliseconds for each connect attempt and
     *     each exchange; 0 or less: no limit
     */
    public PushClient(String host, int port, int timeoutMs) {
        this.host = host;
        this.port = port & 0xFFFF;
        this.timeoutMs = timeoutMs;
        this.tls = null;
        this.noFactory = false;
    }

    /**
     * A client that speaks HTTPS to one push server over a TLS connection of
     * its own (TLS 1.3 or 1.2). Before anything of a request is sent, the
     * server's certificate chain must be trusted by {@code tls} and the
     * certificate must name {@code host} (sent as SNI); a handshake that
     * fails gives {@link PMReciver#ERR_TLS}, which is not repeated. Each
     * request names {@code host[:port]} in its target and Host field. The
     * results, the time limits, the sending again and {@link #lastStatus}
     * are as for a plaintext client.
     *
     * @param host host name or dotted IPv4 address of the push server, as
     *     its certificate names it; {@code null} makes every exchange return
     *     {@link PMReciver#ERR_PARAM}
     * @param port TCP port; only its low 16 bits count
     * @param timeoutMs limit in milliseconds for each connect attempt with
     *     its handshake, and each exchange; 0 or less: no limit
     * @param tls the sockets' factory: {@code SSLSocketFactory.getDefault()}
     *     for the platform's trust (on Android, the app's network security
     *     config), or an app's own for a pinned key or a private CA;
     *     {@code null} makes every exchange return {@link PMReciver#ERR_PARAM}
     */
    public PushClient(String host, int port, int timeoutMs, SSLSocketFactory tls) {
        this.host = host;
        this.port = port & 0xFFFF;
        this.timeoutMs = timeoutMs;
        this.tls = tls == null || host == null ? null : new TlsTransport(host, this.port, timeoutMs, tls);
        this.noFactory = tls == null;
    }

    /**
     * Sends the first {@code length} bytes of {@code request} as the body of
     * one HTTP POST request and copies the response body to the start of
     * {@code response}. The request is sent again only when nothing of it
     * went out (see the class description).
     *
     * @param request the request body
     * @param length the number of bytes of {@code request} to send, from 1
     *     to {@code request.length}
     * @param response receives the response body from index 0; its length
     *     is the capacity
     * @return the length of the response body, or a {@link PMReciver} code:
     *     {@link PMReciver#ERR_PARAM} for a null array, a length outside 1
     *     to {@code request.length} or a null host (nothing opened, nothing
     *     sent), the code of a failed open, or the exchange's
     */
    public int exchange(byte[] request, int length, byte[] response) {
        return exchange(request, length, response, false);
    }

    /**
     * As {@link #exchange(byte[], int, byte[])}, and a request marked
     * repeatable is also sent again, once, on a new connection after a
     * failure where it may have reached the server. Mark only a request that
     * the server may carry out twice without harm (a poll, say): the server
     * may have received and acted on the first one.
     *
     * @param request the request body
     * @param length the number of bytes of {@code request} to send, from 1
     *     to {@code request.length}
     * @param response receives the response body from index 0; its length
     *     is the capacity
     * @param repeatable whether the server may receive the request twice
     * @return the length of the response body, or a {@link PMReciver} code,
     *     as {@link #exchange(byte[], int, byte[])} returns them
     */
    public int exchange(byte[] request, int length, byte[] response, boolean repeatable) {
        if (host == null || noFactory || request == null || response == null || length < 1
                || length > request.length) {
            return PMReciver.ERR_PARAM;
        }
        long closesAtStart = closes.get();
        TURN.lock();
        try {
            return exchangeInTurn(request, length, response, repeatable, closesAtStart);
        } finally {
            TURN.unlock();
        }
    }

    /** Under TURN: the opens and exchanges of one call, as the class description bounds them. */
    private int exchangeInTurn(byte[] request, int length, byte[] response, boolean repeatable, long closesAtStart) {
        int r = PMReciver.ERR_REOPEN;  // what a call that a close ended before it sent returns
        boolean reopen = !isOpen();
        for (int opens = 0, sends = 0;;) {
            if (closes.get() != closesAtStart) return nothingSent(r) ? PMReciver.ERR_REOPEN : r;
            if (reopen) {
                if (opens == MAX_OPENS) return r;
                opens++;
                int o = open();
                if (o != PMReciver.OK) return o;
                if (closes.get() != closesAtStart) return PMReciver.ERR_REOPEN;
            }
            r = talk(request, length, response);
            if (!nothingSent(r)) {
                sends++;
                if (sends == MAX_SENDS || !(repeatable && mayHaveReachedServer(r))) return r;
            }
            reopen = true;
        }
    }

    /**
     * The HTTP status code of the last response an exchange of this client
     * received whole or refused by its status (its final status line): a
     * {@code 2xx} after an answer or {@link PMReciver#ERR_BUFFER_SMALL}, the
     * refusing status after {@link PMReciver#ERR_HTTP_STATUS}. Any other
     * result leaves it as it was.
     *
     * @return the status code (100 to 599), or 0 before this client received
     *     any response
     */
    public int lastStatus() {
        return lastStatus;
    }

    /**
     * Closes the connection when it is open to this client's server (with
     * its host, port and timeout); a connection another client opened to
     * another server stays open. Ends this client's calls in flight or
     * waiting, as the class description says, without waiting for the turn:
     * it returns once the exchange or connect in flight has ended, which the
     * shutdown of its socket makes at once (a host name being resolved it
     * waits for, as the system resolver bounds it). A later exchange opens
     * again.
     */
    @Override
    public void close() {
        closes.incrementAndGet();
        if (tls != null) tls.abort();  // an exchange or connect in flight ends now, not at its time limit
        if (TURN.tryLock()) {
            try {
                if (tls != null) {
                    tls.close();
                } else if (sameServer(connected)) {
                    PMReciver.close();
                    connected = null;
                }
            } finally {
                TURN.unlock();
            }
        } else if (tls == null && (sameServer(connected) || sameServer(opening))) {
            // A call holds the turn: the native close shuts the connection (or the connect under way) down
            // first, which ends an exchange or connect blocked on it at once, then closes it. The call in turn
            // finds the count changed and sends no more; a later call of any client finds no connection and
            // opens again.
            PMReciver.close();
        }
    }

    /** Under TURN: one exchange on the open connection, noting the status of the response it received. */
    private int talk(byte[] request, int length, byte[] response) {
        int r = tls != null ? tls.exchange(request, length, response)
                : PMReciver.talkwithServer(request, length, response, response.length);
        if (r >= 0 || r == PMReciver.ERR_HTTP_STATUS || r == PMReciver.ERR_BUFFER_SMALL) {
            lastStatus = tls != null ? tls.lastStatus() : PMReciver.lastStatus();
        }
        return r;
    }

    /** Under TURN: whether this client's connection is open. */
    private boolean isOpen() {
        return tls != null ? tls.isOpen() : sameServer(connected);
    }

    /** Under TURN: opens this client's TLS connection, or the process's connection to this client's server. */
    private int open() {
        if (tls != null) return tls.open();
        // An open closes the connection that was open first, whatever its result.
        connected = null;
        opening = this;
        int r = PMReciver.open(host, port, timeoutMs);
        opening = null;
        if (r == PMReciver.OK) connected = this;
        return r;
    }

    private boolean sameServer(PushClient other) {
        return other != null && other.port == port && other.timeoutMs == timeoutMs && other.host.equals(host);
    }

    private static boolean nothingSent(int r) {
        return r == PMReciver.ERR_REOPEN || r == PMReciver.NO_CONNECTION;
    }

    /** A failure without a whole response where the request, or a part of it, may have reached the server. */
    private static boolean mayHaveReachedServer(int r) {
        return r == PMReciver.ERR_PEER_CLOSED || r == PMReciver.ERR_SEND || r == PMReciver.ERR_SEND_SHORT
                || r == PMReciver.ERR_RECV || r == PMReciver.ERR_NO_HEADER_END;
    }
}
