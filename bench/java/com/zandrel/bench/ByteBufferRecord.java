package com.zandrel.bench;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * The statistic record written in pure Java on a little-endian
 * {@link ByteBuffer}: the same layout of keyed items and the same store
 * rule as the library's record, the code a Java developer would otherwise
 * write. It is the baseline of the JNI store calls.
 */
final class ByteBufferRecord {
    static final int OK = 0;
    static final int ERR_PARAM = 32;

    private static final int BODY = 22;         // header and body prefix
    private static final int DATA_LIMIT = 4095; // bytes of items at most
    private static final int ITEM_HEAD = 4;     // key and size, 16 bits each
    private static final int MAX_VALUE = 65534;
    private static final int LEN = 0, DATA_LEN = 14, ITEM_COUNT = 20;

    private final ByteBuffer buf = ByteBuffer.allocate(BODY + DATA_LIMIT + 1).order(ByteOrder.LITTLE_ENDIAN);
    private final ByteBuffer value = ByteBuffer.allocate(8).order(ByteOrder.LITTLE_ENDIAN);
    private int dataLen;
    private int count;

    void clear() {
        buf.clear();
        while (buf.hasRemaining()) buf.put((byte) 0);
        dataLen = 0;
        count = 0;
        buf.putInt(LEN, 14);
    }

    /** Offset within the items of the first item with the key, or -1. */
    private int find(int key) {
        int at = 0;
        for (int i = 0; i < count; i++) {
            if (i > 0) at += ITEM_HEAD + (buf.getShort(BODY + at + 2) & 0xFFFF);
            if ((buf.getShort(BODY + at) & 0xFFFF) == key) return at;
        }
        return -1;
    }

    /** Stores len bytes of src from offset 0 under the key's low 16 bits. */
    int store(int key, byte[] src, int len) {
        key &= 0xFFFF;
        if (len == 0 || len > MAX_VALUE) return ERR_PARAM;
        if (len + ITEM_HEAD > DATA_LIMIT || dataLen + ITEM_HEAD + len > DATA_LIMIT) return ERR_PARAM;
        int at = find(key);
        if (at >= 0) {
            int size = buf.getShort(BODY + at + 2) & 0xFFFF;
            if (size == len) {
                buf.put(BODY + at + ITEM_HEAD, src, 0, len);
                return OK;
            }
            if (size > len) return ERR_PARAM;
        }
        at = BODY + dataLen;
        buf.putShort(at, (short) key);
        buf.putShort(at + 2, (short) len);
        buf.put(at + ITEM_HEAD, src, 0, len);
        dataLen += ITEM_HEAD + len;
        count++;
        buf.putShort(DATA_LEN, (short) dataLen);
        buf.putShort(ITEM_COUNT, (short) count);
        buf.putInt(LEN, BODY + dataLen);
        return OK;
    }

    int storeInt(int key, int v) {
        value.putInt(0, v);
        return store(key, value.array(), 4);
    }

    int storeString(int key, String s) {
        byte[] utf8 = s.getBytes(java.nio.charset.StandardCharsets.UTF_8);
        return store(key, utf8, utf8.length);
    }

    /** The current time as seconds and microseconds, each 32 bits. */
    int storeTime(int key) {
        java.time.Instant now = java.time.Instant.now();
        value.putInt(0, (int) now.getEpochSecond());
        value.putInt(4, now.getNano() / 1000);
        return store(key, value.array(), 8);
    }
}
