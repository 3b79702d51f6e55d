package com.zandrel.plorix.api;

import static com.zandrel.testsupport.LoopbackAddress.HOST;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertTrue;

import com.zandrel.testsupport.RefusingPort;
import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.Set;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import org.junit.Rule;
import org.junit.Test;
import org.junit.rules.TemporaryFolder;

/**
 * The queue across processes: one killed with SIGKILL at any moment of its
 * saves and flushes loses no saved report and sends at most one twice; two
 * saving and flushing one directory at once lose no report and send each
 * once.
 */
public class ReportQueueProcessTest {
    private static final int KILLS = 8;
    /** Saves or flushes the child makes before the one it is killed in: 0 to this. */
    private static final int MOST_SKIPPED = 3;
    /**
     * How long into a save (a failed connect, the write, its sync and the
     * rename: a few milliseconds) or a flush (from its first send on; about
     * 0.1 ms a send) the kill comes, at most.
     */
    private static final int MOST_MICROS_INTO_SAVE = 5000;
    private static final int MOST_MICROS_INTO_FLUSH = 1500;
    private static final int SENTINEL = -1;

    @Rule public TemporaryFolder tmp = new TemporaryFolder();

    private static void noteSaved(String line, Set<Integer> saved) {
        if (line.startsWith("saved ")) saved.add(Integer.parseInt(line.substring("saved ".length())));
    }

    /** Every packet a collector got, each checked byte for byte, counted by id. */
    private static void collect(PacketCollector rx, Map<Integer, Integer> received) throws Exception {
        // The collector reads one connection after the other, in the order
        // they came: once a last report has arrived, so has everything
        // sent before it.
        QueuedReports.fill(SENTINEL);
        assertEquals(JniStatistic.REPORT_OK, JniStatistic.report(HOST, rx.port(), false, 5000));
        for (List<byte[]> got = rx.take(1); ; got = rx.take(1)) {
            assertEquals("the last report arrived", 1, got.size());
            byte[] p = got.get(0);
            int id = QueuedReports.id(p);
            assertArrayEquals(QueuedReports.packet(id), p);
            if (id == SENTINEL) return;
            received.merge(id, 1, Integer::sum);
        }
    }

    @Test
    public void killedDuringSavesAndFlushesNothingIsLostAndAtMostOneDuplicatePerKill() throws Exception {
        File dir = tmp.newFolder("queue");
        // The kill points are drawn from this seed; -Dsta.seed=N replays a run.
        long seed = Long.getLong("sta.seed", System.nanoTime());
        System.out.println("ReportQueueProcessTest: seed " + seed + " (replay with -Dsta.seed=" + seed + ")");
        Random random = new Random(seed);
        Set<Integer> saved = new HashSet<>();
        Map<Integer, Integer> received = new HashMap<>();
        try (RefusingPort dead = new RefusingPort()) {
            for (int k = 0; k < KILLS; k++) {
                // A collector per child, so that what this child's flushes sent is known.
                try (PacketCollector rx = new PacketCollector();
                        ChildJvm child = new ChildJvm("churn", dir.getPath(), Integer.toString(dead.port()),
                                Integer.toString(rx.port()), Integer.toString((k + 1) * 100_000))) {
                    assertEquals("started", child.next());
                    // Killed in a save or in a flush, in turn, after 0 to
                    // MOST_SKIPPED of them.
                    boolean inFlush = k % 2 == 1;
                    String target = inFlush ? "flushing" : "saving ";
                    int skip = random.nextInt(MOST_SKIPPED + 1);
                    int flushed = 0;
                    for (String l = child.next(); ; l = child.next()) {
                        assertTrue("the child ended early: " + l, !l.equals(ChildJvm.END) && !l.startsWith("report "));
                        noteSaved(l, saved);
                        if (l.startsWith("flushed ")) flushed += Integer.parseInt(l.substring("flushed ".length()));
                        if (l.startsWith(target) && skip-- == 0) break;
                    }
                    if (inFlush) assertTrue("the flush began sending", rx.awaitTotal(flushed + 1));
                    // Then at a random moment of the save or the flush; nothing waits on it.
                    TimeUnit.MICROSECONDS.sleep(random.nextInt(inFlush ? MOST_MICROS_INTO_FLUSH : MOST_MICROS_INTO_SAVE));
                    child.process.destroyForcibly();
                    assertTrue("killed", child.process.waitFor(Loopback.WAIT_MS, TimeUnit.MILLISECONDS));
                    // What it printed up to its death counts as saved too.
                    for (String l = child.next(); !l.equals(ChildJvm.END); l = child.next()) noteSaved(l, saved);
                    collect(rx, received);
                }
            }
        }
        try (PacketCollector rx = new PacketCollector()) {
            ReportQueue q = new ReportQueue(dir, 100_000, 1L << 30);
            q.flush(HOST, rx.port(), false, 5000);
            assertEquals(0, q.pending());
            collect(rx, received);
        }
        // Left behind: the lock file alone; the last flush removed the
        // temporary file of a save that was killed.
        String[] left = dir.list();
        assertArrayEquals(Arrays.toString(left), new String[] {ReportQueue.LOCK_NAME}, left);

        for (int id : saved) assertTrue("saved report " + id + " arrived", received.containsKey(id));
        int duplicates = 0;
        for (int n : received.values()) duplicates += n - 1;
        assertTrue(duplicates + " duplicates after " + KILLS + " kills", duplicates <= KILLS);
        assertTrue("reports were saved", saved.size() >= KILLS);
    }

    @Test
    public void twoProcessesSavingAndFlushingOneDirectoryAtOnceLoseAndRepeatNothing() throws Exception {
        // Both children are released together, each by a line on its
        // standard input written one right after the other, into many saves
        // or many sends each: without the lock between them two saves take
        // one number (one report replaces the other), two flushes send one
        // file, again and again in every round.
        final int rounds = 5;
        final int perChild = 100;
        File dir = tmp.newFolder("queue");
        Map<Integer, Integer> received = new HashMap<>();
        try (RefusingPort dead = new RefusingPort();
                PacketCollector rx = new PacketCollector();
                ChildJvm a = new ChildJvm("serve", dir.getPath(), Integer.toString(dead.port()),
                        Integer.toString(rx.port()));
                ChildJvm b = new ChildJvm("serve", dir.getPath(), Integer.toString(dead.port()),
                        Integer.toString(rx.port()))) {
            ChildJvm[] both = {a, b};
            for (ChildJvm c : both) assertEquals("ready", c.next());
            for (int round = 0; round < rounds; round++) {
                for (int i = 0; i < both.length; i++) {
                    both[i].send("save " + ((round * both.length + i) * perChild + 1) + " " + perChild);
                }
                for (ChildJvm c : both) assertEquals("saved " + perChild, c.next());
                ReportQueue q = new ReportQueue(dir, 100_000, 1L << 30);
                assertEquals("round " + round + ": saved", both.length * perChild, q.pending());

                for (ChildJvm c : both) c.send("flush");
                int sent = 0;
                for (ChildJvm c : both) {
                    String l = c.next();
                    assertTrue(l, l.startsWith("flushed "));
                    sent += Integer.parseInt(l.substring("flushed ".length()));
                }
                assertEquals("round " + round + ": sent", both.length * perChild, sent);
            }
            collect(rx, received);
        }
        int total = rounds * 2 * perChild;
        assertEquals(total, received.size());
        for (int id = 1; id <= total; id++) assertEquals("report " + id, Integer.valueOf(1), received.get(id));
        assertEquals(0, new ReportQueue(dir, 100_000, 1L << 30).pending());
    }

    /**
     * Processes with threads on one directory under a tight bound, saving
     * and flushing at once: every report is sent once, or on the disk, or
     * counted dropped by exactly one process; none is two of these.
     */
    @Test
    public void underTightBoundsEveryReportIsSentOnDiskOrCountedDroppedExactlyOnce() throws Exception {
        long dropped = torture(tmp.newFolder("queue"), 5);
        assertTrue("the bound dropped reports", dropped > 0);
    }

    /**
     * The same without the lock file (.lock is a directory), with room for
     * every report: saves that find numbers taken go on to free ones, and
     * none is dropped.
     */
    @Test
    public void withoutTheLockFileParallelSavesDropNothingWhileThereIsRoom() throws Exception {
        File dir = tmp.newFolder("queue");
        Files.createDirectory(dir.toPath().resolve(ReportQueue.LOCK_NAME));
        assertEquals(0, torture(dir, 100_000));
    }

    /**
     * Runs 4 processes of 3 threads, 150 reports a thread, on dir with that
     * bound; checks that each report was sent once, or is on the disk, or
     * was counted dropped, and no two of these; returns how many were
     * dropped.
     */
    private static long torture(File dir, int maxReports) throws Exception {
        final int processes = 4;
        final int threads = 3;
        final int perThread = 150;
        final int perProcess = threads * perThread;
        Map<Integer, Integer> received = new HashMap<>();
        long dropped = 0;
        try (RefusingPort dead = new RefusingPort(); PacketCollector rx = new PacketCollector()) {
            List<ChildJvm> children = new ArrayList<>();
            try {
                for (int p = 0; p < processes; p++) {
                    children.add(new ChildJvm("torture", dir.getPath(), Integer.toString(dead.port()),
                            Integer.toString(rx.port()), Integer.toString(p * perProcess + 1),
                            Integer.toString(perThread), Integer.toString(threads), Integer.toString(maxReports)));
                }
                for (ChildJvm c : children) {
                    String l = c.next();
                    assertTrue(l, l.startsWith("dropped "));
                    dropped += Long.parseLong(l.substring("dropped ".length()));
                    assertEquals(ChildJvm.END, c.next());
                }
            } finally {
                for (ChildJvm c : children) c.close();
            }
            collect(rx, received);
        }
        for (Map.Entry<Integer, Integer> r : received.entrySet()) {
            assertEquals("report " + r.getKey() + " arrived", Integer.valueOf(1), r.getValue());
        }
        Set<Integer> onDisk = new HashSet<>();
        for (File f : dir.listFiles()) {
            if (!f.getName().endsWith(ReportQueue.REPORT_SUFFIX)) continue;
            int id = QueuedReports.id(Files.readAllBytes(f.toPath()));
            assertTrue("report " + id + " on disk and sent", !received.containsKey(id) && onDisk.add(id));
        }
        assertEquals("sent " + received.size() + ", on disk " + onDisk.size() + ", dropped " + dropped,
                processes * perProcess, received.size() + onDisk.size() + dropped);
        return dropped;
    }
}
