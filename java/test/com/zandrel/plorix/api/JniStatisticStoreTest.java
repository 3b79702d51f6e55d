package com.zandrel.plorix.api;

import static com.zandrel.plorix.api.Loopback.concat;
import static com.zandrel.plorix.api.Loopback.hex;
import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertTrue;

import com.zandrel.testsupport.NativeLog;
import java.io.File;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.util.Arrays;
import org.junit.Before;
import org.junit.Rule;
import org.junit.Test;
import org.junit.rules.TemporaryFolder;

/**
 * What the store natives put into the record, seen in the packet that
 * saveReportData writes; the save natives' own results.
 */
public class JniStatisticStoreTest {
    private static final String TAG = "$$$JNI_Statistic$$$";
    // Header of a packet with command 8: magic, command, sequence 1, version 2.
    private static final String MAGIC_CMD8_SEQ_VER = "00 AB 41 30  00 08  01 00  00 02";

    @Rule public TemporaryFolder tmp = new TemporaryFolder();

    @Before
    public void emptyRecord() {
        assertEquals(0, JniStatistic.clear());
    }

    private byte[] packet() throws IOException {
        File f = tmp.newFile();
        assertEquals(JniStatistic.SAVE_OK, JniStatistic.saveReportData(f.getPath()));
        return Files.readAllBytes(f.toPath());
    }

    @Test
    public void integerItemPacket() throws IOException {
        assertEquals(JniStatistic.OK, JniStatistic.setIntKV(100, 5));
        assertArrayEquals(
                hex("00 00 00 1E " + MAGIC_CMD8_SEQ_VER + "  08 00  00 00 00 00  01 00  64 00 04 00 05 00 00 00"),
                packet());
    }

    @Test
    public void clearEmptiesTheRecordAndResetsTheCommand() throws IOException {
        JniStatistic.setCommand(0x1234);
        JniStatistic.setIntKV(1, 1);
        for (int i = 0; i < 2; i++) {
            assertEquals(0, JniStatistic.clear());
            assertArrayEquals(hex("00 00 00 0E " + MAGIC_CMD8_SEQ_VER), packet());
        }
    }

    @Test
    public void numbersAreCutToTheirLowBits() throws IOException {
        JniStatistic.setCommand(0x7_0203);                             // command 0x0203
        assertEquals(0, JniStatistic.setIntKV(12 + 0x10000, -2));      // key 12
        assertEquals(0, JniStatistic.setLongKV(1, (1L << 32) + 5));    // value 5
        assertEquals(0, JniStatistic.setLongKV(0xFFFF_0002, -1L));     // key 2, value -1
        assertEquals(0, JniStatistic.setLongKV(3, 0x1234_8000_0000L)); // value Integer.MIN_VALUE
        assertArrayEquals(
                hex("00 00 00 36  00 AB 41 30  02 03  01 00  00 02  20 00  00 00 00 00  04 00"
                        + " 0C 00 04 00 FE FF FF FF  01 00 04 00 05 00 00 00"
                        + " 02 00 04 00 FF FF FF FF  03 00 04 00 00 00 00 80"),
                packet());
    }

    @Test
    public void storeRule() throws IOException {
        assertEquals(0, JniStatistic.setIntKV(7, 1));
        assertEquals(0, JniStatistic.setIntKV(7, 2));         // same size: in place
        assertEquals(0, JniStatistic.setStringKV(8, "abc"));
        assertEquals(32, JniStatistic.setStringKV(8, "ab"));  // shorter: refused
        assertEquals(0, JniStatistic.setStringKV(8, "wxyz")); // longer: appended
        assertArrayEquals(
                hex("00 00 00 2D " + MAGIC_CMD8_SEQ_VER + "  17 00  00 00 00 00  03 00"
                        + " 07 00 04 00 02 00 00 00  08 00 03 00 61 62 63  08 00 04 00 77 78 79 7A"),
                packet());
    }

    @Test
    public void textIsStoredAsItsModifiedUtf8Bytes() throws IOException {
        // e-acute (2 bytes), a CJK character (3), U+1F600 as two surrogates
        // (3 + 3), U+0000 (C0 80): 13 bytes for 5 Java chars.
        String s = "\u00e9\u4e2d\ud83d\ude00\u0000";
        assertEquals(5, s.length());
        assertEquals(0, JniStatistic.setStringKV(0x1_0009, s));
        assertArrayEquals(
                hex("00 00 00 27 " + MAGIC_CMD8_SEQ_VER + "  11 00  00 00 00 00  01 00"
                        + " 09 00 0D 00  C3 A9  E4 B8 AD  ED A0 BD ED B8 80  C0 80"),
                packet());
    }

    @Test
    public void nullAndEmptyTextAreRefused() throws IOException {
        JniStatistic.setIntKV(1, 1);
        byte[] before = packet();

        long mark = NativeLog.mark();
        assertEquals(32, JniStatistic.setStringKV(5, null));
        assertEquals(1, NativeLog.count(mark, TAG, 'I', "setStringKV value is null,{file},{line}\n"));
        assertEquals(1, NativeLog.since(mark).size());

        mark = NativeLog.mark();
        assertEquals(32, JniStatistic.setStringKV(0x1_0006, ""));
        assertEquals(1, NativeLog.count(mark, TAG, 'I', "SetStatistic传入参数错误! ,type=6,{file},{line}\n"));
        assertEquals(1, NativeLog.since(mark).size());

        assertArrayEquals(before, packet());
    }

    @Test
    public void timeStampsUnderTheirKeys() throws IOException {
        TimeCase[] cases = {
            new TimeCase(12, JniStatistic.KEY_START_TIME, JniStatistic::setStartTime),
            new TimeCase(13, JniStatistic.KEY_ACTIVE_TIME, JniStatistic::setActiveTime),
            new TimeCase(14, JniStatistic.KEY_PLAY_TIME, JniStatistic::setPlayTime),
            new TimeCase(15, JniStatistic.KEY_LOADING_TIME, JniStatistic::setLoadingTime),
            new TimeCase(110, JniStatistic.KEY_REQUEST_TIME, JniStatistic::setRequestTime),
            new TimeCase(140, JniStatistic.KEY_RESPONSE_TIME, JniStatistic::setResponseTime),
            new TimeCase(203, JniStatistic.KEY_BUFFERING_START_TIME, JniStatistic::setBufferingStartTime),
            new TimeCase(204, JniStatistic.KEY_BUFFERING_END_TIME, JniStatistic::setBufferingEndTime),
            new TimeCase(207, JniStatistic.KEY_LAST_DRAG_START_TIME, JniStatistic::setLastDragStartTime),
            new TimeCase(208, JniStatistic.KEY_LAST_DRAG_END_TIME, JniStatistic::setLastDragEndTime),
            new TimeCase(209, JniStatistic.KEY_PLAY_END_TIME, JniStatistic::setPlayEndTime),
            new TimeCase(300, 300, () -> JniStatistic.setTime(0x5_0000 + 300)),
        };
        for (TimeCase c : cases) {
            String what = "key " + c.key;
            assertEquals(what, c.key, c.constant);
            JniStatistic.clear();
            long before = System.currentTimeMillis();
            assertEquals(what, 0, c.set.call());
            assertEquals(what, 0, c.set.call()); // renewed in place: still one item
            long after = System.currentTimeMillis();

            byte[] p = packet();
            assertEquals(what, 34, p.length);
            assertArrayEquals(what, hex("00 00 00 22 " + MAGIC_CMD8_SEQ_VER + "  0C 00  00 00 00 00  01 00"),
                    Arrays.copyOf(p, 22));
            ByteBuffer item = ByteBuffer.wrap(p).order(ByteOrder.LITTLE_ENDIAN);
            assertEquals(what, c.key, item.getShort(22) & 0xFFFF);
            assertEquals(what, 8, item.getShort(24));
            int seconds = item.getInt(26);
            int micros = item.getInt(30);
            assertTrue(what + ": micros " + micros, micros >= 0 && micros < 1_000_000);
            long millis = seconds * 1000L + micros / 1000;
            assertTrue(what + ": " + millis + " not in " + before + ".." + after, millis >= before && millis <= after);
        }
    }

    @Test
    public void timeStampBehindAnIntegerOfTheSameKey() throws IOException {
        assertEquals(0, JniStatistic.setIntKV(JniStatistic.KEY_START_TIME, 9));
        assertEquals(0, JniStatistic.setStartTime());
        byte[] p = packet();
        assertArrayEquals(
                hex("00 00 00 2A " + MAGIC_CMD8_SEQ_VER + "  14 00  00 00 00 00  02 00"
                        + " 0C 00 04 00 09 00 00 00  0C 00 08 00"),
                Arrays.copyOf(p, 34));
        assertEquals(42, p.length);
    }

    @Test
    public void fullRecordRefusesEveryStore() throws IOException {
        char[] big = new char[4091];
        Arrays.fill(big, 'a');
        assertEquals(0, JniStatistic.setStringKV(1, new String(big)));
        assertEquals(32, JniStatistic.setIntKV(2, 1));
        assertEquals(32, JniStatistic.setStartTime());
        assertEquals(32, JniStatistic.setStringKV(1, new String(big))); // not even in place
        byte[] items = new byte[4095];
        Arrays.fill(items, (byte) 'a');
        items[0] = 1;
        items[1] = 0;
        items[2] = (byte) 0xFB;
        items[3] = 0x0F;
        assertArrayEquals(concat(hex("00 00 10 15 " + MAGIC_CMD8_SEQ_VER + "  FF 0F  00 00 00 00  01 00"), items),
                packet());
    }

    @Test
    public void saveResults() throws IOException {
        JniStatistic.setIntKV(100, 5);
        File missingDir = new File(tmp.getRoot(), "no-such-dir");
        File target = new File(missingDir, "report.bin");
        long mark = NativeLog.mark();
        assertEquals(JniStatistic.SAVE_ERR_WRITE, JniStatistic.saveReportData(target.getPath()));
        assertFalse(target.exists());
        assertFalse(missingDir.exists());
        assertEquals(0, NativeLog.since(mark).size());

        mark = NativeLog.mark();
        assertEquals(32, JniStatistic.saveReportData(null));
        assertEquals(1, NativeLog.count(mark, TAG, 'I', "set save path is null,{file},{line}\n"));
    }

    @Test
    public void setSavePathStoresNothing() throws IOException {
        JniStatistic.setIntKV(100, 5);
        byte[] before = packet();
        File f = new File(tmp.getRoot(), "log-path");
        assertEquals(0, JniStatistic.setSavePath(true, f.getPath()));
        assertEquals(0, JniStatistic.setSavePath(false, ""));
        long mark = NativeLog.mark();
        assertEquals(32, JniStatistic.setSavePath(true, null));
        assertEquals(1, NativeLog.count(mark, TAG, 'I', "set save path is null,{file},{line}\n"));
        assertFalse(f.exists());
        assertArrayEquals(before, packet());
    }

    @FunctionalInterface
    private interface Setter {
        int call();
    }

    private static final class TimeCase {
        final int key;
        final int constant;
        final Setter set;

        TimeCase(int key, int constant, Setter set) {
            this.key = key;
            this.constant = constant;
            this.set = set;
        }
    }
}
