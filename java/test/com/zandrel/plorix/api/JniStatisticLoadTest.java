package com.zandrel.plorix.api;

import static com.zandrel.plorix.api.Loopback.hex;
import static com.zandrel.testsupport.LoopbackAddress.HOST;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;

import java.net.DatagramSocket;
import org.junit.Test;

/** The record as the library's loading left it; its own JVM, so nothing ran before. */
public class JniStatisticLoadTest {
    @Test
    public void firstReportAfterLoadSendsTheBareHeader() throws Exception {
        try (DatagramSocket rx = Loopback.udpReceiver()) {
            assertEquals(JniStatistic.REPORT_OK, JniStatistic.report(HOST, rx.getLocalPort(), true, 1000));
            assertArrayEquals(hex("00 00 00 0E  00 AB 41 30  00 08  01 00  00 02"), Loopback.receive(rx));
        }
    }
}
