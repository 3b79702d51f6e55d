package com.zandrel.plorixcore.pushmessage;

import com.zandrel.testsupport.LoopbackAddress;
import com.zandrel.testsupport.Waits;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketException;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;
import java.util.Locale;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Function;
import javax.net.ssl.SSLContext;
import javax.net.ssl.SSLSocket;

/**
 * A push server on 127.0.0.1 for the tests: it accepts one connection after
 * the other, reads each request (request line, headers, a body framed by
 * Content-Length), records it and writes the answer its responder gives
 * (a null answer: none, the server just reads on; {@link #HANG_UP}: none,
 * the server closes the connection). It can also close each connection
 * after its answer, or once it has been idle for a while, as servers do.
 * Every wait is bounded.
 */
final class PushServer implements AutoCloseable {
    static final int WAIT_MS = Waits.ms(10_000);
    /** The client's time limit (open's timeout) for the tests' exchanges. */
    static final int CLIENT_TIMEOUT_MS = Waits.ms(5000);

    /** The responder's answer that makes the server close the connection without answering. */
    static final byte[] HANG_UP = new byte[0];

    /** One request as received. */
    static final class Request {
        final String requestLine;
        final String headers;
        final int contentLength;
        final byte[] body;
        /** The connection that carried it: 1 for the server's first. */
        int connection;

        Request(String requestLine, String headers, int contentLength, byte[] body) {
            this.requestLine = requestLine;
            this.headers = headers;
            this.contentLength = contentLength;
            this.body = body;
        }
    }

    private final ServerSocket listener;
    private final Thread thread;
    private final BlockingQueue<Request> requests = new LinkedBlockingQueue<>();
    private final BlockingQueue<Integer> closed = new LinkedBlockingQueue<>();
    private final AtomicInteger connections = new AtomicInteger();
    private volatile Function<Request, byte[]> responder;
    private volatile boolean closeAfterAnswer;
    private volatile boolean keyUpdateAfterAnswer;
    private final BlockingQueue<Integer> keyUpdates = new LinkedBlockingQueue<>();
    private volatile int idleCloseMs;
    private volatile Socket current;
    private volatile boolean stopping;

    PushServer(Function<Request, byte[]> responder) throws IOException {
        this(responder, 0);
    }

    /** A server on the given port (0: one the system picks), bound with address reuse. */
    PushServer(Function<Request, byte[]> responder, int port) throws IOException {
        this(responder, port, null);
    }

    /**
     * A server that speaks TLS with the context's certificate (its close
     * sends a close_notify), or plain TCP when tls is null.
     */
    PushServer(Function<Request, byte[]> responder, int port, SSLContext tls) throws IOException {
        this.responder = responder;
        listener = tls == null ? new ServerSocket() : tls.getServerSocketFactory().createServerSocket();
        listener.setReuseAddress(true);
        listener.bind(new InetSocketAddress(LoopbackAddress.address(), port), 8);
        listener.setSoTimeout(WAIT_MS);
        thread = new Thread(this::serve, "push-server");
        thread.setDaemon(true);
        thread.start();
    }

    /** A server that answers every request with its own body. */
    static PushServer echo() throws IOException {
        return new PushServer(r -> response(r.body));
    }

    int port() {
        return listener.getLocalPort();
    }

    void respondWith(Function<Request, byte[]> responder) {
        this.responder = responder;
    }

    /** From now on the server closes each connection once it has answered on it. */
    void closeAfterEachAnswer() {
        closeAfterAnswer = true;
    }

    /**
     * From now on a TLS server sends a TLS 1.3 key update (a record that
     * carries no data) after each answer.
     */
    void keyUpdateAfterEachAnswer() {
        keyUpdateAfterAnswer = true;
    }

    /** Waits at most WAIT_MS for the server to send a key update; returns its connection's number. */
    int nextKeyUpdate() throws InterruptedException {
        Integer c = keyUpdates.poll(WAIT_MS, TimeUnit.MILLISECONDS);
        if (c == null) throw new AssertionError("the server sent no key update");
        return c;
    }

    /** From now on the server closes a connection that has waited ms milliseconds for a request. */
    void closeIdleAfter(int ms) {
        idleCloseMs = ms;
    }

    /** The connections accepted so far. */
    int connections() {
        return connections.get();
    }

    /** Waits at most WAIT_MS for the server to close a connection itself; returns the connection's number. */
    int nextClosed() throws InterruptedException {
        Integer c = closed.poll(WAIT_MS, TimeUnit.MILLISECONDS);
        if (c == null) throw new AssertionError("the server closed no connection");
        return c;
    }

    /** The next request received, waiting for it at most WAIT_MS. */
    Request nextRequest() throws InterruptedException {
        Request r = requests.poll(WAIT_MS, TimeUnit.MILLISECONDS);
        if (r == null) throw new AssertionError("no request reached the server");
        return r;
    }

    /** The requests received so far, without waiting. */
    int pending() {
        return requests.size();
    }

    /** A response framed by Content-Length around the body, with these header lines besides. */
    static byte[] response(byte[] body, String... headers) {
        StringBuilder text = new StringBuilder("HTTP/1.1 200 OK\r\n");
        for (String h : headers) text.append(h).append("\r\n");
        byte[] head = text.append("Content-Length: ").append(body.length).append("\r\n\r\n").toString()
                .getBytes(StandardCharsets.US_ASCII);
        byte[] all = new byte[head.length + body.length];
        System.arraycopy(head, 0, all, 0, head.length);
        System.arraycopy(body, 0, all, head.length, body.length);
        return all;
    }

    @Override
    public void close() throws IOException {
        stopping = true;
        listener.close();
        Socket s = current;
        if (s != null) s.close();
        try {
            thread.join(WAIT_MS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    private void serve() {
        while (!stopping) {
            int closing = 0;
            try (Socket s = listener.accept()) {
                current = s;
                int connection = connections.incrementAndGet();
                if (serve(s, connection)) closing = connection;
                // Without a read limit, a TLS socket's close sends its
                // close_notify and reads only what has come, never waiting
                // for the client's.
                s.setSoTimeout(0);
            } catch (SocketException e) {
                // closed by close(), or the client reset the connection
            } catch (IOException e) {
                // accept or read timed out: wait for the next connection
            }
            if (closing != 0) closed.add(closing);  // closed by now
        }
    }

    /**
     * Answers the connection's requests. True when the server is to close it
     * (after an answer, a hang-up or an idle wait), false at its end.
     */
    private boolean serve(Socket s, int connection) throws IOException {
        InputStream in = s.getInputStream();
        OutputStream out = s.getOutputStream();
        for (;;) {
            int idle = idleCloseMs;
            s.setSoTimeout(idle > 0 ? idle : WAIT_MS);
            int first;
            try {
                first = in.read();
            } catch (SocketTimeoutException e) {
                if (idle > 0) return true;
                throw e;
            }
            s.setSoTimeout(WAIT_MS);
            Request r = read(first, in);
            if (r == null) return false;
            r.connection = connection;
            requests.add(r);
            byte[] answer = responder.apply(r);
            if (answer == HANG_UP) return true;
            if (answer != null) {
                out.write(answer);
                out.flush();
                if (closeAfterAnswer) return true;
                if (keyUpdateAfterAnswer && s instanceof SSLSocket) {
                    ((SSLSocket) s).startHandshake();  // on a TLS 1.3 connection: a KeyUpdate
                    keyUpdates.add(connection);
                }
            }
        }
    }

    /** One request whose first byte (-1: the end of the stream) was read, or null when it is the end. */
    private static Request read(int first, InputStream in) throws IOException {
        ByteArrayOutputStream head = new ByteArrayOutputStream();
        int matched = 0;
        while (matched < 4) {
            int b = head.size() == 0 ? first : in.read();
            if (b < 0) {
                if (head.size() == 0) return null;
                throw new IOException("request ends inside its headers");
            }
            head.write(b);
            matched = (b == "\r\n\r\n".charAt(matched)) ? matched + 1 : (b == '\r' ? 1 : 0);
        }
        String text = head.toString(StandardCharsets.ISO_8859_1);
        int eol = text.indexOf("\r\n");
        String requestLine = text.substring(0, eol);
        String headers = text.substring(eol + 2, text.length() - 4);
        int length = 0;
        for (String line : headers.split("\r\n")) {
            if (line.toLowerCase(Locale.ROOT).startsWith("content-length:")) {
                length = Integer.parseInt(line.substring(15).trim());
            }
        }
        byte[] body = in.readNBytes(length);
        if (body.length < length) throw new IOException("request ends inside its body");
        return new Request(requestLine, headers, length, body);
    }
}
