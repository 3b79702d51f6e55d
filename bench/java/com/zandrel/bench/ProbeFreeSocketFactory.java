package com.zandrel.bench;

import java.io.FilterInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.InetAddress;
import java.net.Socket;
import java.net.SocketException;
import java.net.SocketTimeoutException;
import java.util.concurrent.atomic.AtomicLong;
import javax.net.SocketFactory;

/**
 * Sockets for an OkHttp client whose health probe does not wait.
 *
 * <p>OkHttp 3.13 checks a pooled connection before every request that is
 * not a GET: it sets a {@value #PROBE_TIMEOUT_MS} ms socket timeout and
 * reads, to learn whether the server has closed the connection. On a
 * healthy idle connection no byte comes, so the read waits out the whole
 * millisecond before the request is sent. A read on these sockets under
 * that timeout ends at once, in the same {@link SocketTimeoutException},
 * when no byte is waiting, and reads as usual otherwise; every other call
 * is the plain socket's. The client, its requests and the bytes on the
 * wire stay the same: only the wait is gone. The factory counts the probes
 * it answered, which shows how many a request made.
 *
 * <p>OkHttp makes its sockets unconnected ({@link #createSocket()}); the
 * factory makes no other kind.
 */
class ProbeFreeSocketFactory extends SocketFactory {
    static final int PROBE_TIMEOUT_MS = 1;

    private final AtomicLong probes = new AtomicLong();

    /** The probes answered so far. */
    long probes() {
        return probes.get();
    }

    @Override
    public Socket createSocket() {
        return new ProbeFreeSocket();
    }

    @Override
    public Socket createSocket(String host, int port) {
        throw unconnectedOnly();
    }

    @Override
    public Socket createSocket(String host, int port, InetAddress localHost, int localPort) {
        throw unconnectedOnly();
    }

    @Override
    public Socket createSocket(InetAddress host, int port) {
        throw unconnectedOnly();
    }

    @Override
    public Socket createSocket(InetAddress address, int port, InetAddress localAddress, int localPort) {
        throw unconnectedOnly();
    }

    private static UnsupportedOperationException unconnectedOnly() {
        return new UnsupportedOperationException("unconnected sockets only");
    }

    private final class ProbeFreeSocket extends Socket {
        private volatile int timeoutMs;

        @Override
        public synchronized void setSoTimeout(int ms) throws SocketException {
            super.setSoTimeout(ms);
            timeoutMs = ms;
        }

        @Override
        public InputStream getInputStream() throws IOException {
            return new FilterInputStream(super.getInputStream()) {
                @Override
                public int read(byte[] b, int off, int len) throws IOException {
                    if (timeoutMs == PROBE_TIMEOUT_MS && in.available() == 0) {
                        probes.incrementAndGet();
                        throw new SocketTimeoutException("no byte waiting");
                    }
                    return in.read(b, off, len);
                }
            };
        }
    }
}
