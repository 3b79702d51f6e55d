package com.zandrel.plorix.api;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;

import java.io.File;
import java.nio.file.Path;
import java.util.List;
import org.junit.Before;
import org.junit.Rule;
import org.junit.rules.TemporaryFolder;

/**
 * What the tests of one queue directory share: a directory of their own
 * (not yet made), a port where reports cannot go, the path of a numbered
 * report, and a check of the packets a receiver got.
 */
abstract class QueueFixture {
    static final int TIMEOUT_MS = 5000;

    @Rule public TemporaryFolder tmp = new TemporaryFolder();

    @Rule public final ClosedPort closed = new ClosedPort();  // where the reports cannot go

    File dir;
    int closedPort;

    @Before
    public void makeQueueDirectoryName() {
        dir = new File(tmp.getRoot(), "queue");
        closedPort = closed.port();
    }

    Path numbered(long n) {
        return dir.toPath().resolve(ReportQueue.name(n));
    }

    /** The packets got are those of QueuedReports.packet(id) for the ids, in that order. */
    static void assertPackets(List<byte[]> got, int... ids) {
        assertEquals("packets", ids.length, got.size());
        for (int i = 0; i < ids.length; i++) assertArrayEquals("packet " + i, QueuedReports.packet(ids[i]), got.get(i));
    }
}
