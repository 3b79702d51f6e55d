package com.zandrel.plorixcore.pushmessage;

/**
 * The push-message client of {@code libsta_jni.so}: one TCP connection to a
 * push server and one HTTP POST request and response per call.
 *
 * <p>Calling order: {@link #open}, then any number of {@link #talkwithServer},
 * then {@link #close}. The methods themselves enforce no order: without an
 * open connection {@code talkwithServer} and {@code close} return
 * {@link #NO_CONNECTION}. An {@code open} while a connection is open closes
 * that connection first.
 *
 * <p>Each request goes out as {@code POST http://HOST:1863/ HTTP/1.1}, where
 * HOST is a build setting of the native library ({@code STA_PUSH_HOST}: a
 * CMake cache variable, an {@code arguments "-DSTA_PUSH_HOST=..."} entry of
 * the Gradle module, or {@code ndk-build STA_PUSH_HOST=...}), not the host
 * given to {@link #open}, which only says where to connect.
 *
 * <p>Every method returns a plain int: 0 or more is success (for
 * {@code talkwithServer} the number of body bytes received), a negative value
 * is one of the result codes below. No method throws an exception of its
 * own.
 *
 * <p>Threads: the client keeps one connection and one response buffer for
 * the whole process, and the methods may be called from any threads. They
 * run one at a time, so every exchange gets its own response. A
 * {@code close} (or an {@code open}) from another thread while an exchange
 * waits on the network shuts the connection down first: that exchange
 * returns at once, with {@link #ERR_PEER_CLOSED} ({@link #ERR_SEND} while it
 * was sending) unless its whole response had already arrived, and the
 * {@code close} then closes the connection.
 *
 * <p>Time limits, with {@code timeout} the value given to {@code open}:
 * <ul>
 *   <li>Resolving a host name is not bounded by {@code timeout}: the
 *       system resolver's own limits apply (the library starts no thread to
 *       cut it short). A dotted address needs no resolver. Call
 *       {@code open} off the main thread.
 *   <li>Each connect attempt waits at most {@code timeout}; every address of
 *       the name may be tried in turn.
 *   <li>Sending a request: each send waits at most {@code timeout} for the
 *       connection to take more bytes, so a large request on a slow link may
 *       take longer than {@code timeout} in all.
 *   <li>Receiving the response: at most {@code timeout} in all, from the
 *       first receive until the response is complete, however the server
 *       cuts it into pieces and whatever signals the thread receives. The
 *       rest of a response too long for the client's 4096-byte buffer is
 *       read and dropped within that same time.
 * </ul>
 * A {@code timeout} of 0 or less waits without limit.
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
     * Receiving the response failed or timed out, or the response's
     * Content-Length is missing, repeated or no decimal number; or more
     * than 64 KiB that answer no request were waiting on the connection,
     * and nothing was sent.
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
     *     for every later exchange on the connection: for each send of the
     *     request, and for the whole receive of the response (see the class
     *     description); 0 or negative: no limit. Name resolution is not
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
     * <p>No exchange takes bytes that belong to an earlier one. Bytes already
     * waiting on the connection when the call begins (sent by the server
     * after an earlier response) are dropped before the request goes out,
     * and so is the rest of an earlier response too long for the buffer
     * that had not all arrived in its own call's time; when more than 64 KiB
     * are waiting, the call sends nothing and returns {@link #ERR_RECV}
     * (a later call drops more of them).
     *
     * <p>The arguments are tested in this order, the first that fails giving
     * {@link #ERR_PARAM}: {@code recv_buflen} negative, {@code recv_bytes}
     * null, {@code send_len} 0, {@code send_bytes} null, {@code send_len}
     * outside 1 to {@code send_bytes.length}, {@code recv_buflen} larger than
     * {@code recv_bytes.length}. A rejected call sends nothing.
     *
     * <p>The connection stays open after every result, failures included.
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
     *     {@link #ERR_NO_HEADER_END}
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
}
