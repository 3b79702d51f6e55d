package com.zandrel.plorix.api;

import static com.zandrel.plorix.api.Loopback.concat;
import static com.zandrel.plorix.api.Loopback.hex;
import static com.zandrel.testsupport.LoopbackAddress.HOST;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.zandrel.testsupport.NativeLog;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.net.DatagramSocket;
import java.nio.file.Files;
import java.util.stream.Stream;
import org.junit.Before;
import org.junit.Rule;
import org.junit.Test;
import org.junit.rules.TemporaryFolder;

/**
 * The bytes of a string argument: what the natives store, send and open as
 * a path is the runtime's own modified UTF-8 (GetStringUTFChars, through a
 * test-only native), whichever way a native copies the text; texts too long
 * for the record are refused with the same result and log line as ever.
 */
public class JniStatisticTextTest {
    static {
        System.loadLibrary("sta_utfprobe");
    }

    /** The bytes of GetStringUTFChars for s, without the terminating zero. */
    static native byte[] runtimeUtf(String s);

    /** Removes the file whose path is these bytes; true when there was one. */
    static native boolean removeRaw(byte[] path);

    private static final String TAG = "$$$JNI_Statistic$$$";
    private static final String MAGIC_CMD8_SEQ_VER = "00 AB 41 30  00 08  01 00  00 02";

    // Characters at the edges of the 1-, 2- and 3-byte forms and of the
    // surrogate range; U+0000; surrogates in pairs (U+1F600, U+10FFFF),
    // alone, reversed and at the end; and texts on both sides of 1365
    // characters, up to which the natives encode a text themselves.
    private static final String[] TEXTS = {
        "a", "\u0001", "\u007f", "\u0080", "\u07ff", "\u0800", "\ud7ff", "\ue000", "\uffff",
        "\u0000", "a\u0000b",
        "\ud83d\ude00", "x\ud83d\ude00y", "\udbff\udfff",
        "\ud83d", "\ude00", "\ude00\ud83d", "a\ud83d", "\ud83da",
        "\u00e9\u4e2d\ud83d\ude00\u0000",
        "http://media.example/v/0123456789",
        "\u00e9".repeat(1365), "\u00e9".repeat(1366), "a".repeat(4091),
    };

    @Rule public TemporaryFolder tmp = new TemporaryFolder();

    @Before
    public void emptyRecord() {
        JniStatistic.clear();
    }

    private byte[] packet() throws IOException {
        File f = tmp.newFile();
        assertEquals(JniStatistic.SAVE_OK, JniStatistic.saveReportData(f.getPath()));
        return Files.readAllBytes(f.toPath());
    }

    private static byte[] le16(int v) {
        return new byte[] {(byte) v, (byte) (v >> 8)};
    }

    /** The packet of a record with command 8 holding these items (key, size, value each). */
    private static byte[] packetOf(byte[] items, int count) {
        return concat(new byte[] {0, 0, (byte) ((22 + items.length) >> 8), (byte) (22 + items.length)},
                hex(MAGIC_CMD8_SEQ_VER), le16(items.length), new byte[4], le16(count), items);
    }

    private static byte[] item(int key, byte[] value) {
        return concat(le16(key), le16(value.length), value);
    }

    private static String show(String s) {
        StringBuilder b = new StringBuilder();
        s.chars().limit(8).forEach(c -> b.append(String.format("U+%04X ", c)));
        return b.append("(").append(s.length()).append(" chars)").toString();
    }

    @Test
    public void storedAndSentTextIsTheRuntimesModifiedUtf8() throws IOException {
        ByteArrayOutputStream all = new ByteArrayOutputStream();
        for (int i = 0; i < TEXTS.length; i++) {
            byte[] utf = runtimeUtf(TEXTS[i]);
            JniStatistic.clear();
            assertEquals(show(TEXTS[i]), 0, JniStatistic.setStringKV(7, TEXTS[i]));
            assertArrayEquals(show(TEXTS[i]), packetOf(item(7, utf), 1), packet());
            if (utf.length < 100) all.write(item(100 + i, utf));
        }

        // The short ones in one record, sent.
        JniStatistic.clear();
        int count = 0;
        for (int i = 0; i < TEXTS.length; i++) {
            if (runtimeUtf(TEXTS[i]).length >= 100) continue;
            assertEquals(0, JniStatistic.setStringKV(100 + i, TEXTS[i]));
            count++;
        }
        byte[] expected = packetOf(all.toByteArray(), count);
        try (DatagramSocket rx = Loopback.udpReceiver()) {
            assertEquals(JniStatistic.REPORT_OK, JniStatistic.report(HOST, rx.getLocalPort(), true, 1000));
            assertArrayEquals(expected, Loopback.receive(rx));
        }
    }

    @Test
    public void pathsAreTheRuntimesModifiedUtf8() throws IOException {
        String[] names = {"\u00e9\u4e2d", "a\u0000b", "\ud83d\ude00", "\ud83d", "\u00e9".repeat(100)};
        File dir = tmp.newFolder();
        JniStatistic.setIntKV(100, 5);
        byte[] saved = packet();
        try (DatagramSocket rx = Loopback.udpReceiver()) {
            for (String name : names) {
                String path = new File(dir, name).getPath();
                assertEquals(show(name), JniStatistic.SAVE_OK, JniStatistic.saveReportData(path));
                assertEquals(show(name), JniStatistic.RESEND_OK,
                        JniStatistic.reportUnSuccedData(HOST, rx.getLocalPort(), true, 1000, path));
                assertArrayEquals(show(name), saved, Loopback.receive(rx));
                assertEquals(show(name), 0, JniStatistic.setSavePath(true, path));
                // The file is at the runtime's bytes of the path, and is the only one.
                assertTrue(show(name), removeRaw(runtimeUtf(path)));
                try (Stream<?> left = Files.list(dir.toPath())) {
                    assertEquals(show(name), 0, left.count());
                }
            }
        }
    }

    @Test
    public void textsTooLongForTheRecordAreRefusedAsEver() throws IOException {
        JniStatistic.setIntKV(1, 1);
        byte[] before = packet();
        String refusedWithLine = "SetStatistic传入参数错误! ,type=7,{file},{line}\n";
        // Value bytes up to 4091 fit; from 65535 on the record logs the refusal.
        Object[][] cases = {
            {"a".repeat(4092), 0}, {"a".repeat(4095), 0}, {"a".repeat(4096), 0},
            {"\u4e2d".repeat(1365), 0}, {"\u4e2d".repeat(1366), 0}, {"\ud83d\ude00".repeat(700), 0},
            {"a".repeat(65534), 0}, {"a".repeat(65535), 1}, {"\u4e2d".repeat(21845), 1},
        };
        for (Object[] c : cases) {
            String s = (String) c[0];
            long mark = NativeLog.mark();
            assertEquals(show(s), 32, JniStatistic.setStringKV(7, s));
            assertEquals(show(s), (int) c[1], NativeLog.count(mark, TAG, 'I', refusedWithLine));
            assertEquals(show(s), (int) c[1], NativeLog.since(mark).size());
        }
        assertArrayEquals(before, packet());
    }
}
