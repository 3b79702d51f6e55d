package com.zandrel.plorix.api;

import com.zandrel.testsupport.LoopbackAddress;
import java.io.IOException;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.util.ArrayList;
import java.util.List;

/**
 * A TCP port on 127.0.0.1 whose listen queue is full, so that a connect to
 * it is left unanswered: the system drops its SYN and sends it again later.
 * Closing it ends the listener, and the next try of a waiting connect is
 * refused.
 */
final class StalledPort implements AutoCloseable {
    private static final int MAX_QUEUED = 16;

    private final ServerSocket listener = new ServerSocket();
    private final List<Socket> queued = new ArrayList<>();
    private final int port;

    StalledPort() throws IOException {
        try {
            listener.bind(new InetSocketAddress(LoopbackAddress.address(), 0), 1);
            InetSocketAddress address = (InetSocketAddress) listener.getLocalSocketAddress();
            port = address.getPort();
            // Connections that are never accepted fill the queue; the first
            // connect left unanswered shows that it is full.
            for (boolean full = false; !full; ) {
                if (queued.size() == MAX_QUEUED) throw new IOException("the listen queue never filled");
                Socket s = new Socket();
                try {
                    s.connect(address, 500);
                    queued.add(s);
                } catch (SocketTimeoutException e) {
                    s.close();
                    full = true;
                }
            }
        } catch (IOException e) {
            close();
            throw e;
        }
    }

    int port() {
        return port;
    }

    /**
     * Makes room in the listen queue, so that a waiting connect gets in at
     * its next try (the system sends a SYN again after 1, then 3 seconds),
     * and returns the bytes of the first connection that carries any, read
     * to its end; the queue's own connections carry none.
     */
    byte[] admitAndRead() throws IOException {
        for (Socket s : queued) s.close();
        listener.setSoTimeout(Loopback.WAIT_MS);
        while (true) {
            try (Socket c = listener.accept()) {
                c.setSoTimeout(Loopback.WAIT_MS);
                byte[] got = c.getInputStream().readAllBytes();
                if (got.length > 0) return got;
            }
        }
    }

    @Override
    public void close() throws IOException {
        for (Socket s : queued) s.close();
        listener.close();
    }
}
