package com.zandrel.plorix.api;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * A report packet read back: its header checked against the record's
 * layout (lengths, magic, version, the item count) and its items by key,
 * each key's values in packet order.
 */
final class SessionPacket {
    final int command;
    final int sequence;
    final Map<Integer, List<byte[]>> items = new LinkedHashMap<>();

    SessionPacket(byte[] p) {
        assertTrue("packet of " + p.length + " bytes", p.length >= 22 && p.length <= 4117);
        assertEquals("length field", p.length, be32(p, 0));
        assertEquals("magic", 11223344, be32(p, 4));
        command = ((p[8] & 0xFF) << 8) | (p[9] & 0xFF);
        sequence = le16(p, 10);
        assertEquals("version", 2, ((p[12] & 0xFF) << 8) | (p[13] & 0xFF));
        assertEquals("data length", p.length - 22, le16(p, 14));
        int count = le16(p, 20);
        int at = 22;
        for (int i = 0; i < count; i++) {
            int key = le16(p, at);
            int size = le16(p, at + 2);
            assertTrue("item " + i + " inside the packet", size >= 1 && at + 4 + size <= p.length);
            byte[] value = new byte[size];
            System.arraycopy(p, at + 4, value, 0, size);
            items.computeIfAbsent(key, k -> new ArrayList<>()).add(value);
            at += 4 + size;
        }
        assertEquals("items fill the packet", p.length, at);
    }

    boolean has(int key) {
        return items.containsKey(key);
    }

    /** The key's one value. */
    byte[] value(int key) {
        List<byte[]> values = items.get(key);
        assertTrue("key " + key + " in the packet", values != null);
        assertEquals("items with key " + key, 1, values.size());
        return values.get(0);
    }

    int integer(int key) {
        byte[] v = value(key);
        assertEquals("size of integer " + key, 4, v.length);
        return le32(v, 0);
    }

    String text(int key) {
        return new String(value(key), StandardCharsets.UTF_8);
    }

    /** A time stamp as microseconds since 1970. */
    long stampMicros(int key) {
        byte[] v = value(key);
        assertEquals("size of stamp " + key, 8, v.length);
        return le32(v, 0) * 1000000L + le32(v, 4);
    }

    static int le16(byte[] b, int at) {
        return (b[at] & 0xFF) | ((b[at + 1] & 0xFF) << 8);
    }

    static int le32(byte[] b, int at) {
        return le16(b, at) | (le16(b, at + 2) << 16);
    }

    static int be32(byte[] b, int at) {
        return ((b[at] & 0xFF) << 24) | ((b[at + 1] & 0xFF) << 16) | ((b[at + 2] & 0xFF) << 8) | (b[at + 3] & 0xFF);
    }
}
