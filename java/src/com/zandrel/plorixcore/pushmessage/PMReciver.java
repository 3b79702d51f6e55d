package com.zandrel.plorixcore.pushmessage;

/**
 * The push-message client of {@code libsta_jni.so}: one TCP connection to a
 * push server and one HTTP POST request and response per call.
 *
 * <p>Apps use it through {@link PushClient}, which opens, opens again and takes turns for them;
 * {@link PushClient#close()} ends the exchange in flight with the {@code close} described under Threads.
 *
 * <p>Calling order: {@link #open}, then any number of {@link #talkwithServer},
 * then {@link #close}. The methods themselves enforce no order: without an
 * open connection {@code talkwithServer} and {@code close} return
 * {@link #NO_CONNECTION}. An {@code open} while a connection is open closes
 * that connection first.
 *
 * <p>Each request goes out as {@code POST http://HOST:1863/ HTTP/1.1} with
 * the field {@code Host: HOST:1863}, where HOST is a build setting of the
 * native library ({@code STA_PUSH_HOST}: a CMake cache variable, an
 * {@code arguments "-DSTA_PUSH_HOST=..."} entry of the Gradle module, or
 * {@code ndk-build STA_PUSH_HOST=...}), not the host given to
 * {@link #open}, which only says where to connect.
 *
 * <p>The response is read as HTTP/1.1 or HTTP/1.0: interim {@code 1xx}
 * responses are skipped, the body is framed by {@code Content-Length} or
 * by {@code Transfer-Encoding: chunked} (decoded), and the whole response
 * takes at most 4096 bytes. A {@code 2xx} answer's body is the result; any
 * other final status gives {@link #ERR_HTTP_STATUS}. {@link #lastStatus}
 * gives the status code either way. A response that says
 * {@code Connection: close} (or an HTTP/1.0 one without
 * {@code Connection: keep-alive}) marks the connection, and so does an idle
 * time longer than the server's {@code Keep-Alive: timeout=N} allows (N
 * seconds less one, or half of N when N is 0 or 1): the next
 * {@code talkwithServer} sends nothing and returns {@link #ERR_REOPEN}.
 *
 * <p>Every method returns a plain int: 0 or more is success (for
 * {@code talkwithServer} the number of body bytes received), a negative value
 * is one of the result codes below. No method throws an exception of its
 * own.
 *
 * <p>Threads: the client keeps one connection and one response buffer for
 * the whole process, and the methods may be called from any threads. They
 * run one at a time, in the order they were called, so every exchange gets
 * its own response and a call waits only for the calls ahead of it: at most
 * one {@code timeout} (and the slack below) for each exchange ahead, and as
 * long as each {@code open} ahead takes. A {@code close} (or an
 * {@code open}) from another thread while an exchange waits on the network
 * shuts the connection down first: that exchange returns at once, with
 * {@link #ERR_PEER_CLOSED} ({@link #ERR_SEND} while it was sending) unless
 * its whole response had already arrived, exchanges queued behind it return
 * {@link #ERR_REOPEN} at once, and the {@code close} then closes the
 * connection.
 *
 * <p>A failed exchange and the next one: an exchange that ends without a
 * whole response (a failed or torn send, a response cut short by the
 * timeout, by the server's close or by a reset, one that cannot be framed,
 * or the rest of a too-long one that did not come in time) leaves the
 * connection's byte stream at an unknown position, where a late response
 * would be taken for the next request's. Such a connection carries no
 * further exchange: every later {@code talkwithServer} on it returns
 * {@link #ERR_REOPEN}, sends nothing and writes nothing into
 * {@code recv_bytes}, until {@code open} replaces it ({@code close} closes
 * it as any other). A whole response, even one whose body did not fit
 * ({@link #ERR_BUFFER_SMALL}), leaves the connection usable.
 *
 * <p>Time limits, with {@code timeout} the value given to {@code open}:
 * <ul>
 *   <li>Resolving a host name is not bounded by {@code timeout}: the
 *       system resolver's own limits apply (the library starts no thread to
 *       cut it short). A dotted address needs no resolver. Call
 *       {@code open} off the main thread.
 *   <li>Each connect attempt waits at most {@code timeout}; every address of
 *       the name may be tried in turn.
 *   <li>An exchange ({@code talkwithServer}): at most {@code timeout} in all,
 *       sending and receiving, from when its turn comes, however the server
 *       cuts the response into pieces and whatever signals the thread
 *       receives (with or without {@code SA_RESTART}). It may end later only
 *       by the time the system takes to wake the thread once the time is up
 *       (well under a millisecond on an idle device, more under load). The
 *       rest of a response too long for the client's 4096-byte buffer is
 *       read and dropped within that same time.
 * </ul>
 * A {@code timeout} of 0 or less waits without limit. Every call's time
 * limit, and what each call does when memory runs out (these natives
 * return a code and throw nothing), are the tables "Time limits" and "Out
 * of memory" of {@code docs/behaviour.md}.
 */
public final class PMReciver {
    static {
        System.loadLibrary("sta_jni");
    }

    /** Success ({@code open}, {@code close}). */
    public static final int OK = 0;
    /**
     * No connection is open ({@code talkwithServer}, {@code close}), or the
     * system close of the connection failed ({@code close}).
     */
    public static final int NO_CONNECTION = -1;
    /** The native could not obtain memory for the request. */
    public static final int ERR_NO_MEMORY = -100000;
    /**
     * An argument is missing or out of range: a null host, a null array, a
     * request length outside 1 to {@code send_bytes.length}, or a capacity
     * outside 0 to {@code recv_bytes.length}.
     */
    public static final int ERR_PARAM = -100001;
    /**
     * The host name gave no IPv4 address, or the host is digits and points
     * but no valid dotted address.
     */
    public static final int ERR_RESOLVE = -100002;
    /** The server closed the connection before the response was complete. */
    public static final int ERR_PEER_CLOSED = -100003;
    /** Sending the request failed: the connection is broken. */
    public static final int ERR_SEND = -100004;
    /**
     * The request was not sent whole: the server stopped taking bytes until
     * the timeout ran out.
     */
    public static final int ERR_SEND_SHORT = -100005;
    /**
     * Receiving the response failed or timed out, or the response cannot
     * be framed (no valid status line; a Content-Length missing, repeated
     * or no decimal number; a transfer coding other than chunked; a broken
     * chunk).
     */
    public static final int ERR_RECV = -100006;
    /** No address of the server accepted the connection. */
    public static final int ERR_CONNECT = -100008;
    /**
     * The response body is longer than {@code recv_buflen}, or the whole
     * response longer than the client's 4096-byte buffer; nothing was copied.
     */
    public static final int ERR_BUFFER_SMALL = -100009;
    /** No socket could be created. */
    public static final int ERR_SOCKET = -100010;
    /** The response has no blank line ending its headers within 4096 bytes. */
    public static final int ERR_NO_HEADER_END = -100011;
    /**
     * Nothing was sent, and the connection carries no further exchange: an
     * earlier exchange on it ended without a whole response, or the server
     * had closed or reset the connection while it was idle. Call
     * {@link #open} again; sending the same request on the new connection
     * is safe. Unlike this code, {@link #ERR_PEER_CLOSED}, {@link #ERR_SEND}
     * and {@link #ERR_SEND_SHORT} mean that the request, or a part of it,
     * may have reached the server.
     */
    public static final int ERR_REOPEN = -100012;
    /**
     * The server answered with a final status outside {@code 2xx}
     * ({@link #lastStatus} gives it): nothing was copied into
     * {@code recv_bytes}. The connection stays usable when that response
     * was framed whole and did not say it closes; otherwise the next call
     * returns {@link #ERR_REOPEN}. A {@code 4xx} asks to change the
     * request, a {@code 5xx} to send it again later.
     */
    public static final int ERR_HTTP_STATUS = -100013;
    /**
     * The TLS handshake of a {@link PushClient} made with an
     * {@code SSLSocketFactory} failed: the server's certificate is not
     * trusted, does not name the host or has expired, no protocol version
     * or cipher suite is shared, or the port does not speak TLS. Nothing was
     * sent, and nothing is sent again: the next open meets the same
     * certificate. The natives of this class never return it.
     */
    public static final int ERR_TLS = -100014;

    private PMReciver() {}

    /**
     * Connects to the push server.
     *
     * <p>A host of digits and points is taken as a dotted IPv4 address, which
     * must be four decimal numbers of 0 to 255: shorthand such as
     * {@code 127.1} gives {@link #ERR_RESOLVE}. A host name is resolved when
     * it differs from the last name opened, when the last resolution of it
     * gave no address, and once 600 seconds have passed since the last timed
     * refresh (before the first, since the library was loaded). The
     * connection goes to one of its addresses picked at random, then to the
     * others in order until one accepts.
     *
     * <p>An open closes the connection that is open first, whatever its own
     * result, except when {@code host} is {@code null} (or its text cannot be
     * had): that open returns {@link #ERR_PARAM} and leaves the connection as
     * it is.
     *
     * <p>Worker thread (Android's {@code @WorkerThread}): it blocks while
     * resolving and connecting. Never call it on the main thread: StrictMode
     * does not see native sockets, so nothing refuses the call and the UI
     * freezes while it runs.
     *
     * @param host host name or dotted IPv4 address of the push server
     * @param port TCP port; only its low 16 bits count (65536 + 1863 is 1863)
     * @param timeout limit in milliseconds for each connect attempt, and
     *     for every later exchange on the connection, sending and
     *     receiving together (see the class description); 0 or negative: no
     *     limit. Name resolution is not
     *     bounded by it.
     * @return {@link #OK} when connected, or {@link #ERR_PARAM} (host null),
     *     {@link #ERR_RESOLVE}, {@link #ERR_CONNECT}, {@link #ERR_SOCKET}
     */
    public static native int open(String host, int port, int timeout);

    /**
     * Sends {@code send_len} bytes of {@code send_bytes} as the body of one
     * HTTP POST request on the open connection and copies the body of the
     * response to the start of {@code recv_bytes}. The request goes out
     * exactly as given, zero bytes included; {@code send_bytes} is never
     * written. Only a successful call writes {@code recv_bytes}, and only
     * the body's bytes: bytes past the returned length keep their values,
     * and on failure the whole array does.
     *
     * <p>Bytes already waiting on the connection when the call begins (sent
     * by the server outside an exchange), the server's end of the stream or
     * a reset (the server closed the idle connection): the call sends
     * nothing and returns {@link #ERR_REOPEN}, and the connection carries
     * no further exchange. Bytes a server sends outside an exchange that
     * arrive only after the next request went out cannot be told from that
     * request's answer by any client: they are taken for it, and every later
     * answer on the connection is one behind. A server must send exactly one
     * response for each request, after it, and nothing between responses.
     *
     * <p>The arguments are tested in this order, the first that fails giving
     * {@link #ERR_PARAM}: {@code recv_buflen} negative, {@code recv_bytes}
     * null, {@code send_len} 0, {@code send_bytes} null, {@code send_len}
     * outside 1 to {@code send_bytes.length}, {@code recv_buflen} larger than
     * {@code recv_bytes.length}. A rejected call sends nothing.
     *
     * <p>The connection stays open after every result, failures included;
     * after a failure that leaves its stream at an unknown position it
     * carries no further exchange (see the class description).
     *
     * <p>Worker thread (Android's {@code @WorkerThread}): it blocks until the
     * response is in or the timeout runs out. Never call it on the main
     * thread: StrictMode does not see native sockets, so nothing refuses the
     * call and the UI freezes while it runs.
     *
     * @param send_bytes the request body
     * @param send_len the number of bytes of {@code send_bytes} to send,
     *     from 1 to {@code send_bytes.length}
     * @param recv_bytes receives the response body from index 0
     * @param recv_buflen the capacity for the body, from 0 to
     *     {@code recv_bytes.length}
     * @return the length of the response body (0 to {@code recv_buflen}), or
     *     {@link #NO_CONNECTION}, {@link #ERR_PARAM}, {@link #ERR_NO_MEMORY},
     *     {@link #ERR_PEER_CLOSED}, {@link #ERR_SEND}, {@link #ERR_SEND_SHORT},
     *     {@link #ERR_RECV}, {@link #ERR_BUFFER_SMALL},
     *     {@link #ERR_NO_HEADER_END}, {@link #ERR_REOPEN},
     *     {@link #ERR_HTTP_STATUS}
     */
    public static native int talkwithServer(byte[] send_bytes, int send_len, byte[] recv_bytes, int recv_buflen);

    /**
     * Closes the connection. Afterwards no connection is open, whatever the
     * result.
     *
     * @return {@link #OK}, or {@link #NO_CONNECTION} when no connection was
     *     open or the system close failed
     */
    public static native int close();

    /**
     * The HTTP status code of the last response any exchange of this
     * process received: its final status line, whether the call returned
     * the body or {@link #ERR_HTTP_STATUS}. A call that failed before a
     * response's headers were in leaves it as it was. It takes no lock and
     * never waits for a running exchange.
     *
     * @return the status code (100 to 599), or 0 before any response
     */
    public static native int lastStatus();
}
