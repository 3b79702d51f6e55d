package com.zandrel.bench;

/**
 * Heap allocations made on the calling thread inside one native call,
 * counted by the allocation hook of libsta_allocmeter.so, which the bench
 * preloads into this JVM so that it is the process's malloc. Counting is on
 * only between {@link #start} and {@link #stop}.
 */
final class AllocMeter {
    private AllocMeter() {}

    /** Loads the hook's natives: the preloaded library itself, so no second copy is made. */
    static void load(String path) {
        System.load(path);
        if (!hookLive()) throw new IllegalStateException("the allocation hook is not the process's malloc: " + path);
    }

    static native boolean hookLive();

    static native void start();

    static native long stop();

    /** Borrows a string's text as the statistics natives do, and gives it back. */
    static native int lendText(String s);

    /** Borrows two arrays' elements as the push exchange native does, and gives them back. */
    static native int lendArrays(byte[] a, byte[] b);
}
