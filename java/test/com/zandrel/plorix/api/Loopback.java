package com.zandrel.plorix.api;

import com.zandrel.testsupport.LoopbackAddress;
import com.zandrel.testsupport.Waits;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.util.Arrays;

/**
 * Report receivers on 127.0.0.1 for the tests, each wait bounded by a socket
 * timeout, and expected bytes written out as hex.
 */
final class Loopback {
    /** Upper bound of every wait for a packet or a connection. */
    static final int WAIT_MS = Waits.ms(10_000);

    private Loopback() {}

    /** A UDP socket on an ephemeral port of 127.0.0.1. */
    static DatagramSocket udpReceiver() throws IOException {
        DatagramSocket s = new DatagramSocket(new InetSocketAddress(LoopbackAddress.address(), 0));
        s.setSoTimeout(WAIT_MS);
        return s;
    }

    /** The next datagram's bytes. */
    static byte[] receive(DatagramSocket s) throws IOException {
        byte[] buf = new byte[65536];
        DatagramPacket p = new DatagramPacket(buf, buf.length);
        s.receive(p);
        return Arrays.copyOf(buf, p.getLength());
    }

    /** A TCP listener on an ephemeral port of 127.0.0.1. */
    static ServerSocket tcpListener() throws IOException {
        ServerSocket s = new ServerSocket(0, 8, LoopbackAddress.address());
        s.setSoTimeout(WAIT_MS);
        return s;
    }

    /**
     * Everything the next connection sent until it closed. The library's
     * sends complete into the socket buffers before accept, so the caller
     * reports first and accepts afterwards, on one thread.
     */
    static byte[] acceptAll(ServerSocket listener) throws IOException {
        try (Socket c = listener.accept()) {
            c.setSoTimeout(WAIT_MS);
            InputStream in = c.getInputStream();
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            byte[] buf = new byte[8192];
            for (int n; (n = in.read(buf)) >= 0; ) out.write(buf, 0, n);
            return out.toByteArray();
        }
    }

    /** Bytes written as hex pairs, with any spaces between them. */
    static byte[] hex(String text) {
        String h = text.replace(" ", "");
        byte[] out = new byte[h.length() / 2];
        for (int i = 0; i < out.length; i++) out[i] = (byte) Integer.parseInt(h.substring(2 * i, 2 * i + 2), 16);
        return out;
    }

    /** The concatenation of byte arrays. */
    static byte[] concat(byte[]... parts) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (byte[] p : parts) out.write(p, 0, p.length);
        return out.toByteArray();
    }
}
