package com.zandrel.plorix.api;

/**
 * The version of these classes and of the library {@code libsta_jni.so}
 * built with them, the same text in both: the library exports it as the C
 * function {@code sta_version()}, the tools print it with
 * {@code --version}, and the Gradle module publishes under it.
 */
public final class StaVersion {
    private StaVersion() {}

    /**
     * The version, {@code MAJOR.MINOR.PATCH}: the file {@code VERSION} at
     * the top of the repository, which the build checks this constant
     * against.
     */
    public static final String VERSION = "1.0.0";
}
