package com.zandrel.plorix.api;

import static com.zandrel.plorix.api.QueuedReports.awaitLogged;
import static com.zandrel.plorix.api.QueuedReports.packet;
import static com.zandrel.plorix.api.QueuedReports.reportUnreachable;
import static com.zandrel.testsupport.LoopbackAddress.HOST;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;

import com.zandrel.testsupport.NativeLog;
import java.io.File;
import java.nio.file.Files;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.Test;

/**
 * Queues of other processes on the same directory, each with what it knows
 * of it in its memory: what one deletes, numbers and trusts while another
 * sends, bounds or empties the directory.
 */
public class ReportQueueSharedDirectoryTest extends QueueFixture {

    /** A child queue on the directory ("serve"), bounded as given, whose flushes cannot send. */
    private ChildJvm child(int maxReports, long maxBytes) throws Exception {
        ChildJvm c = new ChildJvm("serve", dir.getPath(), Integer.toString(closedPort), Integer.toString(closedPort),
                Integer.toString(maxReports), Long.toString(maxBytes));
        assertEquals("ready", c.next());
        return c;
    }

    /**
     * While a flush sends report 1, another process's bounds (below one
     * report) want every report gone and a third process saves: the report
     * being sent is left to its flush, which deletes that file and no later
     * one; the new report keeps a number of its own, and each report is
     * sent, on the disk or counted dropped, once.
     */
    @Test(timeout = 120_000)
    public void aFlushDeletesOnlyTheReportItSentAndEachIsCountedOnce() throws Exception {
        ReportQueue f = new ReportQueue(dir, 100, 1 << 20);
        reportUnreachable(f, closedPort, 1, 2);
        AtomicInteger flushed = new AtomicInteger(-1);
        try (StalledPort stalled = new StalledPort()) {
            long mark = NativeLog.mark();
            Thread flusher = new Thread(() -> flushed.set(f.flush(HOST, stalled.port(), false, 6 * Loopback.WAIT_MS)));
            flusher.start();
            awaitLogged(mark, "Send data,size=30\n");  // report 1 is being sent
            try (ChildJvm p = child(100, 1)) {
                p.send("save 10 1");
                assertEquals("saved 1", p.next());
                p.send("counts");
                assertEquals("pending 1 dropped 2", p.next());  // 2 and 10; 1 is its flush's
            }
            try (ChildJvm q = child(100, 1 << 20)) {
                q.send("save 3 1");
                assertEquals("saved 1", q.next());
            }
            assertArrayEquals(packet(1), stalled.admitAndRead());
            flusher.join(6 * Loopback.WAIT_MS);
        }
        assertEquals(1, flushed.get());
        assertEquals(0, f.dropped());
        assertEquals(1, f.pending());
        assertArrayEquals(packet(3), Files.readAllBytes(numbered(4)));  // after the highest given, 3
    }

    /**
     * Without its lock file (.lock is a directory) the queue still reads the
     * directory before a save and keeps its bounds; reports another process
     * saved there count, and none is dropped while there is room.
     */
    @Test
    public void withoutTheLockFileTheBoundsHoldAndSeeOtherProcessesReports() throws Exception {
        Files.createDirectories(dir.toPath().resolve(ReportQueue.LOCK_NAME));
        ReportQueue q = new ReportQueue(dir, 5, 1 << 20);
        reportUnreachable(q, closedPort, 1, 5);
        // Reports 4 and 5 go (sent by another), and another process saves
        // one under the first free number it sees, 4.
        Files.delete(numbered(4));
        Files.delete(numbered(5));
        try (ChildJvm other = child(100, 1 << 20)) {
            other.send("save 6 1");
            assertEquals("saved 1", other.next());
        }
        reportUnreachable(q, closedPort, 7, 7);  // five on the disk: room
        assertEquals(0, q.dropped());
        assertEquals(5, q.pending());
        reportUnreachable(q, closedPort, 8, 9);
        assertEquals(2, q.dropped());  // 1 and 2, the oldest
        assertEquals(5, q.pending());
        try (PacketCollector rx = new PacketCollector()) {
            assertEquals(5, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
            int[] want = {3, 6, 7, 8, 9};
            for (int id : want) assertArrayEquals("report " + id, packet(id), rx.take(1).get(0));
        }
    }

    /**
     * The app empties the directory, lock file and all; another process
     * then makes a new lock file and changes the directory as many times as
     * this queue did the old one. This queue reads the directory again all
     * the same: with two reports there and a bound of three, a save drops
     * none.
     */
    @Test
    public void aLockFileMadeAgainIsNeverTakenForTheOneKnown() throws Exception {
        ReportQueue q = new ReportQueue(dir, 3, 1 << 20);
        reportUnreachable(q, closedPort, 1, 3);
        for (File f : dir.listFiles()) Files.delete(f.toPath());
        try (ChildJvm other = child(100, 1 << 20)) {
            other.send("save 4 2");
            assertEquals("saved 2", other.next());
            other.send("flush");  // sends nothing, but reads the directory
            assertEquals("flushed 0", other.next());
        }
        reportUnreachable(q, closedPort, 5, 5);
        assertEquals(0, q.dropped());
        assertEquals(3, q.pending());
    }
}
