package com.zandrel.plorixcore.pushmessage;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.lang.reflect.Method;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.ScheduledFuture;
import java.util.concurrent.ScheduledThreadPoolExecutor;
import java.util.concurrent.ThreadFactory;
import java.util.concurrent.TimeUnit;
import javax.net.ssl.HttpsURLConnection;
import javax.net.ssl.SSLException;
import javax.net.ssl.SSLParameters;
import javax.net.ssl.SSLSocket;
import javax.net.ssl.SSLSocketFactory;

/**
 * One TLS connection of a {@link PushClient} and its exchanges, with the
 * plaintext connection's rules: the same request builder and response
 * framer ({@link PushHttp}), the same result codes, one deadline per
 * exchange, {@link PMReciver#ERR_REOPEN} with nothing sent when the
 * connection is not idle or an earlier exchange left its stream unknown.
 * The TLS is the platform's (JSSE; Conscrypt on Android, which applies the
 * app's network security config), through the factory the client was given.
 *
 * <p>Threads: {@link #open}, {@link #exchange} and {@link #close} run under
 * the client's lock; {@link #abort} may be called from any thread at any
 * time and ends an exchange in flight at once.
 */
final class TlsTransport {
    /** The protocol versions offered, where the platform has them. */
    private static final List<String> PROTOCOLS = Arrays.asList("TLSv1.3", "TLSv1.2");
    /** Ends a send that is still blocked at its deadline (reads have their own limit). */
    private static final ScheduledThreadPoolExecutor WATCHDOG = watchdog();
    /**
     * SSLParameters.setEndpointIdentificationAlgorithm, with which the
     * handshake itself checks the certificate's name: on Java 7 and on
     * Android from 7.0 (API 24); null below, where the platform's default
     * HostnameVerifier checks the name after the handshake instead.
     */
    private static final Method IDENTIFY = identification();

    private final String host;
    private final int port;
    private final int timeoutMs;
    private final SSLSocketFactory factory;
    private final byte[] buffer = new byte[PushHttp.BUFFER_SIZE];
    private final long[] facts = new long[PushHttp.FACTS];

    /** The TCP socket under the TLS one: closed by abort, from any thread. */
    private volatile Socket tcp;
    private SSLSocket tls;
    /** The stream's byte position is unknown, or the server said it closes: no further exchange. */
    private boolean unusable;
    /** No exchange yet since the handshake: what waits is the handshake's own flight (session tickets). */
    private boolean fresh;
    /** System.nanoTime() past which the connection is idle for longer than its server allows; hasIdleLimit says whether there is one. */
    private long idleLimit;
    private boolean hasIdleLimit;
    private volatile boolean aborted;
    /** The socket of a connect or handshake under way, for abort to end it. */
    private volatile Socket connecting;
    private int lastStatus;
    /** Half the TCP socket's send buffer: a request this long never waits for room (TLS records add little). */
    private int sendRoom;

    TlsTransport(String host, int port, int timeoutMs, SSLSocketFactory factory) {
        this.host = host;
        this.port = port;
        this.timeoutMs = timeoutMs;
        this.factory = factory;
    }

    boolean isOpen() {
        return tls != null;
    }

    /** The final status of the last response an exchange received; 0 before any. */
    int lastStatus() {
        return lastStatus;
    }

    /**
     * Connects to the host's addresses in turn, each attempt (connect and
     * handshake) within the timeout, and verifies the server: its chain
     * against the factory's trust, its name against the host (SNI set).
     * Nothing of a request is sent here.
     *
     * @return {@link PMReciver#OK}, {@link PMReciver#ERR_PARAM} (a host that
     *     is no host name), {@link PMReciver#ERR_RESOLVE},
     *     {@link PMReciver#ERR_CONNECT} or {@link PMReciver#ERR_TLS}
     */
    int open() {
        close();
        if (PushHttp.requestHead(host, port, 0, buffer) < 0) return PMReciver.ERR_PARAM;
        InetAddress[] addresses;
        try {
            addresses = InetAddress.getAllByName(host);
        } catch (IOException | SecurityException e) {
            return PMReciver.ERR_RESOLVE;
        }
        aborted = false;
        for (InetAddress address : addresses) {
            long deadline = deadline();
            Socket s = new Socket();
            connecting = s;
            try {
                if (aborted) {  // closed before this connect began
                    closeQuietly(s);
                    return PMReciver.ERR_CONNECT;
                }
                s.setTcpNoDelay(true);
                s.connect(new InetSocketAddress(address, port), Math.max(timeoutMs, 0));
                SSLSocket t = (SSLSocket) factory.createSocket(s, host, port, true);
                SSLParameters p = t.getSSLParameters();
                if (IDENTIFY != null) IDENTIFY.invoke(p, "HTTPS");  // the certificate must name the host
                p.setProtocols(offered(t.getSupportedProtocols()));
                t.setSSLParameters(p);
                t.setSoTimeout(readLimit(deadline));
                t.startHandshake();
                if (IDENTIFY == null && !HttpsURLConnection.getDefaultHostnameVerifier().verify(host, t.getSession())) {
                    closeQuietly(t);
                    return PMReciver.ERR_TLS;
                }
                sendRoom = s.getSendBufferSize() / 2;
                tcp = s;
                tls = t;
                fresh = true;
                return PMReciver.OK;
            } catch (SSLException e) {
                closeQuietly(s);
                // Every address serves the same certificate; a close during the handshake is no TLS failure.
                return aborted ? PMReciver.ERR_CONNECT : PMReciver.ERR_TLS;
            } catch (IOException | RuntimeException | ReflectiveOperationException e) {
                closeQuietly(s);  // refused, unreachable, or timed out: the next address
                if (aborted) return PMReciver.ERR_CONNECT;  // closed during the connect: no other address
            } finally {
                connecting = null;
            }
        }
        return PMReciver.ERR_CONNECT;
    }

    /**
     * One exchange, as {@link PMReciver#talkwithServer} makes it on the
     * plaintext connection: the body's length (copied to the start of
     * {@code response}) or a {@link PMReciver} code.
     */
    int exchange(byte[] request, int length, byte[] response) {
        SSLSocket t = tls;
        if (t == null) return PMReciver.NO_CONNECTION;
        if (unusable) return PMReciver.ERR_REOPEN;
        if (hasIdleLimit && System.nanoTime() - idleLimit >= 0) {
            unusable = true;
            return PMReciver.ERR_REOPEN;
        }
        long deadline = deadline();
        if (!fresh && !isIdle(t)) {
            unusable = true;
            return PMReciver.ERR_REOPEN;
        }
        fresh = false;
        // As the plaintext natives do when the request's memory cannot be had.
        if (length > Integer.MAX_VALUE - 8 - PushHttp.HEAD_MAX) return PMReciver.ERR_NO_MEMORY;
        byte[] req;
        try {
            req = new byte[PushHttp.HEAD_MAX + length];
        } catch (OutOfMemoryError e) {
            return PMReciver.ERR_NO_MEMORY;
        }
        int head = PushHttp.requestHead(host, port, length, req);
        if (head < 0) return head;
        System.arraycopy(request, 0, req, head, length);
        int r = send(t, req, head + length, deadline);
        if (r == 0) r = receive(t, response, deadline);
        if (r < 0 && r != PMReciver.ERR_HTTP_STATUS && r != PMReciver.ERR_BUFFER_SMALL) unusable = true;
        return r;
    }

    /** Ends an exchange in flight at once (its send or receive fails); the connection carries no further one. */
    void abort() {
        aborted = true;
        Socket s = tcp;
        if (s != null) closeQuietly(s);
        s = connecting;
        if (s != null) closeQuietly(s);
    }

    /** Closes the connection (a close_notify when it is still up). */
    void close() {
        SSLSocket t = tls;
        tls = null;
        tcp = null;
        unusable = false;
        hasIdleLimit = false;
        if (t == null) return;
        try {
            // Without a read limit the close sends a close_notify and reads
            // only what has come: it never waits for the server's.
            t.setSoTimeout(0);
        } catch (IOException e) {
            // closed already
        }
        closeQuietly(t);
    }

    /**
     * Whether the connection is idle as an exchange begins: nothing decrypted
     * waits, and records that came while it was idle were no application
     * data and no end (a close_notify or the TCP end). Those records are
     * read only when bytes wait on the socket: TLS 1.3 session tickets and
     * key updates are taken in and the connection stays in use.
     */
    private boolean isIdle(SSLSocket t) {
        try {
            if (t.getInputStream().available() > 0) return false;
            if (tcp.getInputStream().available() == 0) return true;
            t.setSoTimeout(1);
            t.getInputStream().read(buffer, 0, 1);
            return false;  // application data outside an exchange, or the end
        } catch (SocketTimeoutException e) {
            return true;  // only records that carry no data
        } catch (IOException e) {
            return false;
        }
    }

    /** Sends req[0, n) by the deadline: 0 or the push code of the failed send. */
    private int send(SSLSocket t, byte[] req, int n, long deadline) {
        ScheduledFuture<?> stop = null;
        // A send that the socket's empty send buffer takes whole cannot
        // block: only a larger one needs the watchdog.
        if (deadline != 0 && n > sendRoom) {
            stop = WATCHDOG.schedule(new Closer(tcp), deadline - System.nanoTime(), TimeUnit.NANOSECONDS);
        }
        try {
            OutputStream out = t.getOutputStream();
            out.write(req, 0, n);
            out.flush();
            return 0;
        } catch (IOException e) {
            if (aborted) return PMReciver.ERR_SEND;
            return stop != null && stop.isDone() ? PMReciver.ERR_SEND_SHORT : PMReciver.ERR_SEND;
        } finally {
            if (stop != null) stop.cancel(false);
        }
    }

    /** Receives and frames the response by the deadline: the exchange's result. */
    private int receive(SSLSocket t, byte[] response, long deadline) {
        int got = 0;
        int framed = 0;
        facts[PushHttp.STATUS] = 0;
        try {
            InputStream in = t.getInputStream();
            while (framed == 0) {
                int limit = readLimit(deadline);
                if (limit < 0) return failed(PMReciver.ERR_RECV);
                t.setSoTimeout(limit);
                int k = in.read(buffer, got, buffer.length - got);
                if (k < 0) return failed(PMReciver.ERR_PEER_CLOSED);  // close_notify or the TCP end
                got += k;
                framed = PushHttp.frame(buffer, got, response, facts);
            }
            actOnFields();
            int r = (int) facts[PushHttp.RESULT];
            if (framed > 0) {
                if (got > framed) unusable = true;  // bytes behind the response answer no request
            } else if (framed == PMReciver.ERR_BUFFER_SMALL && facts[PushHttp.ANNOUNCED] > 0) {
                if (!drop(in, t, facts[PushHttp.ANNOUNCED] - got, deadline)) unusable = true;
            } else {
                unusable = true;  // a chunked rest too large is not followed here: the connection ends
            }
            return r;
        } catch (SocketTimeoutException e) {
            return failed(PMReciver.ERR_RECV);
        } catch (IOException e) {
            return failed(aborted ? PMReciver.ERR_PEER_CLOSED : PMReciver.ERR_RECV);
        }
    }

    /** A receive that ended without a whole response: its code, or ERR_HTTP_STATUS once a refusing status was in. */
    private int failed(int code) {
        unusable = true;
        int status = (int) facts[PushHttp.STATUS];
        if (status == 0) return code;
        actOnFields();
        return status / 100 == 2 ? code : PMReciver.ERR_HTTP_STATUS;
    }

    /** What the response's header block says for the connection. */
    private void actOnFields() {
        if (facts[PushHttp.STATUS] == 0) return;  // no final header block came
        lastStatus = (int) facts[PushHttp.STATUS];
        if (facts[PushHttp.CLOSE] != 0) unusable = true;
        long idle = facts[PushHttp.IDLE_MS];
        hasIdleLimit = idle >= 0;
        if (hasIdleLimit) idleLimit = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(idle);
    }

    /** Reads and drops the owed bytes of a response too large for the buffer, by the deadline. */
    private boolean drop(InputStream in, SSLSocket t, long owed, long deadline) throws IOException {
        while (owed > 0) {
            int limit = readLimit(deadline);
            if (limit < 0) return false;
            t.setSoTimeout(limit);
            int k = in.read(buffer, 0, (int) Math.min(owed, buffer.length));
            if (k < 0) return false;
            owed -= k;
        }
        return true;
    }

    /** One timeout from now on System.nanoTime(), or 0 for none. */
    private long deadline() {
        if (timeoutMs <= 0) return 0;
        long d = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(timeoutMs);
        return d == 0 ? 1 : d;
    }

    /** The socket read limit that ends by the deadline: 0 for none, -1 once it has passed. */
    private static int readLimit(long deadline) {
        if (deadline == 0) return 0;
        long ms = TimeUnit.NANOSECONDS.toMillis(deadline - System.nanoTime() + 999_999);
        if (ms <= 0) return -1;
        return (int) Math.min(ms, Integer.MAX_VALUE);
    }

    private static String[] offered(String[] supported) {
        List<String> offered = new ArrayList<>();
        for (String p : supported) {
            if (PROTOCOLS.contains(p)) offered.add(p);
        }
        return offered.toArray(new String[0]);
    }

    private static void closeQuietly(Socket s) {
        try {
            s.close();
        } catch (IOException e) {
            // closed either way
        }
    }

    private static Method identification() {
        try {
            return SSLParameters.class.getMethod("setEndpointIdentificationAlgorithm", String.class);
        } catch (NoSuchMethodException e) {
            return null;
        }
    }

    private static ScheduledThreadPoolExecutor watchdog() {
        ScheduledThreadPoolExecutor w = new ScheduledThreadPoolExecutor(1, new Daemons());
        w.setRemoveOnCancelPolicy(true);
        return w;
    }

    /** Closes a socket: a send's deadline. */
    private static final class Closer implements Runnable {
        private final Socket socket;

        Closer(Socket socket) {
            this.socket = socket;
        }

        @Override
        public void run() {
            closeQuietly(socket);
        }
    }

    /** The watchdog's thread, which never keeps the process alive. */
    private static final class Daemons implements ThreadFactory {
        @Override
        public Thread newThread(Runnable r) {
            Thread t = new Thread(r, "push-tls-deadline");
            t.setDaemon(true);
            return t;
        }
    }
}
