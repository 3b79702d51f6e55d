package com.zandrel.plorix.api;

import com.zandrel.testsupport.LoopbackAddress;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketException;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * A TCP report receiver on 127.0.0.1 that accepts connections on a thread
 * of its own and keeps every whole packet they carry, framed by the
 * header's length field. A connection that ends inside a packet (its sender
 * died) leaves no packet.
 */
final class PacketCollector implements AutoCloseable {
    private static final int LENGTH_FIELD = 4;

    private final ServerSocket listener;
    private final Thread acceptor;
    private final BlockingQueue<byte[]> packets = new LinkedBlockingQueue<>();
    private int total;  // packets received in all, taken or not; guarded by this

    // Senders may come faster than one thread reads them: a backlog that
    // overflowed would drop their connects, which the system retries only
    // after a second.
    private static final int BACKLOG = 512;

    PacketCollector() throws IOException {
        listener = new ServerSocket(0, BACKLOG, LoopbackAddress.address());
        acceptor = new Thread(this::acceptAll, "packet-collector");
        acceptor.setDaemon(true);
        acceptor.start();
    }

    int port() {
        return listener.getLocalPort();
    }

    /** The next n packets, each waited for at most Loopback.WAIT_MS; fewer when they do not come. */
    List<byte[]> take(int n) throws InterruptedException {
        List<byte[]> got = new ArrayList<>();
        for (int i = 0; i < n; i++) {
            byte[] p = packets.poll(Loopback.WAIT_MS, TimeUnit.MILLISECONDS);
            if (p == null) break;
            got.add(p);
        }
        return got;
    }

    /** Packets received since the collector started, taken or not. */
    synchronized int total() {
        return total;
    }

    /** Waits, at most Loopback.WAIT_MS, until n packets in all have arrived; whether they have. */
    synchronized boolean awaitTotal(int n) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(Loopback.WAIT_MS);
        for (long left; total < n && (left = deadline - System.nanoTime()) > 0; ) {
            TimeUnit.NANOSECONDS.timedWait(this, left);
        }
        return total >= n;
    }

    /** The packets that arrived so far and were not taken. */
    List<byte[]> drain() {
        List<byte[]> got = new ArrayList<>();
        packets.drainTo(got);
        return got;
    }

    private void acceptAll() {
        while (true) {
            try (Socket c = listener.accept()) {
                c.setSoTimeout(Loopback.WAIT_MS);
                split(readAll(c.getInputStream()));
            } catch (SocketException e) {
                if (listener.isClosed()) return;
            } catch (IOException e) {
                // A connection that failed or stalled carries no packet.
            }
        }
    }

    private static byte[] readAll(InputStream in) throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        byte[] buf = new byte[8192];
        for (int n; (n = in.read(buf)) >= 0; ) out.write(buf, 0, n);
        return out.toByteArray();
    }

    private void split(byte[] stream) {
        int at = 0;
        while (stream.length - at >= LENGTH_FIELD) {
            int len = (stream[at] & 0xFF) << 24 | (stream[at + 1] & 0xFF) << 16 | (stream[at + 2] & 0xFF) << 8
                    | (stream[at + 3] & 0xFF);
            if (len < LENGTH_FIELD || len > stream.length - at) return;
            byte[] p = new byte[len];
            System.arraycopy(stream, at, p, 0, len);
            packets.add(p);
            synchronized (this) {
                total++;
                notifyAll();
            }
            at += len;
        }
    }

    @Override
    public void close() throws IOException {
        listener.close();
        try {
            acceptor.join(Loopback.WAIT_MS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
