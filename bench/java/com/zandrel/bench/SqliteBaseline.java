package com.zandrel.bench;

/**
 * The outside anchor of the queue's save, in libsta_bench_sqlite.so (its
 * path in the system property {@value #PATH_PROPERTY}): a SQLite table in
 * WAL mode with {@code synchronous=FULL}, one transaction per report. Not
 * the library's code.
 */
final class SqliteBaseline {
    static final String PATH_PROPERTY = "sta.bench.sqlite";

    static {
        System.load(System.getProperty(PATH_PROPERTY));
    }

    private SqliteBaseline() {}

    /** Opens (or makes) the database at path, in WAL mode with synchronous=FULL. Whether that worked. */
    static native boolean open(String path);

    /** Stores the packet as one row in its own transaction: 0, or -1 when it was not stored. */
    static native int insert(byte[] packet);

    static native void close();
}
