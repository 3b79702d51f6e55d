package com.zandrel.bench;

import com.zandrel.plorix.api.JniStatistic;
import com.zandrel.plorix.api.ReportQueue;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Comparator;
import java.util.List;
import java.util.Locale;
import java.util.stream.Stream;

/**
 * The queue's cases, on the disk (/var/tmp, which Debian keeps on the disk):
 * a queue save against the library's own save of the same packet and
 * against a SQLite insert of it; a save into a full queue of 10,000
 * reports against one of 10; a flush against the re-sends it is made of.
 *
 * <p>Every save case starts with the same failed send (to 0.0.0.0, which
 * has no address: refused at once, with the report's log lines), so that
 * the pairs differ only in what keeps the packet.
 */
final class QueueBench implements AutoCloseable {
    static final String NO_SERVER = "0.0.0.0";
    static final int TIMEOUT_MS = 2000;
    /** Reports per flush in the flush cases; their times are per report. */
    static final int FLUSHED = 10;

    private final Path root = Files.createTempDirectory(Path.of("/var/tmp"), "sta-bench-queue");
    private final byte[] packet;
    private final ReportQueue growing;
    private final ReportQueue full10;
    private final ReportQueue full10000;
    private final ReportQueue flushed;
    private final File flushDir;
    private final File resendDir;
    private final String saved;
    private final Loopback.TcpSink tcp = new Loopback.TcpSink();
    /** The library's create-only save that the queue's is built on (package-private there). */
    private final Method saveNewPacket;
    private final File bareDir;
    private long nextBare = 1;

    /** The record as StatBench filled it gives the packet. */
    QueueBench() throws IOException {
        packet = JniStatistic.copyPacket();
        growing = queue("growing", Integer.MAX_VALUE, 10);
        full10 = queue("full10", 10, 10);
        full10000 = queue("full10000", 10_000, 10_000);
        flushDir = root.resolve("flush").toFile();
        flushed = new ReportQueue(flushDir, Integer.MAX_VALUE, Long.MAX_VALUE);
        resendDir = Files.createDirectory(root.resolve("resend")).toFile();
        saved = Files.createDirectory(root.resolve("save")).resolve("report.pkt").toString();
        bareDir = Files.createDirectory(root.resolve("bare")).toFile();
        try {
            saveNewPacket = JniStatistic.class.getDeclaredMethod("saveNewPacket", byte[].class, String.class, long[].class);
        } catch (NoSuchMethodException e) {
            throw new IOException(e);
        }
        saveNewPacket.setAccessible(true);
        if (!SqliteBaseline.open(Files.createDirectory(root.resolve("sqlite")).resolve("reports.db").toString())) {
            throw new IOException("cannot open the SQLite database");
        }
    }

    /** A queue in a directory of its own that holds n saved reports already (written as files: it reads them). */
    private ReportQueue queue(String name, int maxReports, int n) throws IOException {
        Path dir = Files.createDirectory(root.resolve(name));
        for (int i = 1; i <= n; i++) Files.write(dir.resolve(name(i)), packet);
        return new ReportQueue(dir.toFile(), maxReports, Long.MAX_VALUE);
    }

    private static String name(long number) {
        return String.format(Locale.ROOT, "%019d%s", number, ReportQueue.REPORT_SUFFIX);
    }

    private int failedSend() {
        int r = JniStatistic.sendPacket(packet, NO_SERVER, 9, true, TIMEOUT_MS);
        StatBench.check(r, JniStatistic.REPORT_ERR_RESOLVE, "the send to " + NO_SERVER);
        return r;
    }

    private int queued(ReportQueue q) {
        int r = q.report(packet, NO_SERVER, 9, true, TIMEOUT_MS);
        StatBench.check(r, JniStatistic.REPORT_ERR_RESOLVE, "the queue's report");
        return r;
    }

    /** The create-only save alone under the next number: the queue's save without its bookkeeping. */
    private int bareSave() throws Exception {
        String path = new File(bareDir, name(nextBare++)).getPath();
        int r = (Integer) saveNewPacket.invoke(null, packet, path, null);
        StatBench.check(r, JniStatistic.SAVE_OK, "saveNewPacket");
        return r;
    }

    /** Writes FLUSHED saved reports into dir as plain files, the numbers after first. */
    private void writeReports(File dir, long first) throws IOException {
        for (long n = first; n < first + FLUSHED; n++) {
            try (FileOutputStream out = new FileOutputStream(new File(dir, name(n)))) {
                out.write(packet);
            }
        }
    }

    private long nextFlushed = 1;
    private long nextResent = 1;

    /** FLUSHED reports written, then one flush that sends and deletes them all. */
    private int flushAll() throws IOException {
        writeReports(flushDir, nextFlushed);
        nextFlushed += FLUSHED;
        int sent = flushed.flush(StatBench.SERVER, tcp.port(), false, TIMEOUT_MS);
        StatBench.check(sent, FLUSHED, "flush");
        return sent;
    }

    /** The same reports written, each sent with reportUnSuccedData and deleted: what a flush is made of. */
    private int resendAll() throws IOException {
        writeReports(resendDir, nextResent);
        for (long n = nextResent; n < nextResent + FLUSHED; n++) {
            File f = new File(resendDir, name(n));
            StatBench.check(JniStatistic.reportUnSuccedData(StatBench.SERVER, tcp.port(), false, TIMEOUT_MS,
                    f.getPath()), JniStatistic.RESEND_OK, "reportUnSuccedData");
            if (!f.delete()) throw new IOException("cannot delete " + f);
        }
        nextResent += FLUSHED;
        return FLUSHED;
    }

    List<BenchMain.Group> groups() {
        return List.of(
                new BenchMain.Group("queue/save",
                        new BenchMain.Case("queue/save", () -> queued(growing)),
                        new BenchMain.Case("queue/saveReportData",
                                () -> failedSend() + JniStatistic.saveReportData(saved)),
                        new BenchMain.Case("queue/saveNewPacket", () -> failedSend() + bareSave()),
                        new BenchMain.Case("queue/sqlite", () -> failedSend() + SqliteBaseline.insert(packet))),
                new BenchMain.Group("queue/full",
                        new BenchMain.Case("queue/full/10000", () -> queued(full10000)),
                        new BenchMain.Case("queue/full/10", () -> queued(full10))),
                new BenchMain.Group("queue/flush",
                        new BenchMain.Case("queue/flush", this::flushAll),
                        new BenchMain.Case("queue/reportUnSuccedData", this::resendAll)));
    }

    @Override
    public void close() throws IOException {
        SqliteBaseline.close();
        tcp.close();
        try (Stream<Path> all = Files.walk(root)) {
            for (Path p : (Iterable<Path>) all.sorted(Comparator.reverseOrder())::iterator) Files.delete(p);
        }
    }
}
