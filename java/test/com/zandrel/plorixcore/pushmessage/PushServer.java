package com.zandrel.plorixcore.pushmessage;

import com.zandrel.testsupport.LoopbackAddress;
import com.zandrel.testsupport.Waits;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketException;
import java.nio.charset.StandardCharsets;
import java.util.Locale;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.function.Function;

/**
 * A push server on 127.0.0.1 for the tests: it accepts one connection after
 * the other, reads each request (request line, headers, a body framed by
 * Content-Length), records it and writes the answer its responder gives
 * (a null answer: none, the server just reads on). Every wait is bounded.
 */
final class PushServer implements AutoCloseable {
    static final int WAIT_MS = Waits.ms(10_000);
    /** The client's time limit (open's timeout) for the tests' exchanges. */
    static final int CLIENT_TIMEOUT_MS = Waits.ms(5000);

    /** One request as received. */
    static final class Request {
        final String requestLine;
        final String headers;
        final int contentLength;
        final byte[] body;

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
    private volatile Function<Request, byte[]> responder;
    private volatile Socket current;
    private volatile boolean stopping;

    PushServer(Function<Request, byte[]> responder) throws IOException {
        this.responder = responder;
        listener = new ServerSocket(0, 8, LoopbackAddress.address());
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

    /** A response framed by Content-Length around the body. */
    static byte[] response(byte[] body) {
        byte[] head = ("HTTP/1.1 200 OK\r\nContent-Length: " + body.length + "\r\n\r\n")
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
            try (Socket s = listener.accept()) {
                current = s;
                s.setSoTimeout(WAIT_MS);
                InputStream in = s.getInputStream();
                OutputStream out = s.getOutputStream();
                Request r;
                while ((r = read(in)) != null) {
                    requests.add(r);
                    byte[] answer = responder.apply(r);
                    if (answer != null) {
                        out.write(answer);
                        out.flush();
                    }
                }
            } catch (SocketException e) {
                // closed by close(), or the client reset the connection
            } catch (IOException e) {
                // accept or read timed out: wait for the next connection
            }
        }
    }

    /** One request, or null at the end of the stream before a request began. */
    private static Request read(InputStream in) throws IOException {
        ByteArrayOutputStream head = new ByteArrayOutputStream();
        int matched = 0;
        while (matched < 4) {
            int b = in.read();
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
