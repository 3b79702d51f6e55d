package com.zandrel.bench;

/**
 * The bench's own natives that the library's are measured against in the
 * same JVM and the same rounds, in libsta_bench_baselines.so (its path in
 * the system property {@value #PATH_PROPERTY}). None of them is the
 * library's code.
 */
final class NativeBaselines {
    static final String PATH_PROPERTY = "sta.bench.baselines";

    static {
        System.load(System.getProperty(PATH_PROPERTY));
    }

    private NativeBaselines() {}

    /**
     * Takes the string and copies its UTF-16 units out ({@code GetStringLength} and
     * {@code GetStringRegion}), nothing else: the least a native that takes a text pays for it.
     * Returns the last unit, or 0 for the empty string.
     */
    static native int copyString(String s);

    /** Does nothing, with {@code talkwithServer}'s arguments: the cost of the call. Returns sendLen. */
    static native int empty(byte[] send, int sendLen, byte[] recv, int recvLen);

    /**
     * Connects the bare exchange to the loopback HTTP server on port, its request built from body as the
     * library builds it. Returns whether the connect succeeded.
     */
    static native boolean openBareExchange(int port, byte[] body);

    /**
     * One push exchange without the library, as the C++ bench's limit for {@code net_send} makes it: the same
     * request and response bytes, the non-blocking receive before the send, the two log lines. The arrays are
     * passed as to {@code talkwithServer} and not read, so the call's own part is the same transition.
     * Returns the response body's length, or -1 when the exchange failed.
     */
    static native int bareExchange(byte[] send, int sendLen, byte[] recv, int recvLen);

    static native void closeBareExchange();
}
