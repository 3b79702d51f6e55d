package com.zandrel.bench;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.nio.charset.StandardCharsets;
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

    /**
     * Accepts connections and serves them, each on a thread of its own or one
     * after another on the accepting thread, until closed.
     */
    abstract static class TcpServer implements AutoCloseable {
        private final ServerSocket listener;
        volatile boolean closed;

        TcpServer(String name, boolean threadPerConnection) throws IOException {
            listener = new ServerSocket();
            listener.bind(new InetSocketAddress(ADDRESS, 0), 1024);
            listener.setSoTimeout(WAIT_MS);
            serve(name, () -> {
                byte[] buf = new byte[BUFFER_SIZE];   // of the connections served on this thread
                while (!closed) {
                    try {
                        Socket s = listener.accept();
                        s.setSoTimeout(WAIT_MS);
                        if (threadPerConnection) {
                            serve(name + "-connection", () -> serveAndClose(s, new byte[BUFFER_SIZE]));
                        } else {
                            serveAndClose(s, buf);
                        }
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
            super("tcp-sink", false);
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
     * until its client closes it; each connection on a thread of its own, as
     * the clients compared keep theirs open side by side.
     */
    static final class HttpEchoServer extends TcpServer {
        HttpEchoServer() throws IOException {
            super("http-echo", true);
        }

        @Override
        void serveConnection(Socket conn, byte[] buf) throws IOException {
            InputStream in = conn.getInputStream();
            OutputStream out = conn.getOutputStream();
            int have = 0;
            while (true) {
                int end = headerEnd(buf, have);
                if (end >= 0) {
                    int body = contentLength(new String(buf, 0, end, StandardCharsets.ISO_8859_1));
                    if (have >= end + 4 + body) {
                        byte[] head = ("HTTP/1.1 200 OK\r\nContent-Length: " + body + "\r\n\r\n")
                                .getBytes(StandardCharsets.ISO_8859_1);
                        byte[] response = new byte[head.length + body];
                        System.arraycopy(head, 0, response, 0, head.length);
                        System.arraycopy(buf, end + 4, response, head.length, body);
                        out.write(response);
                        out.flush();
                        int used = end + 4 + body;
                        System.arraycopy(buf, used, buf, 0, have - used);
                        have -= used;
                        continue;
                    }
                }
                int n = read(in, buf, have);
                if (n < 0) return;
                have += n;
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
    }
}
