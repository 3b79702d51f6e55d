package com.zandrel.plorix.api;

import java.io.BufferedReader;
import java.io.File;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;

/**
 * The process that ReportQueueProcessTest starts, in one of two modes.
 *
 * <pre>
 * ReportQueueChild churn DIR DEAD_PORT LIVE_PORT FIRST_ID
 * ReportQueueChild flush DIR LIVE_PORT
 * </pre>
 *
 * churn queues reports that cannot go out (to DEAD_PORT) and flushes the
 * queue (to LIVE_PORT), in turn, printing "saving ID" before and "saved ID"
 * after each report, "flushing" before and "flushed N" after each flush; it
 * ends by itself after LIMIT reports, should nobody kill it. flush prints
 * "ready", then flushes for each line on standard input, printing
 * "flushed N", until standard input ends.
 */
public final class ReportQueueChild {
    static final int LIMIT = 2000;
    static final int REPORTS_PER_FLUSH = 10;
    private static final int TIMEOUT_MS = 5000;
    private static final String HOST = "127.0.0.1";

    private ReportQueueChild() {}

    public static void main(String[] args) throws Exception {
        ReportQueue q = new ReportQueue(new File(args[1]), 100_000, 1L << 30);
        if (args[0].equals("flush")) {
            int livePort = Integer.parseInt(args[2]);
            BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
            System.out.println("ready");
            while (in.readLine() != null) System.out.println("flushed " + q.flush(HOST, livePort, false, TIMEOUT_MS));
            return;
        }
        int deadPort = Integer.parseInt(args[2]);
        int livePort = Integer.parseInt(args[3]);
        int first = Integer.parseInt(args[4]);
        System.out.println("started");
        for (int i = 0; i < LIMIT; i++) {
            System.out.println("saving " + (first + i));
            QueuedReports.fill(first + i);
            int r = q.report(HOST, deadPort, false, TIMEOUT_MS);
            if (r != JniStatistic.REPORT_ERR_CONNECT) {
                System.out.println("report " + (first + i) + " returned " + r);
                System.exit(1);
            }
            System.out.println("saved " + (first + i));
            if (i % REPORTS_PER_FLUSH == REPORTS_PER_FLUSH - 1) {
                System.out.println("flushing");
                System.out.println("flushed " + q.flush(HOST, livePort, false, TIMEOUT_MS));
            }
        }
    }
}
