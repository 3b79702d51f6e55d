package com.zandrel.plorix.api;

import static org.junit.Assert.assertEquals;
import static org.junit.Assume.assumeTrue;

import com.zandrel.testsupport.RefusingPort;
import java.io.File;
import java.io.IOException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import org.junit.Rule;
import org.junit.Test;
import org.junit.rules.TemporaryFolder;

/**
 * One directory reached by two paths in one process, through a bind mount,
 * which the canonical path does not join: two queues on it, saving and
 * flushing from two threads at once, throw nothing and lose nothing. The
 * child runs in a mount namespace of its own (unshare), so the mount goes
 * with it; where none can be made (no root), the test prints "SKIPPED" and
 * CTest shows it as skipped.
 */
public class ReportQueueBindMountTest {
    private static final int PER_THREAD = 150;

    @Rule public TemporaryFolder tmp = new TemporaryFolder();

    /** A command that bind-mounts $0 on $1 in a new mount namespace, then runs the rest. */
    private static List<String> inMountNamespace(File dir, File other) {
        return Arrays.asList("unshare", "--mount", "--propagation", "private", "sh", "-c",
                "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"", dir.getPath(), other.getPath());
    }

    private static boolean canBindMount(File dir, File other) throws Exception {
        List<String> probe = new ArrayList<>(inMountNamespace(dir, other));
        probe.add("true");
        try {
            Process p = new ProcessBuilder(probe).redirectErrorStream(true)
                    .redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
            return p.waitFor(Loopback.WAIT_MS, TimeUnit.MILLISECONDS) && p.exitValue() == 0;
        } catch (IOException e) {
            return false;  // no unshare
        }
    }

    @Test
    public void twoQueuesOnOneDirectoryByTwoPathsSaveOrCountEveryReport() throws Exception {
        File dir = tmp.newFolder("queue");
        File other = tmp.newFolder("mounted");
        boolean can = canBindMount(dir, other);
        if (!can) System.out.println("SKIPPED: cannot make a bind mount here (it needs root)");
        assumeTrue(can);
        try (RefusingPort dead = new RefusingPort();
                PacketCollector rx = new PacketCollector();
                ChildJvm child = new ChildJvm(inMountNamespace(dir, other), "two-paths", dir.getPath(),
                        other.getPath(), Integer.toString(dead.port()), Integer.toString(rx.port()),
                        Integer.toString(PER_THREAD))) {
            assertEquals("done", child.next());
            assertEquals(ChildJvm.END, child.next());
            // What the child's flushes left, sent from here, through the first path.
            new ReportQueue(dir, 100_000, 1L << 30).flush("127.0.0.1", rx.port(), false, 5000);
            int total = 2 * PER_THREAD;
            List<byte[]> got = rx.take(total);
            int[] seen = new int[total + 1];
            for (byte[] p : got) seen[QueuedReports.id(p)]++;
            for (int id = 1; id <= total; id++) assertEquals("report " + id, 1, seen[id]);
            assertEquals(0, rx.drain().size());
        }
    }
}
