package com.zandrel.testsupport;

import java.net.InetAddress;
import java.net.UnknownHostException;

/**
 * The one address the tests use: their peers listen on it and the library
 * is given it as the server, so nothing is sent anywhere else.
 */
public final class LoopbackAddress {
    /** Dotted, as the library takes a server. */
    public static final String HOST = "127.0.0.1";

    private LoopbackAddress() {}

    /** The same address, to bind a test's socket to. */
    public static InetAddress address() throws UnknownHostException {
        return InetAddress.getByName(HOST);
    }
}
