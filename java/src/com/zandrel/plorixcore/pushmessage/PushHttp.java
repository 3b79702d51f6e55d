package com.zandrel.plorixcore.pushmessage;

/**
 * The library's HTTP over byte arrays, for {@link TlsTransport}: the head of
 * a request and the framing of a response, the same code that frames the
 * plaintext connection's responses inside the library.
 */
final class PushHttp {
    static {
        System.loadLibrary("sta_jni");
    }

    /** Room for the longest head {@link #requestHead} writes. */
    static final int HEAD_MAX = 640;
    /** The most bytes of a response the client holds. */
    static final int BUFFER_SIZE = 4096;
    /** The slots of {@link #frame}'s facts: the final status (0 until read). */
    static final int STATUS = 0;
    /** What the exchange gives: the body's length or a {@link PMReciver} code. */
    static final int RESULT = 1;
    /** 1 when the server closes the connection after this response. */
    static final int CLOSE = 2;
    /** How long the connection may stay idle, in milliseconds, by its Keep-Alive timeout; -1: no limit. */
    static final int IDLE_MS = 3;
    /** The response's announced length once its Content-Length was read, else 0. */
    static final int ANNOUNCED = 4;
    static final int FACTS = 5;

    private PushHttp() {}

    /**
     * Writes the head of a request over TLS ({@code POST https://host[:port]/},
     * its Host field and Content-Length) for a body of {@code bodyLength}
     * bytes at the start of {@code out}.
     *
     * @return the head's length, or {@link PMReciver#ERR_PARAM} when the host
     *     is no host name or dotted address, or out is too short
     */
    static native int requestHead(String host, int port, int bodyLength, byte[] out);

    /**
     * Frames the response in {@code data[0, n)}.
     *
     * @return 0 while more bytes may complete it, the response's length once
     *     it is whole, or a framing code; {@code facts} then holds what was
     *     learned, and its {@link #RESULT} what the exchange gives (the body,
     *     copied to the start of {@code body}, when it is a 2xx that fits)
     */
    static native int frame(byte[] data, int n, byte[] body, long[] facts);
}
