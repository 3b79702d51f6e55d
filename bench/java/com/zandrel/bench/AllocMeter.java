package com.zandrel.bench;

/**
 * Heap allocations made on the calling thread inside one native call,
 * counted by the allocation hook of libsta_allocmeter.so, which the bench
 * preloads into this JVM so that it is the process's malloc. Counting is on
 * only between {@link #start} and {@link #stop}; {@link #runtime} then
 * tells how many of them the JVM itself made (malloc called from
 * libjvm.so), lending the call its arguments.
 */
final class AllocMeter {
    private AllocMeter() {}

    /** Loads the hook's natives: the preloaded library itself, so no second copy is made. */
    static void load(String path) {
        System.load(path);
        if (!hookLive()) {
            throw new IllegalStateException(
                    "the allocation hook is not the process's malloc, or libjvm.so is not loaded: " + path);
        }
    }

    static native boolean hookLive();

    static native void start();

    static native long stop();

    static native long runtime();

    /** Returns v and does nothing else: the JVM's own allocations around a native call, if any. */
    static native int noop(int v);
}
