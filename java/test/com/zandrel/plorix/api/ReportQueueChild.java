package com.zandrel.plorix.api;

import static com.zandrel.testsupport.LoopbackAddress.HOST;

import java.io.BufferedReader;
import java.io.File;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;

/**
 * The process that ReportQueueProcessTest starts, in one of two modes.
 *
 * <pre>
 * ReportQueueChild churn DIR DEAD_PORT LIVE_PORT FIRST_ID
 * ReportQueueChild serve DIR DEAD_PORT LIVE_PORT [MAX_REPORTS [MAX_BYTES]]
 * ReportQueueChild two-paths DIR_A DIR_B DEAD_PORT LIVE_PORT COUNT
 * ReportQueueChild torture DIR DEAD_PORT LIVE_PORT FIRST_ID COUNT THREADS MAX_REPORTS
 * </pre>
 *
 * churn queues reports that cannot go out (to DEAD_PORT) and flushes the
 * queue (to LIVE_PORT), in turn, printing "saving ID" before and "saved ID"
 * after each report, "flushing" before and "flushed N" after each flush; it
 * ends by itself after LIMIT reports, should nobody kill it. serve prints
 * "ready", then for each line on standard input until it ends: "save FIRST
 * N" queues the reports FIRST to FIRST + N - 1 and prints "saved N";
 * "flush" flushes and prints "flushed N"; "counts" prints "pending P
 * dropped D". two-paths takes one directory by
 * two paths, a queue on each, and two threads, one per queue, each queueing
 * COUNT reports (the first thread's ids 1 to COUNT, the second's after
 * them) with a flush after every tenth; it prints "done" at the end, or
 * "threw" and what a call threw. torture runs THREADS threads on one
 * queue bounded to MAX_REPORTS, each queueing COUNT reports (ids from
 * FIRST_ID on, thread after thread) with a flush after every tenth, and
 * prints "dropped D" at the end.
 */
public final class ReportQueueChild {
    static final int LIMIT = 2000;
    static final int REPORTS_PER_FLUSH = 10;
    private static final int TIMEOUT_MS = 5000;

    /** The process has one record: filled and reported under this lock. */
    private static final Object RECORD = new Object();

    private ReportQueueChild() {}

    public static void main(String[] args) throws Exception {
        if (args[0].equals("two-paths")) {
            twoPaths(new File(args[1]), new File(args[2]), Integer.parseInt(args[3]), Integer.parseInt(args[4]),
                    Integer.parseInt(args[5]));
            return;
        }
        if (args[0].equals("torture")) {
            torture(new File(args[1]), Integer.parseInt(args[2]), Integer.parseInt(args[3]), Integer.parseInt(args[4]),
                    Integer.parseInt(args[5]), Integer.parseInt(args[6]), Integer.parseInt(args[7]));
            return;
        }
        int maxReports = args.length > 4 ? Integer.parseInt(args[4]) : 100_000;
        long maxBytes = args.length > 5 ? Long.parseLong(args[5]) : 1L << 30;
        ReportQueue q = new ReportQueue(new File(args[1]), maxReports, maxBytes);
        int deadPort = Integer.parseInt(args[2]);
        int livePort = Integer.parseInt(args[3]);
        if (args[0].equals("serve")) {
            BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
            System.out.println("ready");
            for (String l; (l = in.readLine()) != null; ) {
                String[] w = l.split(" ");
                if (w[0].equals("flush")) {
                    System.out.println("flushed " + q.flush(HOST, livePort, false, TIMEOUT_MS));
                    continue;
                }
                if (w[0].equals("counts")) {
                    System.out.println("pending " + q.pending() + " dropped " + q.dropped());
                    continue;
                }
                int first = Integer.parseInt(w[1]);
                int n = Integer.parseInt(w[2]);
                for (int id = first; id < first + n; id++) reportUnreachable(q, id, deadPort);
                System.out.println("saved " + n);
            }
            return;
        }
        int first = Integer.parseInt(args[4]);
        System.out.println("started");
        for (int i = 0; i < LIMIT; i++) {
            System.out.println("saving " + (first + i));
            reportUnreachable(q, first + i, deadPort);
            System.out.println("saved " + (first + i));
            if (i % REPORTS_PER_FLUSH == REPORTS_PER_FLUSH - 1) {
                System.out.println("flushing");
                System.out.println("flushed " + q.flush(HOST, livePort, false, TIMEOUT_MS));
            }
        }
    }

    /** Queues the report of this id, which must fail; ends the process when it does not. */
    private static void reportUnreachable(ReportQueue q, int id, int deadPort) {
        int r;
        synchronized (RECORD) {
            QueuedReports.fill(id);
            r = q.report(HOST, deadPort, false, TIMEOUT_MS);
        }
        if (r != JniStatistic.REPORT_ERR_CONNECT) {
            System.out.println("report " + id + " returned " + r);
            System.exit(1);
        }
    }

    private static void torture(File dir, int deadPort, int livePort, int first, int count, int threads,
            int maxReports) throws Exception {
        ReportQueue q = new ReportQueue(dir, maxReports, 1L << 30);
        Thread[] all = new Thread[threads];
        for (int t = 0; t < threads; t++) {
            final int base = first + t * count;
            all[t] = new Thread(() -> {
                for (int k = 0; k < count; k++) {
                    int r = q.report(QueuedReports.packet(base + k), HOST, deadPort, false, TIMEOUT_MS);
                    if (r != JniStatistic.REPORT_ERR_CONNECT) System.out.println("report " + (base + k) + " returned " + r);
                    if (k % REPORTS_PER_FLUSH == REPORTS_PER_FLUSH - 1) q.flush(HOST, livePort, false, TIMEOUT_MS);
                }
            });
            all[t].start();
        }
        for (Thread t : all) t.join();
        System.out.println("dropped " + q.dropped());
    }

    private static void twoPaths(File a, File b, int deadPort, int livePort, int count) throws Exception {
        ReportQueue[] queues = {new ReportQueue(a, 100_000, 1L << 30), new ReportQueue(b, 100_000, 1L << 30)};
        Throwable[] thrown = new Throwable[queues.length];
        Thread[] threads = new Thread[queues.length];
        for (int t = 0; t < threads.length; t++) {
            final int i = t;
            threads[t] = new Thread(() -> {
                try {
                    for (int k = 1; k <= count; k++) {
                        reportUnreachable(queues[i], i * count + k, deadPort);
                        if (k % REPORTS_PER_FLUSH == 0) queues[i].flush(HOST, livePort, false, TIMEOUT_MS);
                    }
                } catch (Throwable e) {
                    thrown[i] = e;
                }
            });
            threads[t].start();
        }
        for (Thread t : threads) t.join();
        for (Throwable e : thrown) {
            if (e != null) {
                System.out.println("threw " + e);
                return;
            }
        }
        System.out.println("done");
    }
}
