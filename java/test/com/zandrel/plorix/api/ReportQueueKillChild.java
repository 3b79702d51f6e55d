package com.zandrel.plorix.api;

import java.io.File;

/**
 * The program ReportQueueKillTest kills: it queues reports that cannot go
 * out and flushes the queue to a collector, in turn. It prints "saving ID"
 * before and "saved ID" after each report, "flushing" before and
 * "flushed N" after each flush.
 *
 * <pre>
 * ReportQueueKillChild DIR DEAD_PORT LIVE_PORT FIRST_ID
 * </pre>
 *
 * It ends by itself after LIMIT reports, should nobody kill it.
 */
public final class ReportQueueKillChild {
    static final int LIMIT = 2000;
    static final int REPORTS_PER_FLUSH = 10;
    private static final int TIMEOUT_MS = 5000;

    private ReportQueueKillChild() {}

    public static void main(String[] args) throws Exception {
        ReportQueue q = new ReportQueue(new File(args[0]), 100_000, 1L << 30);
        int deadPort = Integer.parseInt(args[1]);
        int livePort = Integer.parseInt(args[2]);
        int first = Integer.parseInt(args[3]);
        System.out.println("started");
        for (int i = 0; i < LIMIT; i++) {
            System.out.println("saving " + (first + i));
            QueuedReports.fill(first + i);
            int r = q.report("127.0.0.1", deadPort, false, TIMEOUT_MS);
            if (r != JniStatistic.REPORT_ERR_CONNECT) {
                System.out.println("report " + (first + i) + " returned " + r);
                System.exit(1);
            }
            System.out.println("saved " + (first + i));
            if (i % REPORTS_PER_FLUSH == REPORTS_PER_FLUSH - 1) {
                System.out.println("flushing");
                System.out.println("flushed " + q.flush("127.0.0.1", livePort, false, TIMEOUT_MS));
            }
        }
    }
}
