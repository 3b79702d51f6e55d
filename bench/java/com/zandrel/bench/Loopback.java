package com.zandrel.bench;

import java.io.IOException;
import java.io.InputStream;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.ByteBuffer;
import java.nio.channels.SelectionKey;
import java.nio.channels.Selector;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.charset.StandardCharsets;
import java.util.Iterator;
import java.util.Locale;

/**
 * The Java bench's own loopback peers (127.0.0.1 only), each served by
 * daemon threads until closed. Every wait has a limit, so that a peer
 * notices when it is closed.
 */
final class Loopback {
    static final InetAddress ADDRESS = InetAddress.getLoopbackAddress();
    static final int WAIT_MS = 100;
    static final int BUFFER_SIZE = 65536;

    private Loopback() {}

    private static Thread serve(String name, Runnable r) {
        Thread t = new Thread(r, name);
        t.setDaemon(true);
        t.start();
        return t;
    }

    /** Receives datagrams and drops them. */
    static final class UdpReceiver implements AutoCloseable {
        private final DatagramSocket socket;
        private volatile boolean closed;

        UdpReceiver() throws IOException {
            socket = new DatagramSocket(new InetSocketAddress(ADDRESS, 0));
            socket.setSoTimeout(WAIT_MS);
            serve("udp-receiver", () -> {
                DatagramPacket p = new DatagramPacket(new byte[BUFFER_SIZE], BUFFER_SIZE);
                while (!closed) {
                    try {
                        socket.receive(p);
                    } catch (IOException e) {
                        // a timeout, or the socket closed: look at the flag again
                    }
                }
            });
        }

        int port() {
            return socket.getLocalPort();
        }

        @Override
        public void close() {
            closed = true;
            socket.close();
        }
    }

    /** Accepts connections and serves them one after another on the accepting thread, until closed. */
    abstract static class TcpServer implements AutoCloseable {
        private final ServerSocket listener;
        volatile boolean closed;

        TcpServer(String name) throws IOException {
            listener = new ServerSocket();
            listener.bind(new InetSocketAddress(ADDRESS, 0), 1024);
            listener.setSoTimeout(WAIT_MS);
            serve(name, () -> {
                byte[] buf = new byte[BUFFER_SIZE];   // of the connections served on this thread
                while (!closed) {
                    try {
                        Socket s = listener.accept();
                        s.setSoTimeout(WAIT_MS);
                        serveAndClose(s, buf);
                    } catch (IOException e) {
                        // a timeout, or the listener closed: look at the flag again
                    }
                }
            });
        }

        private void serveAndClose(Socket s, byte[] buf) {
            try (Socket conn = s) {
                serveConnection(conn, buf);
            } catch (IOException e) {
                // the connection ended
            }
        }

        /** Serves one connection until the client closes it or the server is closed; buf is its scratch space. */
        abstract void serveConnection(Socket conn, byte[] buf) throws IOException;

        /** Reads into buf from off; -1 at the end of the stream, 0 after a wait without data. */
        int read(InputStream in, byte[] buf, int off) throws IOException {
            try {
                return in.read(buf, off, buf.length - off);
            } catch (SocketTimeoutException e) {
                return closed ? -1 : 0;
            }
        }

        int port() {
            return listener.getLocalPort();
        }

        @Override
        public void close() throws IOException {
            closed = true;
            listener.close();
        }
    }

    /**
     * Reads each connection to its end, then resets it, so that the
     * client's side ends at once instead of waiting in TIME_WAIT: thousands
     * of reports a second would otherwise use up the ephemeral ports. One
     * connection after another on the accepting thread, as the C++ bench's
     * sink serves them: a report's connection ends as soon as its packet is
     * sent, and a thread started per connection would make accepting slower
     * than connecting, until the listen queue overflows and connects stall.
     */
    static final class TcpSink extends TcpServer {
        TcpSink() throws IOException {
            super("tcp-sink");
        }

        @Override
        void serveConnection(Socket conn, byte[] buf) throws IOException {
            InputStream in = conn.getInputStream();
            while (read(in, buf, 0) >= 0) {
                // drop the bytes
            }
            conn.setSoLinger(true, 0);
        }
    }

    /**
     * An HTTP/1.1 server that answers every request with "200 OK" and a body
     * that repeats the request's, written at once, and keeps each connection
     * until its client closes it. The clients compared keep their connections
     * open side by side, and one thread serves them all (a selector): how
     * fast a thread answers depends on the CPU it runs on, and a thread per
     * connection would make that differ from one client to the next.
     */
    static final class HttpEchoServer implements AutoCloseable {
        private final Selector selector = Selector.open();
        private final ServerSocketChannel listener = ServerSocketChannel.open();
        private final Thread thread;
        private volatile boolean closed;

        /** A connection's requests as they arrive, and the responses not yet written. */
        private static final class Connection {
            final byte[] in = new byte[BUFFER_SIZE];
            int have;
            ByteBuffer out = ByteBuffer.allocate(0);
        }

        HttpEchoServer() throws IOException {
            listener.bind(new InetSocketAddress(ADDRESS, 0), 1024);
            listener.configureBlocking(false);
            listener.register(selector, SelectionKey.OP_ACCEPT);
            thread = serve("http-echo", this::run);
        }

        private void run() {
            while (!closed) {
                try {
                    selector.select(WAIT_MS);
                } catch (IOException e) {
                    break;
                }
                for (Iterator<SelectionKey> it = selector.selectedKeys().iterator(); it.hasNext(); ) {
                    SelectionKey key = it.next();
                    it.remove();
                    try {
                        if (key.isAcceptable()) {
                            accept();
                        } else if (!exchange(key)) {
                            key.channel().close();
                        }
                    } catch (IOException e) {
                        closeQuietly(key.channel());   // the connection ended
                    }
                }
            }
            for (SelectionKey key : selector.keys()) closeQuietly(key.channel());
            closeQuietly(selector);
        }

        private void accept() throws IOException {
            SocketChannel c = listener.accept();
            if (c == null) return;
            c.configureBlocking(false);
            c.register(selector, SelectionKey.OP_READ, new Connection());
        }

        /** Reads what came, answers each whole request, writes what it can; false once the client closed. */
        private boolean exchange(SelectionKey key) throws IOException {
            Connection c = (Connection) key.attachment();
            SocketChannel ch = (SocketChannel) key.channel();
            if (key.isReadable()) {
                int n = ch.read(ByteBuffer.wrap(c.in, c.have, c.in.length - c.have));
                if (n < 0) return false;
                c.have += n;
                answer(c);
                if (c.have == c.in.length) return false;   // a request larger than the buffer: not the bench's
            }
            ch.write(c.out);
            key.interestOps(c.out.hasRemaining() ? SelectionKey.OP_READ | SelectionKey.OP_WRITE : SelectionKey.OP_READ);
            return true;
        }

        /** Moves every whole request in c.in to a response in c.out. */
        private static void answer(Connection c) {
            int end;
            while ((end = headerEnd(c.in, c.have)) >= 0) {
                int body = contentLength(new String(c.in, 0, end, StandardCharsets.ISO_8859_1));
                int used = end + 4 + body;
                if (c.have < used) return;
                byte[] head = ("HTTP/1.1 200 OK\r\nContent-Length: " + body + "\r\n\r\n")
                        .getBytes(StandardCharsets.ISO_8859_1);
                ByteBuffer out = ByteBuffer.allocate(c.out.remaining() + head.length + body);
                out.put(c.out).put(head).put(c.in, end + 4, body).flip();
                c.out = out;
                System.arraycopy(c.in, used, c.in, 0, c.have - used);
                c.have -= used;
            }
        }

        private static void closeQuietly(AutoCloseable c) {
            try {
                c.close();
            } catch (Exception e) {
                // closing anyway
            }
        }

        private static int headerEnd(byte[] b, int n) {
            for (int i = 0; i + 3 < n; i++) {
                if (b[i] == '\r' && b[i + 1] == '\n' && b[i + 2] == '\r' && b[i + 3] == '\n') return i;
            }
            return -1;
        }

        private static int contentLength(String head) {
            for (String line : head.split("\r\n")) {
                int colon = line.indexOf(':');
                if (colon > 0 && line.substring(0, colon).trim().toLowerCase(Locale.ROOT).equals("content-length"))
                    return Integer.parseInt(line.substring(colon + 1).trim());
            }
            return 0;
        }

        int port() {
            return listener.socket().getLocalPort();
        }

        @Override
        public void close() throws IOException {
            closed = true;
            selector.wakeup();
            try {
                thread.join(WAIT_MS * 10L);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            listener.close();
        }
    }
}
