package com.zandrel.plorix.api;

import static com.zandrel.plorix.api.QueuedReports.awaitLogged;
import static com.zandrel.plorix.api.QueuedReports.packet;
import static com.zandrel.plorix.api.QueuedReports.reportUnreachable;
import static com.zandrel.testsupport.LoopbackAddress.HOST;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;
import static org.junit.Assume.assumeTrue;

import com.zandrel.testsupport.NativeLog;
import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.net.ServerSocket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.regex.Pattern;
import org.junit.Test;

/**
 * The queue when the file system or another holder of its directory does
 * not play along: a directory read that fails, a report that cannot be
 * deleted, a flush that hangs on the network, a lock holder that never lets
 * go, a save in progress beside it, files under its names that are none of
 * its own. Faults come from the tools of the machine (strace's fault
 * injection, chattr, flock); where one is missing the test prints
 * "SKIPPED" and CTest shows it as skipped.
 */
public class ReportQueueFaultTest extends QueueFixture {

    /** Runs a command to its end; whether it succeeded. */
    private static boolean run(String... command) throws InterruptedException {
        try {
            Process p = new ProcessBuilder(command).redirectErrorStream(true)
                    .redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
            return p.waitFor(Loopback.WAIT_MS, TimeUnit.MILLISECONDS) && p.exitValue() == 0;
        } catch (IOException e) {
            return false;  // no such program
        }
    }

    private static void skipUnless(boolean can, String why) {
        if (!can) System.out.println("SKIPPED: " + why);
        assumeTrue(why, can);
    }

    /**
     * A process that holds an exclusive flock on a file until it is closed,
     * as a save holds its temporary file or a queue its lock file: flock(1),
     * which prints "held" once it has the lock.
     */
    private static final class FlockHolder implements AutoCloseable {
        private final Process process;

        FlockHolder(Path file) throws IOException, InterruptedException {
            process = new ProcessBuilder("flock", "-x", "-o", file.toString(), "-c", "echo held; exec cat")
                    .redirectErrorStream(true).start();
            BufferedReader out = new BufferedReader(new InputStreamReader(process.getInputStream(),
                    StandardCharsets.UTF_8));
            assertEquals("held", out.readLine());
        }

        boolean alive() {
            return process.isAlive();
        }

        @Override
        public void close() throws IOException {
            process.getOutputStream().close();  // cat ends, then flock, and the lock goes
            try {
                process.waitFor(Loopback.WAIT_MS, TimeUnit.MILLISECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            process.destroyForcibly();
        }
    }

    private static boolean haveFlock() throws InterruptedException {
        return run("flock", "--version");
    }

    /**
     * Every directory read of a child process fails (strace injects EIO into
     * getdents64): its save cannot know what is queued, and still replaces
     * no report: the names it finds taken send it on to the next.
     */
    @Test
    public void aSaveWhoseDirectoryReadFailsReplacesNoReport() throws Exception {
        List<String> failingReads = straced("-o", "/dev/null", "-e", "trace=getdents64",
                "-e", "inject=getdents64:error=EIO");
        ReportQueue q = new ReportQueue(dir, 100, 1 << 20);
        reportUnreachable(q, closedPort, 1, 2);
        try (ChildJvm child = new ChildJvm(failingReads, "serve", dir.getPath(), Integer.toString(closedPort),
                Integer.toString(closedPort))) {
            assertEquals("ready", child.next());
            child.send("save 3 1");
            assertEquals("saved 1", child.next());
        }
        for (int id = 1; id <= 3; id++) assertArrayEquals("report " + id, packet(id), Files.readAllBytes(numbered(id)));
    }

    /** The path of queued report n, made immutable (chattr +i), or skipped where the file system cannot. */
    private String madeImmutable(long n) throws InterruptedException {
        String path = numbered(n).toString();
        skipUnless(run("chattr", "+i", path), "the file system here has no immutable files (chattr +i)");
        return path;
    }

    /** strace with these options in front of a child JVM, or null (printed as skipped) where it cannot run. */
    private static List<String> straced(String... options) throws InterruptedException {
        skipUnless(System.getProperty("sta.child.launcher", "").isEmpty() && run("strace", "-V"),
                "needs strace, and no emulator between it and the child");
        List<String> command = new ArrayList<>(Arrays.asList("strace", "-f", "-qq"));
        command.addAll(Arrays.asList(options));
        return command;
    }

    /**
     * The directory's sync alone fails (strace injects EIO into the second
     * fsync of the save, the directory's): the report is at its name and
     * counted as queued, not as dropped.
     */
    @Test
    public void aReportWhoseDirectorySyncFailedIsQueued() throws Exception {
        new ReportQueue(dir, 100, 1 << 20);  // the directory, made before the child
        List<String> failingSync = straced("-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=2");
        try (ChildJvm child = new ChildJvm(failingSync, "serve", dir.getPath(), Integer.toString(closedPort),
                Integer.toString(closedPort))) {
            assertEquals("ready", child.next());
            child.send("save 1 1");
            assertEquals("saved 1", child.next());
            child.send("counts");
            assertEquals("pending 1 dropped 0", child.next());
        }
        assertArrayEquals(packet(1), Files.readAllBytes(numbered(1)));
    }

    /** A directory the queue makes is synced into its parent, after it was made. */
    @Test
    public void aDirectoryTheQueueMakesIsSyncedIntoItsParent() throws Exception {
        File parent = new File(tmp.getRoot(), "made");
        File made = new File(parent, "queue");
        File trace = new File(tmp.getRoot(), "mkdir.strace");
        List<String> traced = straced("-y", "-o", trace.getPath(), "-e", "trace=mkdir,mkdirat,fsync");
        try (ChildJvm child = new ChildJvm(traced, "serve", made.getPath(), Integer.toString(closedPort),
                Integer.toString(closedPort))) {
            assertEquals("ready", child.next());
        }
        String root = tmp.getRoot().getCanonicalPath();
        boolean madeSeen = false;
        boolean parentSynced = false;
        for (String line : Files.readAllLines(trace.toPath())) {
            if (line.matches(".*mkdir(at)?\\(.*\"" + Pattern.quote(made.getPath()) + "\".*\\) = 0")) madeSeen = true;
            if (madeSeen && line.matches(".*fsync\\([0-9]+<" + Pattern.quote(parent.getCanonicalPath()) + ">\\) = 0")) {
                parentSynced = true;
            }
        }
        assertTrue("made " + made + " (under " + root + "), then synced " + parent + ":\n"
                + String.join("\n", Files.readAllLines(trace.toPath())), madeSeen && parentSynced);
    }

    /**
     * The oldest report cannot be deleted (an immutable file): the others
     * are still bounded and flushed, and the stuck one goes out once.
     */
    @Test
    public void aReportThatCannotBeDeletedStopsNeitherTheBoundsNorTheFlush() throws Exception {
        ReportQueue q = new ReportQueue(dir, 3, 1 << 20);
        reportUnreachable(q, closedPort, 1, 1);
        String stuck = madeImmutable(1);
        try {
            reportUnreachable(q, closedPort, 2, 9);
            assertEquals(4, q.pending());  // the stuck one and the newest three
            assertEquals(1, q.undeletable());
            assertEquals(5, q.dropped());  // 2 to 6
            try (PacketCollector rx = new PacketCollector()) {
                assertEquals(4, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
                assertPackets(rx.take(4), 1, 7, 8, 9);
                reportUnreachable(q, closedPort, 10, 10);
                assertEquals(1, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
                assertPackets(rx.take(1), 10);  // not report 1 again
                assertEquals(0, rx.drain().size());
            }
            assertEquals(1, q.pending());
            assertEquals(1, q.undeletable());
            assertEquals(5, q.dropped());
        } finally {
            run("chattr", "-i", stuck);
        }
    }

    /**
     * A number that names a new file is a new report, also of the same size
     * and time (a file system with 1 s times; here the time is set): this
     * process sent its undeletable report 1 once; then the app empties the
     * directory, lock file and all, and another process saves report 2,
     * which takes number 1 again. What this process knew of the old file
     * (sent) does not hold for the new one, which it sends.
     */
    @Test
    public void aNumberTakenAgainByAnotherProcessIsANewReport() throws Exception {
        ReportQueue q = new ReportQueue(dir, 100, 1 << 20);
        reportUnreachable(q, closedPort, 1, 1);
        long time = numbered(1).toFile().lastModified();
        String first = madeImmutable(1);
        try (PacketCollector rx = new PacketCollector()) {
            try {
                assertEquals(1, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
            } finally {
                run("chattr", "-i", first);
            }
            assertPackets(rx.take(1), 1);
            for (File f : dir.listFiles()) Files.delete(f.toPath());
            try (ChildJvm child = new ChildJvm("serve", dir.getPath(), Integer.toString(closedPort),
                    Integer.toString(closedPort))) {
                assertEquals("ready", child.next());
                child.send("save 2 1");
                assertEquals("saved 1", child.next());
            }
            assertArrayEquals(packet(2), Files.readAllBytes(numbered(1)));
            assertTrue(numbered(1).toFile().setLastModified(time));
            assertEquals(1, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
            assertPackets(rx.take(1), 2);
        }
    }

    /** A whole packet of exactly n bytes: one string item filling the record. */
    private static byte[] packetOf(int n) {
        char[] text = new char[n - 26];  // the header, the body prefix and the item's own 4 bytes
        Arrays.fill(text, 'x');
        JniStatistic.clear();
        assertEquals(JniStatistic.OK, JniStatistic.setStringKV(1, new String(text)));
        byte[] p = JniStatistic.copyPacket();
        assertEquals(n, p.length);
        return p;
    }

    /**
     * TCP carries packets shorter than 4096 bytes: report refuses one of
     * 4096 before any connect, counts it dropped and queues it not; one of
     * 4095 is sent, or queued when it cannot be. A flush over TCP sends a
     * saved report of 4095 bytes and passes over one of 4096, which stays.
     */
    @Test
    public void tcpTakesReportsUpTo4095BytesInReportAndInFlush() throws Exception {
        ReportQueue q = new ReportQueue(dir, 100, 1 << 20);
        byte[] largest = packetOf(4095);
        byte[] refused = packetOf(4096);
        try (ServerSocket listener = Loopback.tcpListener()) {
            assertEquals(JniStatistic.REPORT_ERR_TOO_LARGE, q.report(refused, HOST, listener.getLocalPort(), false,
                    TIMEOUT_MS));
            assertEquals(JniStatistic.REPORT_OK, q.report(largest, HOST, listener.getLocalPort(), false, TIMEOUT_MS));
            assertArrayEquals(largest, Loopback.acceptAll(listener));  // the first connection
        }
        assertEquals(JniStatistic.REPORT_ERR_TOO_LARGE, q.report(refused, HOST, closedPort, false, TIMEOUT_MS));
        assertEquals(2, q.dropped());
        assertEquals(0, q.pending());
        assertEquals(JniStatistic.REPORT_ERR_CONNECT, q.report(largest, HOST, closedPort, false, TIMEOUT_MS));
        assertEquals(1, q.pending());
        Files.write(numbered(2), refused);  // as a failed UDP send queues it
        try (PacketCollector rx = new PacketCollector()) {
            assertEquals(1, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
            assertArrayEquals(largest, rx.take(1).get(0));
        }
        assertArrayEquals(refused, Files.readAllBytes(numbered(2)));
        assertEquals(2, q.dropped());
    }

    /** A child queue ("serve", bounded to maxReports) whose opens of report n fail with EMFILE. */
    private ChildJvm cannotOpen(long n, int rxPort, int maxReports) throws Exception {
        List<String> failingOpen = straced("-o", "/dev/null", "-P", numbered(n).toString(), "-e", "trace=openat",
                "-e", "inject=openat:error=EMFILE");
        ChildJvm child = new ChildJvm(failingOpen, "serve", dir.getPath(), Integer.toString(closedPort),
                Integer.toString(rxPort), Integer.toString(maxReports));
        assertEquals("ready", child.next());
        return child;
    }

    /**
     * A queued report whose file cannot be opened (strace makes the child's
     * open of it fail with EMFILE, as when no descriptor is left, or as a
     * file of another user) is passed over by that flush, which sends the
     * rest, oldest first; it keeps its name and goes out with the next
     * flush: a failed read is no verdict on its bytes.
     */
    @Test
    public void aReportThatCannotBeReadIsPassedOverAndStaysQueued() throws Exception {
        ReportQueue q = new ReportQueue(dir, 100, 1 << 20);
        reportUnreachable(q, closedPort, 1, 3);
        try (PacketCollector rx = new PacketCollector()) {
            try (ChildJvm child = cannotOpen(2, rx.port(), 100)) {
                child.send("flush");
                assertEquals("flushed 2", child.next());
            }
            assertPackets(rx.take(2), 1, 3);
            assertTrue("still queued under its name", Files.exists(numbered(2)));
            assertEquals(0, q.setAside());
            assertEquals(1, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
            assertPackets(rx.take(1), 2);
        }
    }

    /**
     * The bounds take a report that cannot be read for the report its name
     * says: it counts, and as the oldest it is deleted (counted dropped),
     * never set aside.
     */
    @Test
    public void theBoundsCountAReportThatCannotBeReadAndNeverSetItAside() throws Exception {
        ReportQueue q = new ReportQueue(dir, 100, 1 << 20);
        reportUnreachable(q, closedPort, 1, 1);
        try (ChildJvm child = cannotOpen(1, closedPort, 1)) {
            child.send("save 2 1");
            assertEquals("saved 1", child.next());
            child.send("counts");
            assertEquals("pending 1 dropped 1", child.next());
        }
        assertEquals(Arrays.asList(ReportQueue.LOCK_NAME, ReportQueue.name(2)), sortedNames());
    }

    private List<String> sortedNames() {
        List<String> names = new ArrayList<>(Arrays.asList(dir.list()));
        names.sort(null);
        return names;
    }

    /**
     * A flush that waits on the network (a connect nobody answers) holds up
     * no report: not one into its own directory, not one into another.
     */
    @Test(timeout = 120_000)
    public void aFlushWaitingOnTheNetworkHoldsUpNoReport() throws Exception {
        ReportQueue a = new ReportQueue(dir, 100, 1 << 20);
        ReportQueue b = new ReportQueue(new File(tmp.getRoot(), "other"), 100, 1 << 20);
        reportUnreachable(a, closedPort, 1, 1);
        AtomicInteger flushed = new AtomicInteger(-1);
        Thread flusher;
        try (StalledPort stalled = new StalledPort()) {
            long mark = NativeLog.mark();
            flusher = new Thread(() -> flushed.set(a.flush(HOST, stalled.port(), false, 6 * Loopback.WAIT_MS)));
            flusher.start();
            awaitLogged(mark, "Send data,size=30\n");  // the flush is connecting
            reportUnreachable(a, closedPort, 2, 2);
            reportUnreachable(b, closedPort, 3, 3);
            assertTrue("a report waited for the flush's send", flusher.isAlive());
            // A second flush of the directory leaves it to the one under way
            // (after LOCK_WAIT_MS): no report is sent by both.
            try (PacketCollector rx = new PacketCollector()) {
                assertEquals(0, a.flush(HOST, rx.port(), false, TIMEOUT_MS));
                assertEquals(0, rx.total());
            }
            assertTrue(flusher.isAlive());
        }
        flusher.join(3 * Loopback.WAIT_MS);  // the connect's next attempt is refused
        assertEquals(0, flushed.get());
        assertEquals(2, a.pending());
        assertEquals(1, b.pending());
        assertEquals(0, a.dropped() + b.dropped());
    }

    /**
     * Another process holds the directory's lock and never lets go: a
     * report waits for it at most LOCK_WAIT_MS and is then saved all the
     * same, under a name of its own, and the bounds still hold.
     */
    @Test
    public void aLockHolderThatNeverLetsGoCostsAReportOnlyTheWait() throws Exception {
        skipUnless(haveFlock(), "needs flock(1)");
        ReportQueue q = new ReportQueue(dir, 3, 1 << 20);
        reportUnreachable(q, closedPort, 1, 1);
        try (FlockHolder holder = new FlockHolder(dir.toPath().resolve(ReportQueue.LOCK_NAME))) {
            reportUnreachable(q, closedPort, 2, 4);
            assertTrue(holder.alive());
            assertEquals(3, q.pending());
        }
        assertEquals(1, q.dropped());  // report 1, the oldest
        for (int id = 2; id <= 4; id++) assertArrayEquals("report " + id, packet(id), Files.readAllBytes(numbered(id)));
        try (PacketCollector rx = new PacketCollector()) {
            assertEquals(3, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
            assertPackets(rx.take(3), 2, 3, 4);
        }
    }

    /**
     * The temporary file of a save still under way (here one the app makes
     * into the directory with saveReportData: its lock is held) is left
     * alone; once nobody holds it, the next listing removes it.
     */
    @Test
    public void theTemporaryFileOfASaveInProgressIsLeftAlone() throws Exception {
        skipUnless(haveFlock(), "needs flock(1)");
        ReportQueue q = new ReportQueue(dir, 100, 1 << 20);
        Path temp = dir.toPath().resolve("." + ReportQueue.name(5) + ".sta-tmp-abc012");
        Files.write(temp, packet(5));
        try (FlockHolder save = new FlockHolder(temp); PacketCollector rx = new PacketCollector()) {
            reportUnreachable(q, closedPort, 1, 1);
            assertEquals(1, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
            assertTrue(save.alive());
            assertTrue(Files.exists(temp));
        }
        assertEquals(0, q.flush(HOST, closedPort, false, TIMEOUT_MS));
        assertFalse(Files.exists(temp));
    }

    /** A file under a report's name that holds no packet takes no report's room. */
    @Test
    public void aFileThatIsNoReportTakesNoRoom() throws Exception {
        ReportQueue q = new ReportQueue(dir, 3, 1 << 20);
        reportUnreachable(q, closedPort, 1, 2);
        Files.write(numbered(3), new byte[] {1, 2, 3});
        reportUnreachable(q, closedPort, 4, 4);  // 3 is taken: saved as 4
        assertEquals(0, q.dropped());
        assertEquals(1, q.setAside());
        assertArrayEquals(packet(4), Files.readAllBytes(numbered(4)));
        assertEquals(3, q.pending());
    }

    /**
     * A .lock that is no file (a directory, a link, which is never
     * followed) leaves the queue working, and nothing is made outside it.
     */
    @Test
    public void aLockNameThatIsNoFileLeavesTheQueueWorking() throws Exception {
        File outside = new File(tmp.getRoot(), "outside");
        for (String what : new String[] {"directory", "dangling link"}) {
            File d = tmp.newFolder();
            Path lock = d.toPath().resolve(ReportQueue.LOCK_NAME);
            if (what.equals("directory")) {
                Files.createDirectory(lock);
            } else {
                Files.createSymbolicLink(lock, outside.toPath());
            }
            ReportQueue q = new ReportQueue(d, 100, 1 << 20);
            reportUnreachable(q, closedPort, 1, 2);
            assertEquals(what, 2, q.pending());
            try (PacketCollector rx = new PacketCollector()) {
                assertEquals(what, 2, q.flush(HOST, rx.port(), false, TIMEOUT_MS));
                assertPackets(rx.take(2), 1, 2);
            }
            assertEquals(what, 0, q.dropped());
            assertFalse(what, outside.exists());
        }
    }
}
