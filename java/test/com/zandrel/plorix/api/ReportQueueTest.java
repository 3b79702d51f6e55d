package com.zandrel.plorix.api;

import static com.zandrel.plorix.api.QueuedReports.fill;
import static com.zandrel.plorix.api.QueuedReports.packet;
import static com.zandrel.testsupport.LoopbackAddress.HOST;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import java.io.File;
import java.net.DatagramSocket;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import org.junit.Test;

/**
 * The offline queue against loopback receivers: what is queued while
 * nothing listens, what a flush sends and in which order, the bounds, the
 * files that are set aside, and many threads at once.
 */
public class ReportQueueTest extends QueueFixture {
    private static final int PACKET_SIZE = 30;

    /** Reports ids first..last while nothing listens; each must fail and be queued. */
    private void reportUnreachable(ReportQueue q, int first, int last) {
        QueuedReports.reportUnreachable(q, closedPort, first, last);
    }

    @Test
    public void reportsQueuedWhileNothingListensAreFlushedInOrderByteForByte() throws Exception {
        ReportQueue q = new ReportQueue(dir, 100, 1 << 20);
        reportUnreachable(q, 1, 4);
        assertEquals(4, q.pending());
        assertArrayEquals(packet(3), Files.readAllBytes(numbered(3)));  // a saved file is exactly the packet

        // Still unreachable: nothing goes, nothing is lost.
        assertEquals(0, q.flush(HOST, closedPort, false, TIMEOUT_MS));
        assertEquals(4, q.pending());

        try (PacketCollector rx = new PacketCollector()) {
            // A report that goes out is not queued.
            fill(50);
            assertEquals(JniStatistic.REPORT_OK, q.report(HOST, rx.port(), false, TIMEOUT_MS));
            assertPackets(rx.take(1), 50);
            assertEquals(4, q.pending());

            // Another queue on the directory (a later run of the app) numbers after what is there.
            ReportQueue later = new ReportQueue(dir, 100, 1 << 20);
            reportUnreachable(later, 5, 5);
            assertTrue(Files.exists(numbered(5)));

            assertEquals(5, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
            assertPackets(rx.take(5), 1, 2, 3, 4, 5);
            assertEquals(0, q.pending());
            assertEquals(0, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
            assertEquals(0, q.dropped());
        }
    }

    /**
     * What is queued is the packet whose send failed: the bytes handed to
     * report, or the record as it was when report was called, never what
     * the record holds by the time the save is made.
     */
    @Test
    public void aFailedSendQueuesTheBytesItSent() throws Exception {
        ReportQueue q = new ReportQueue(dir, 100, 1 << 20);
        fill(1);
        byte[] taken = JniStatistic.copyPacket();
        fill(2);  // the next session, before the worker sends the first
        assertEquals(JniStatistic.REPORT_ERR_CONNECT, q.report(taken, HOST, closedPort, false, TIMEOUT_MS));
        assertEquals(JniStatistic.REPORT_ERR_CONNECT, q.report(HOST, closedPort, false, TIMEOUT_MS));
        assertArrayEquals(packet(1), Files.readAllBytes(numbered(1)));
        assertArrayEquals(packet(2), Files.readAllBytes(numbered(2)));
        assertArrayEquals(packet(2), JniStatistic.copyPacket());  // the record is as it was

        // Refused packets cannot be sent later either: counted, not queued.
        assertEquals(JniStatistic.ERR_PARAM, q.report((byte[]) null, HOST, closedPort, false, TIMEOUT_MS));
        assertEquals(JniStatistic.ERR_PARAM, q.report(new byte[0], HOST, closedPort, false, TIMEOUT_MS));
        assertEquals(2, q.pending());
        assertEquals(2, q.dropped());
    }

    @Test
    public void reportsAreNumberedAlsoWhereTheDefaultLocaleWritesOtherDigits() throws Exception {
        Locale before = Locale.getDefault();
        Locale.setDefault(Locale.forLanguageTag("ar-EG"));  // formats numbers in Arabic-Indic digits
        try (PacketCollector rx = new PacketCollector()) {
            ReportQueue q = new ReportQueue(dir, 100, 1 << 20);
            reportUnreachable(q, 1, 2);
            assertEquals(2, q.pending());
            assertEquals(2, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
            assertPackets(rx.take(2), 1, 2);
        } finally {
            Locale.setDefault(before);
        }
    }

    @Test
    public void overABoundTheOldestReportsAreDropped() throws Exception {
        // maxReports, maxBytes, the ids that stay of 1..5
        Object[][] cases = {
            {3, 1L << 20, new int[] {3, 4, 5}},
            {100, 2L * PACKET_SIZE + PACKET_SIZE / 2, new int[] {4, 5}},
            {100, 2L * PACKET_SIZE, new int[] {4, 5}},             // exactly maxBytes is within the bound
            {1, 1L << 20, new int[] {5}},
            {100, PACKET_SIZE - 1L, new int[] {}},  // a report larger than the bound drops itself
        };
        try (PacketCollector rx = new PacketCollector()) {
            for (Object[] c : cases) {
                String name = Arrays.deepToString(c);
                File d = tmp.newFolder();
                ReportQueue q = new ReportQueue(d, (Integer) c[0], (Long) c[1]);
                int[] kept = (int[]) c[2];
                for (int id = 1; id <= 5; id++) {
                    fill(id);
                    assertEquals(name, JniStatistic.REPORT_ERR_CONNECT, q.report(HOST, closedPort, false, TIMEOUT_MS));
                }
                assertEquals(name, kept.length, q.pending());
                assertEquals(name, 5 - kept.length, q.dropped());
                assertEquals(name, kept.length, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
                assertPackets(rx.take(kept.length), kept);
            }
        }
    }

    @Test
    public void aReportThatCannotBeSavedIsCountedAsDropped() throws Exception {
        ReportQueue q = new ReportQueue(dir, 100, 1 << 20);
        Files.delete(dir.toPath());
        fill(1);
        assertEquals(JniStatistic.REPORT_ERR_CONNECT, q.report(HOST, closedPort, false, TIMEOUT_MS));
        assertEquals(1, q.dropped());
        assertEquals(-1, q.pending());  // no directory to count in
    }

    @Test
    public void aPacketOfTheLargestSizeIsFlushedWhole() throws Exception {
        ReportQueue q = new ReportQueue(dir, 100, 1 << 20);
        byte[] largest = new byte[4117];                          // what a full record's packet takes
        System.arraycopy(packet(7), 0, largest, 0, 14);
        largest[2] = 0x10;                                        // nLen 4117, big-endian
        largest[3] = 0x15;
        for (int i = 14; i < largest.length; i++) largest[i] = (byte) i;
        Files.write(numbered(1), largest);
        // TCP refuses it, as a report of it: passed over, kept for UDP.
        try (PacketCollector rx = new PacketCollector()) {
            assertEquals(0, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
            assertEquals(1, q.pending());
        }
        try (DatagramSocket rx = Loopback.udpReceiver()) {
            assertEquals(1, q.flush(HOST, rx.getLocalPort(), true, TIMEOUT_MS));
            assertArrayEquals(largest, Loopback.receive(rx));
        }
        assertEquals(0, q.pending());
        assertEquals(0, q.setAside());
    }

    @Test
    public void filesThatAreNoSavedPacketAreSetAsideNeverSent() throws Exception {
        ReportQueue q = new ReportQueue(dir, 100, 1 << 20);
        reportUnreachable(q, 1, 1);
        byte[] good = packet(7);
        Map<Long, byte[]> bad = new HashMap<>();
        byte[] magic = good.clone();
        magic[7] = 0x31;
        bad.put(2L, magic);
        byte[] version = good.clone();
        version[13] = 3;
        bad.put(3L, version);
        bad.put(4L, Arrays.copyOf(good, good.length - 1));       // nLen 30 in a 29-byte file
        bad.put(5L, Arrays.copyOf(good, 10));                     // shorter than a header
        byte[] tooLong = new byte[4118];                          // longer than any packet, nLen says so
        System.arraycopy(good, 0, tooLong, 0, good.length);
        tooLong[2] = 0x10;
        tooLong[3] = 0x16;
        bad.put(6L, tooLong);
        for (Map.Entry<Long, byte[]> e : bad.entrySet()) Files.write(numbered(e.getKey()), e.getValue());
        Files.createDirectory(numbered(8));                       // no regular file
        Files.write(numbered(9), good);
        // Files of other names are none of the queue's: never read or moved.
        Path notes = dir.toPath().resolve("notes.txt");
        Files.write(notes, good);
        // Symbolic links are no saved report either, also one to a whole packet.
        Path[] links = {numbered(10), numbered(11)};
        Files.createSymbolicLink(links[0], notes);
        Files.createSymbolicLink(links[1], dir.toPath().resolve("nowhere"));
        Path staging = dir.toPath().resolve(".staging");          // the working file of earlier versions
        Files.write(staging, good);

        try (PacketCollector rx = new PacketCollector()) {
            assertEquals(2, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
            assertPackets(rx.take(2), 1, 7);
            assertEquals(8, q.setAside());
            for (Map.Entry<Long, byte[]> e : bad.entrySet()) {
                Path aside = dir.toPath().resolve(ReportQueue.name(e.getKey()) + ReportQueue.SET_ASIDE_SUFFIX);
                assertArrayEquals(aside.toString(), e.getValue(), Files.readAllBytes(aside));
                assertFalse(Files.exists(numbered(e.getKey())));
            }
            assertTrue(Files.isDirectory(dir.toPath().resolve(ReportQueue.name(8) + ReportQueue.SET_ASIDE_SUFFIX)));
            for (Path link : links) {
                Path aside = link.resolveSibling(link.getFileName() + ReportQueue.SET_ASIDE_SUFFIX);
                assertTrue(aside.toString(), Files.isSymbolicLink(aside));
            }
            assertTrue(Files.exists(notes));
            assertTrue(Files.exists(staging));
            assertEquals(0, q.pending());

            // Set aside once, they are not tried again; new reports number after them.
            reportUnreachable(q, 10, 10);
            assertTrue(Files.exists(numbered(12)));
            assertEquals(1, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
            assertPackets(rx.take(1), 10);
            assertEquals(8, q.setAside());
            assertEquals(0, q.dropped());
        }
    }

    @Test
    public void numberedNamesPastTheLastNumberNeitherThrowNorLoseAReport() throws Exception {
        String beyondLong = "9999999999999999999" + ReportQueue.REPORT_SUFFIX;
        String longMax = Long.MAX_VALUE + ReportQueue.REPORT_SUFFIX;
        // the file placed, then: set aside, sent (ids), dropped of the one report made
        Object[][] cases = {
            {beyondLong, 1L, new int[] {1}, 0L},
            {longMax, 1L, new int[] {1}, 0L},
            {ReportQueue.name(ReportQueue.LAST_NUMBER), 0L, new int[] {7}, 1L},  // no number after it
        };
        try (PacketCollector rx = new PacketCollector()) {
            for (Object[] c : cases) {
                String name = Arrays.deepToString(c);
                File d = tmp.newFolder();
                Files.write(d.toPath().resolve((String) c[0]), packet(7));
                ReportQueue q = new ReportQueue(d, 100, 1 << 20);
                assertEquals(name, (Long) c[1] == 0 ? 1 : 0, q.pending());
                fill(1);
                assertEquals(name, JniStatistic.REPORT_ERR_CONNECT, q.report(HOST, closedPort, false, TIMEOUT_MS));
                assertEquals(name, c[3], q.dropped());
                int[] sent = (int[]) c[2];
                assertEquals(name, sent.length, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
                assertPackets(rx.take(sent.length), sent);
                assertEquals(name, c[1], q.setAside());
                assertEquals(name, 0, q.pending());
                // Only the queue's own names and the set-aside one are there.
                for (String n : d.list()) {
                    assertTrue(name + ": " + n, n.equals(ReportQueue.LOCK_NAME) || n.endsWith(ReportQueue.SET_ASIDE_SUFFIX));
                }
            }
        }
    }

    @Test
    public void aFileThatCannotBeSetAsideStopsNeitherTheBoundsNorAFlush() throws Exception {
        ReportQueue q = new ReportQueue(dir, 3, 1 << 20);
        Files.write(numbered(1), new byte[] {1, 2, 3});                       // no packet
        Path taken = dir.toPath().resolve(ReportQueue.name(1) + ReportQueue.SET_ASIDE_SUFFIX);
        Files.createDirectory(taken);                                        // its .bad name is a
        Files.write(taken.resolve("inside"), new byte[] {1});                // directory that is not empty
        reportUnreachable(q, 1, 10);
        assertEquals(4, q.pending());                                        // the 3 newest and the stuck file
        assertEquals(7, q.dropped());
        try (PacketCollector rx = new PacketCollector()) {
            assertEquals(3, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
            assertPackets(rx.take(3), 8, 9, 10);
        }
        assertEquals(0, q.setAside());
        assertTrue(Files.exists(numbered(1)));
        // Once its .bad name is free, the queue tries again after it has
        // read the directory again (another process saved meanwhile).
        Files.delete(taken.resolve("inside"));
        Files.delete(taken);
        try (ChildJvm other = new ChildJvm("serve", dir.getPath(), Integer.toString(closedPort),
                Integer.toString(closedPort))) {
            assertEquals("ready", other.next());
            other.send("save 11 3");
            assertEquals("saved 3", other.next());
        }
        reportUnreachable(q, 14, 14);  // over the bound: the unchecked files are checked
        assertEquals(1, q.setAside());
        assertFalse(Files.exists(numbered(1)));
    }

    @Test
    public void theTemporaryFileOfAKilledSaveIsRemovedByTheNextSave() throws Exception {
        ReportQueue q = new ReportQueue(dir, 100, 1 << 20);
        // Killed saving number 5; the numbers have gone down since (a flush
        // sent the reports), so the next save, to number 1, is no save to
        // that name, which would remove it too.
        Path killed = dir.toPath().resolve("." + ReportQueue.name(5) + ".sta-tmp-abc012");
        Path other = dir.toPath().resolve(".notes.sta-tmp-abc012");  // no save of the queue's
        Files.write(killed, packet(7));
        Files.write(other, packet(7));
        reportUnreachable(q, 1, 1);
        assertFalse(Files.exists(killed));
        assertTrue(Files.exists(other));
        assertEquals(1, q.pending());
    }

    @Test
    public void concurrentReportsAndFlushesDeliverEveryReportExactlyOnce() throws Exception {
        final int reporters = 4;
        final int perReporter = 25;
        final int flushers = 3;
        // Two queues on one directory, as two parts of an app might have.
        ReportQueue[] queues = {new ReportQueue(dir, 1000, 1 << 20), new ReportQueue(dir, 1000, 1 << 20)};
        Object record = new Object();  // the process has one record: fill and report it under a lock
        AtomicBoolean reporting = new AtomicBoolean(true);
        ExecutorService pool = Executors.newFixedThreadPool(reporters + flushers);
        try (PacketCollector rx = new PacketCollector()) {
            List<Future<?>> reports = new ArrayList<>();
            for (int r = 0; r < reporters; r++) {
                final int base = r * perReporter;
                reports.add(pool.submit(() -> {
                    for (int i = 1; i <= perReporter; i++) {
                        synchronized (record) {
                            fill(base + i);
                            assertEquals(JniStatistic.REPORT_ERR_CONNECT,
                                    queues[i % 2].report(HOST, closedPort, false, TIMEOUT_MS));
                        }
                    }
                    return null;
                }));
            }
            List<Future<Integer>> flushing = new ArrayList<>();
            for (int f = 0; f < flushers; f++) {
                final ReportQueue q = queues[f % 2];
                flushing.add(pool.submit(() -> {
                    int sent = 0;
                    while (reporting.get()) sent += q.flush(HOST, rx.port(), false, TIMEOUT_MS);
                    return sent;
                }));
            }
            for (Future<?> f : reports) f.get(60, TimeUnit.SECONDS);
            reporting.set(false);
            int sent = 0;
            for (Future<Integer> f : flushing) sent += f.get(60, TimeUnit.SECONDS);
            sent += queues[0].flush(HOST, rx.port(), false, TIMEOUT_MS);

            int total = reporters * perReporter;
            assertEquals(total, sent);
            List<byte[]> got = rx.take(total);
            assertEquals(total, got.size());
            int[] seen = new int[total + 1];
            for (byte[] p : got) {
                int id = QueuedReports.id(p);
                assertArrayEquals(packet(id), p);
                seen[id]++;
            }
            for (int id = 1; id <= total; id++) assertEquals("report " + id, 1, seen[id]);
            assertTrue(rx.drain().isEmpty());
            assertEquals(0, queues[0].pending());
        } finally {
            pool.shutdownNow();
            pool.awaitTermination(10, TimeUnit.SECONDS);
        }
    }
}
