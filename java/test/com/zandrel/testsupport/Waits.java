package com.zandrel.testsupport;

/**
 * The tests' time limits. Under an emulated JVM (qemu-arm) everything runs
 * several times slower; the test runner then passes the system property
 * {@code sta.wait.scale} and every limit grows by that factor. A limit is
 * the longest a wait may take, never a sleep, so a larger one costs nothing
 * while the test passes.
 */
public final class Waits {
    /** The factor from {@code sta.wait.scale}, 1 by default. */
    public static final int SCALE = Integer.getInteger("sta.wait.scale", 1);

    private Waits() {}

    /** A limit of {@code ms} milliseconds on the host, scaled. */
    public static int ms(int ms) {
        return ms * SCALE;
    }
}
