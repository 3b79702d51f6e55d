package com.zandrel.bench;

import com.zandrel.plorix.api.JniStatistic;
import java.io.IOException;
import java.io.OutputStream;
import java.net.DatagramPacket;
import java.net.DatagramSocket;
import java.net.InetSocketAddress;
import java.net.Socket;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/**
 * The statistics cases: the store natives against the same stores on a
 * {@link ByteBufferRecord}, and reports through the native against pure
 * Java sockets sending the same packet to the same loopback peers.
 *
 * <p>{@code setStringKV} is also measured against the least any native
 * that takes a text pays: {@link NativeBaselines#copyString}.
 *
 * <p>Both records hold the same 10 items; the three stores overwrite one of
 * the last three in place (same size), so every call walks most of the
 * record and none makes it grow.
 */
final class StatBench implements AutoCloseable {
    static final int ITEMS = 10;
    static final int FILL_KEY = 1000;
    static final int INT_KEY = 500;
    static final int TEXT_KEY = 501;
    static final String TEXT = "http://media.example/v/0123456789"; // 32 characters, ASCII
    static final String SERVER = "127.0.0.1";
    static final int TIMEOUT_MS = 2000;

    private final ByteBufferRecord javaRecord = new ByteBufferRecord();
    private final Loopback.UdpReceiver udp = new Loopback.UdpReceiver();
    private final Loopback.TcpSink tcp = new Loopback.TcpSink();
    private final InetSocketAddress udpTo = new InetSocketAddress(Loopback.ADDRESS, udp.port());
    private final InetSocketAddress tcpTo = new InetSocketAddress(Loopback.ADDRESS, tcp.port());
    private final byte[] packet;
    private final Path dir = Files.createTempDirectory("sta_bench");
    /** A saved packet, which the save and re-send allocation cases write and read. */
    private final String saved = dir.resolve("report.pkt").toString();

    StatBench() throws IOException {
        fill();
        // The packet as the library sends it, taken from its saved file.
        check(JniStatistic.saveReportData(saved), JniStatistic.SAVE_OK, "saveReportData");
        packet = Files.readAllBytes(Path.of(saved));
    }

    /** The same 10 items in both records: fillers, an integer, a text and the start time stamp. */
    private void fill() {
        JniStatistic.clear();
        javaRecord.clear();
        byte[] one = {1};
        for (int i = 0; i < ITEMS - 3; i++) {
            check(JniStatistic.setIntKV(FILL_KEY + i, i), 0, "setIntKV");
            check(javaRecord.store(FILL_KEY + i, one, 1), 0, "store");
        }
        check(JniStatistic.setIntKV(INT_KEY, 1) | javaRecord.storeInt(INT_KEY, 1), 0, "int item");
        check(JniStatistic.setStringKV(TEXT_KEY, TEXT) | javaRecord.storeString(TEXT_KEY, TEXT), 0, "text item");
        check(JniStatistic.setStartTime() | javaRecord.storeTime(JniStatistic.KEY_START_TIME), 0, "time item");
    }

    static void check(int got, int want, String what) {
        if (got != want) throw new IllegalStateException(what + " returned " + got + ", not " + want);
    }

    private int javaUdp() throws IOException {
        try (DatagramSocket s = new DatagramSocket()) {
            s.send(new DatagramPacket(packet, packet.length, udpTo));
        }
        return 0;
    }

    private int javaTcp() throws IOException {
        try (Socket s = new Socket(tcpTo.getAddress(), tcpTo.getPort())) {
            OutputStream out = s.getOutputStream();
            out.write(packet);
        }
        return 0;
    }

    private static int reported(int result) {
        check(result, JniStatistic.REPORT_OK, "report");
        return result;
    }

    /** Each native against its ByteBuffer store; each report native against its pure Java socket. */
    List<BenchMain.Group> groups() {
        int v = 7;
        return List.of(
                new BenchMain.Group("jni/setIntKV",
                        new BenchMain.Case("jni/setIntKV", () -> JniStatistic.setIntKV(INT_KEY, v)),
                        new BenchMain.Case("bytebuffer/setIntKV", () -> javaRecord.storeInt(INT_KEY, v))),
                new BenchMain.Group("jni/setStringKV",
                        new BenchMain.Case("jni/setStringKV", () -> JniStatistic.setStringKV(TEXT_KEY, TEXT)),
                        new BenchMain.Case("bytebuffer/setStringKV", () -> javaRecord.storeString(TEXT_KEY, TEXT)),
                        new BenchMain.Case("floor/setStringKV", () -> NativeBaselines.copyString(TEXT))),
                new BenchMain.Group("jni/setStartTime",
                        new BenchMain.Case("jni/setStartTime", JniStatistic::setStartTime),
                        new BenchMain.Case("bytebuffer/setStartTime",
                                () -> javaRecord.storeTime(JniStatistic.KEY_START_TIME))),
                new BenchMain.Group("report/udp/java",
                        new BenchMain.Case("report/udp/jni",
                                () -> reported(JniStatistic.report(SERVER, udp.port(), true, TIMEOUT_MS))),
                        new BenchMain.Case("report/udp/java", this::javaUdp)),
                new BenchMain.Group("report/tcp/java",
                        new BenchMain.Case("report/tcp/jni",
                                () -> reported(JniStatistic.report(SERVER, tcp.port(), false, TIMEOUT_MS))),
                        new BenchMain.Case("report/tcp/java", this::javaTcp)),
                // The packet taken on the filling thread and sent by a worker
                // (copyPacket, then sendPacket) against report, which takes
                // it inside the native.
                new BenchMain.Group("report/udp/taken",
                        new BenchMain.Case("report/udp/taken", () -> reported(
                                JniStatistic.sendPacket(JniStatistic.copyPacket(), SERVER, udp.port(), true, TIMEOUT_MS))),
                        new BenchMain.Case("report/udp/record",
                                () -> reported(JniStatistic.report(SERVER, udp.port(), true, TIMEOUT_MS)))),
                new BenchMain.Group("report/tcp/taken",
                        new BenchMain.Case("report/tcp/taken", () -> reported(
                                JniStatistic.sendPacket(JniStatistic.copyPacket(), SERVER, tcp.port(), false, TIMEOUT_MS))),
                        new BenchMain.Case("report/tcp/record",
                                () -> reported(JniStatistic.report(SERVER, tcp.port(), false, TIMEOUT_MS)))));
    }

    /** The last array of a heap case. */
    private static volatile byte[] kept;

    /** Calls measured for their Java heap bytes, after as many that warm them. */
    private static final int HEAP_CALLS = 20_000;

    /** Java heap bytes per call of op on this thread, as the JVM counts them. */
    static double heapBytesPerCall(java.util.function.IntSupplier op) {
        com.sun.management.ThreadMXBean mx =
                (com.sun.management.ThreadMXBean) java.lang.management.ManagementFactory.getThreadMXBean();
        long id = Thread.currentThread().getId();
        int s = 0;
        for (int i = 0; i < HEAP_CALLS; i++) s += op.getAsInt();
        long before = mx.getThreadAllocatedBytes(id);
        for (int i = 0; i < HEAP_CALLS; i++) s += op.getAsInt();
        long bytes = mx.getThreadAllocatedBytes(id) - before;
        if (s == 42) System.err.println("sink");
        return (double) bytes / HEAP_CALLS;
    }

    /**
     * The Java heap that taking a packet costs, against one new array of the
     * packet's length made in Java: {"name", "per_call"} lines, as
     * PushBench's counts.
     */
    List<String> counts() {
        int len = packet.length;
        // Both arrays escape into a field, so that the compiler cannot leave
        // the Java one unmade.
        double taken = heapBytesPerCall(() -> (kept = JniStatistic.copyPacket()).length);
        double array = heapBytesPerCall(() -> (kept = new byte[len]).length);
        return List.of("{\"name\": \"heap/copyPacket\", \"per_call\": " + taken + "}",
                "{\"name\": \"heap/newArray\", \"per_call\": " + array + "}");
    }

    /** The natives that take no text or take one, whose allocations are counted. */
    List<BenchMain.Case> allocCases() {
        return List.of(
                new BenchMain.Case("allocs/noop", () -> AllocMeter.noop(3)),
                new BenchMain.Case("allocs/setIntKV", () -> JniStatistic.setIntKV(INT_KEY, 3)),
                new BenchMain.Case("allocs/setStringKV", () -> JniStatistic.setStringKV(TEXT_KEY, TEXT)),
                new BenchMain.Case("allocs/setStartTime", JniStatistic::setStartTime),
                new BenchMain.Case("allocs/report/udp", () -> JniStatistic.report(SERVER, udp.port(), true, TIMEOUT_MS)),
                new BenchMain.Case("allocs/report/tcp",
                        () -> JniStatistic.report(SERVER, tcp.port(), false, TIMEOUT_MS)),
                new BenchMain.Case("allocs/saveReportData", () -> JniStatistic.saveReportData(saved)),
                new BenchMain.Case("allocs/copyPacket", () -> JniStatistic.copyPacket().length),
                new BenchMain.Case("allocs/sendPacket",
                        () -> JniStatistic.sendPacket(packet, SERVER, udp.port(), true, TIMEOUT_MS)),
                new BenchMain.Case("allocs/reportUnSuccedData",
                        () -> JniStatistic.reportUnSuccedData(SERVER, udp.port(), true, TIMEOUT_MS, saved)));
    }

    @Override
    public void close() throws IOException {
        udp.close();
        tcp.close();
        try (var files = Files.list(dir)) {
            for (Path f : (Iterable<Path>) files::iterator) Files.delete(f);
        }
        Files.delete(dir);
    }
}
