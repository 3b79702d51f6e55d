package com.zandrel.testsupport;

import com.zandrel.testsupport.LoopbackAddress;
import java.io.IOException;
import java.net.InetSocketAddress;
import java.net.Socket;

/**
 * A TCP port on 127.0.0.1 that refuses every connection for as long as this
 * object is open: a socket is bound to it and never listens. Holding the
 * port, unlike closing a listener and using its number, keeps any other
 * test from taking the port in the meantime.
 */
public final class RefusingPort implements AutoCloseable {
    private final Socket socket = new Socket();

    public RefusingPort() throws IOException {
        socket.setReuseAddress(false);
        socket.bind(new InetSocketAddress(LoopbackAddress.address(), 0));
    }

    /**
     * Holds the given port, bound with address reuse: a port a server has
     * just given up (its connections may linger in TIME_WAIT), which a
     * server may bind again, with reuse, while it is held.
     */
    public RefusingPort(int port) throws IOException {
        socket.setReuseAddress(true);
        socket.bind(new InetSocketAddress(LoopbackAddress.address(), port));
    }

    public int port() {
        return socket.getLocalPort();
    }

    @Override
    public void close() throws IOException {
        socket.close();
    }
}
