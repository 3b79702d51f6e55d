package com.zandrel.plorix.api;

import static com.zandrel.plorix.api.Loopback.hex;
import static com.zandrel.testsupport.LoopbackAddress.HOST;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.zandrel.testsupport.NativeLog;
import com.zandrel.testsupport.RefusingPort;
import java.io.File;
import java.io.IOException;
import java.net.DatagramSocket;
import java.net.ServerSocket;
import java.nio.file.Files;
import java.util.Arrays;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.Before;
import org.junit.Rule;
import org.junit.Test;
import org.junit.rules.TemporaryFolder;

/**
 * Reports, saves and re-sends through loopback receivers: the bytes that
 * arrive, the results and the log lines.
 */
public class JniStatisticReportTest {
    private static final String TAG = "$$$JNI_Statistic$$$";
    // After clear, setCommand(0x21), setIntKV(100, 5), setStringKV(7, "ok").
    private static final byte[] PACKET = hex("00 00 00 24  00 AB 41 30  00 21  01 00  00 02  0E 00  00 00 00 00  02 00"
            + "  64 00 04 00 05 00 00 00  07 00 02 00 6F 6B");

    @Rule public TemporaryFolder tmp = new TemporaryFolder();

    @Before
    public void fillRecord() {
        JniStatistic.clear();
        JniStatistic.setCommand(0x21);
        JniStatistic.setIntKV(100, 5);
        JniStatistic.setStringKV(7, "ok");
    }

    @Test
    public void udpReportSendsThePacketAndLogsTheArgumentsAsGiven() throws IOException {
        try (DatagramSocket rx = Loopback.udpReceiver()) {
            int port = rx.getLocalPort() + 0x10000; // only the low 16 bits count
            long mark = NativeLog.mark();
            assertEquals(JniStatistic.REPORT_OK, JniStatistic.report(HOST, port, true, -1));
            assertArrayEquals(PACKET, Loopback.receive(rx));
            assertEquals(1, NativeLog.count(mark, TAG, 'I',
                    "report,server=" + HOST + ",bUseUdp =1,nPort=" + port + ",nTimeout=-1\n"));

            // The record is unchanged: a second report sends the same bytes.
            assertEquals(JniStatistic.REPORT_OK, JniStatistic.report(HOST, port, true, 0));
            assertArrayEquals(PACKET, Loopback.receive(rx));
        }
    }

    @Test
    public void tcpReportSendsThePacket() throws IOException {
        try (ServerSocket listener = Loopback.tcpListener()) {
            long mark = NativeLog.mark();
            assertEquals(JniStatistic.REPORT_OK, JniStatistic.report("localhost", listener.getLocalPort(), false, 5000));
            assertArrayEquals(PACKET, Loopback.acceptAll(listener));
            assertEquals(1, NativeLog.count(mark, TAG, 'I',
                    "report,server=localhost,bUseUdp =0,nPort=" + listener.getLocalPort() + ",nTimeout=5000\n"));
        }
    }

    @Test
    public void reportFailuresReachJavaUnchanged() throws IOException {
        try (RefusingPort refusing = new RefusingPort()) {
            assertEquals(JniStatistic.REPORT_ERR_CONNECT,
                    JniStatistic.report(HOST, refusing.port(), false, 5000));
        }
        assertEquals(JniStatistic.REPORT_ERR_RESOLVE, JniStatistic.report("0.0.0.0", 9, true, 1000));
        assertEquals(JniStatistic.REPORT_ERR_RESOLVE, JniStatistic.report("", 9, true, 1000));

        // 4096 bytes and more over TCP: connected, then closed with nothing sent.
        char[] big = new char[4074];
        Arrays.fill(big, 'x');
        JniStatistic.clear();
        assertEquals(0, JniStatistic.setStringKV(1, new String(big))); // nLen 22 + 4 + 4074 = 4100
        try (ServerSocket listener = Loopback.tcpListener()) {
            assertEquals(JniStatistic.REPORT_ERR_TOO_LARGE,
                    JniStatistic.report(HOST, listener.getLocalPort(), false, 5000));
            assertEquals(0, Loopback.acceptAll(listener).length);
        }
    }

    @Test
    public void nullServerIsRefused() throws IOException {
        long mark = NativeLog.mark();
        assertEquals(32, JniStatistic.report(null, 9, true, 1000));
        assertEquals(1, NativeLog.count(mark, TAG, 'I', "setStringKV value is null,{file},{line}\n"));
        assertEquals(1, NativeLog.since(mark).size());
    }

    /**
     * The packet taken when a session ends goes out as it was taken, over
     * either transport, while the record already holds the next session;
     * each take is a new array and leaves the record as it is.
     */
    @Test
    public void takenPacketIsSentAsTakenAfterTheRecordChanged() throws IOException {
        byte[] taken = JniStatistic.copyPacket();
        assertArrayEquals(PACKET, taken);
        byte[] again = JniStatistic.copyPacket();
        assertTrue(again != taken);
        assertArrayEquals(PACKET, again);

        JniStatistic.clear();  // the next session
        JniStatistic.setIntKV(100, 6);
        try (DatagramSocket rx = Loopback.udpReceiver()) {
            long mark = NativeLog.mark();
            assertEquals(JniStatistic.REPORT_OK, JniStatistic.sendPacket(taken, HOST, rx.getLocalPort(), true, -1));
            assertArrayEquals(PACKET, Loopback.receive(rx));
            assertEquals(1, NativeLog.count(mark, TAG, 'I',
                    "report,server=" + HOST + ",bUseUdp =1,nPort=" + rx.getLocalPort() + ",nTimeout=-1\n"));
        }
        try (ServerSocket listener = Loopback.tcpListener()) {
            assertEquals(JniStatistic.REPORT_OK,
                    JniStatistic.sendPacket(taken, "localhost", listener.getLocalPort(), false, 5000));
            assertArrayEquals(PACKET, Loopback.acceptAll(listener));
        }
    }

    @Test
    public void sendPacketRefusesWhatReportRefuses() throws IOException {
        byte[] big = new byte[4096];
        try (ServerSocket listener = Loopback.tcpListener()) {
            assertEquals(JniStatistic.REPORT_ERR_TOO_LARGE,
                    JniStatistic.sendPacket(big, HOST, listener.getLocalPort(), false, 5000));
            assertEquals(0, Loopback.acceptAll(listener).length);
        }
        try (DatagramSocket rx = Loopback.udpReceiver()) {
            Object[][] refused = {
                {null, HOST, "packet is null,{file},{line}\n"},
                {new byte[0], HOST, "packet length 0 is not 1 to 4117,{file},{line}\n"},
                {new byte[4118], HOST, "packet length 4118 is not 1 to 4117,{file},{line}\n"},
                {PACKET, null, "setStringKV value is null,{file},{line}\n"},
            };
            for (Object[] c : refused) {
                long mark = NativeLog.mark();
                assertEquals(JniStatistic.ERR_PARAM,
                        JniStatistic.sendPacket((byte[]) c[0], (String) c[1], rx.getLocalPort(), true, 1000));
                assertEquals((String) c[2], 1, NativeLog.count(mark, TAG, 'I', (String) c[2]));
                assertEquals(1, NativeLog.since(mark).size());
            }
            // The largest packet goes out over UDP, the receiver saw nothing before it.
            byte[] largest = new byte[4117];
            largest[0] = 7;
            assertEquals(JniStatistic.REPORT_OK, JniStatistic.sendPacket(largest, HOST, rx.getLocalPort(), true, 0));
            assertArrayEquals(largest, Loopback.receive(rx));
        }
    }

    @Test
    public void savedPacketIsResentWholeOverBothTransports() throws IOException {
        File saved = tmp.newFile("report.bin");
        assertEquals(JniStatistic.SAVE_OK, JniStatistic.saveReportData(saved.getPath()));
        assertArrayEquals(PACKET, Files.readAllBytes(saved.toPath()));
        JniStatistic.clear(); // the re-send reads the file, not the record

        try (DatagramSocket rx = Loopback.udpReceiver()) {
            for (int i = 0; i < 2; i++) {
                assertEquals(JniStatistic.RESEND_OK,
                        JniStatistic.reportUnSuccedData(HOST, rx.getLocalPort() + 0x10000, true, 1000,
                                saved.getPath()));
                assertArrayEquals(PACKET, Loopback.receive(rx));
            }
        }
        try (ServerSocket listener = Loopback.tcpListener()) {
            assertEquals(JniStatistic.RESEND_OK,
                    JniStatistic.reportUnSuccedData("localhost", listener.getLocalPort(), false, 5000,
                            saved.getPath()));
            assertArrayEquals(PACKET, Loopback.acceptAll(listener));
        }
        assertTrue(saved.exists());
    }

    @Test
    public void resendFailures() throws IOException {
        File saved = tmp.newFile("report.bin");
        assertEquals(JniStatistic.SAVE_OK, JniStatistic.saveReportData(saved.getPath()));
        File missing = new File(tmp.getRoot(), "missing.bin");

        assertEquals(JniStatistic.RESEND_FAILED,
                JniStatistic.reportUnSuccedData(HOST, 9, true, 1000, missing.getPath()));
        try (RefusingPort refusing = new RefusingPort()) {
            assertEquals(JniStatistic.RESEND_FAILED,
                    JniStatistic.reportUnSuccedData(HOST, refusing.port(), false, 5000, saved.getPath()));
        }

        long mark = NativeLog.mark();
        assertEquals(32, JniStatistic.reportUnSuccedData(HOST, 9, true, 1000, null));
        assertEquals(1, NativeLog.count(mark, TAG, 'I', "set save path is null,{file},{line}\n"));
        assertEquals(1, NativeLog.since(mark).size());

        mark = NativeLog.mark();
        assertEquals(32, JniStatistic.reportUnSuccedData(null, 9, true, 1000, saved.getPath()));
        assertEquals(32, JniStatistic.reportUnSuccedData(null, 9, true, 1000, null));
        assertEquals(2, NativeLog.count(mark, TAG, 'I', "utf8Server is null,{file},{line}\n"));
        assertEquals(2, NativeLog.since(mark).size());
    }

    /**
     * A negative timeout counts as unsigned: -1 is 4294967295 ms, a long
     * wait, never one that ends at once. The report waits on a connect
     * that a listener with a full queue leaves unanswered, and is still
     * waiting a second later; closing the listener then ends it.
     */
    @Test(timeout = 60_000)
    public void negativeTimeoutIsALongWait() throws Exception {
        AtomicInteger result = new AtomicInteger(Integer.MIN_VALUE);
        Thread reporter;
        try (StalledPort stalled = new StalledPort()) {
            reporter = new Thread(() -> result.set(JniStatistic.report(HOST, stalled.port(), false, -1)));
            reporter.start();
            reporter.join(1000);
            assertTrue("the report ended within a second: " + result.get(), reporter.isAlive());
        }
        // No listener now: the connect's next attempt is refused.
        reporter.join(Loopback.WAIT_MS);
        assertEquals(JniStatistic.REPORT_ERR_CONNECT, result.get());
    }
}
