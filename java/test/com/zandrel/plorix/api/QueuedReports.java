package com.zandrel.plorix.api;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.zandrel.testsupport.LoopbackAddress;
import com.zandrel.testsupport.NativeLog;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.concurrent.TimeUnit;

/** Reports of the queue tests: each carries its id as the integer under key 100. */
final class QueuedReports {
    static final int COMMAND = 0x21;
    static final int KEY_ID = 100;
    // After clear, setCommand(0x21), setIntKV(100, id): the header, the body
    // prefix and one 4-byte item; the id is the last 4 bytes.
    private static final byte[] HEAD = Loopback.hex(
            "00 00 00 1E  00 AB 41 30  00 21  01 00  00 02  08 00  00 00 00 00  01 00  64 00 04 00");

    private QueuedReports() {}

    /** Fills the record with the report of this id. */
    static void fill(int id) {
        JniStatistic.clear();
        JniStatistic.setCommand(COMMAND);
        JniStatistic.setIntKV(KEY_ID, id);
    }

    /** Reports ids first..last to a port where nothing listens; each must fail and be queued. */
    static void reportUnreachable(ReportQueue q, int closedPort, int first, int last) {
        for (int id = first; id <= last; id++) {
            fill(id);
            assertEquals(JniStatistic.REPORT_ERR_CONNECT,
                    q.report(LoopbackAddress.HOST, closedPort, false, Loopback.WAIT_MS));
        }
    }

    /** The packet of the report of this id. */
    static byte[] packet(int id) {
        return Loopback.concat(HEAD, ByteBuffer.allocate(4).order(ByteOrder.LITTLE_ENDIAN).putInt(id).array());
    }

    /** Waits, at most Loopback.WAIT_MS, until the library has logged the message since the mark. */
    static void awaitLogged(long mark, String message) throws IOException, InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(Loopback.WAIT_MS);
        while (NativeLog.count(mark, "$$$JNI_Statistic$$$", 'I', message) == 0) {
            assertTrue("never logged: " + message, System.nanoTime() < deadline);
            Thread.sleep(5);
        }
    }

    /** The id a packet carries. */
    static int id(byte[] packet) {
        return ByteBuffer.wrap(packet, HEAD.length, 4).order(ByteOrder.LITTLE_ENDIAN).getInt();
    }
}
