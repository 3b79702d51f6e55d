package com.zandrel.bench;

import com.zandrel.plorix.api.JniStatistic;
import com.zandrel.plorix.api.PlaybackSession;
import java.nio.charset.StandardCharsets;
import java.util.List;

/**
 * The playback session's cases. An event (a rebuffer's start and its end:
 * two events, each counted and stamped) against the bare monotonic clock
 * read that every event makes (two {@code System.nanoTime()} calls); the
 * packet of a session against {@code copyPacket} of the process's record
 * holding the same items.
 *
 * <p>The packet case times {@code snapshot()}, which a session can repeat:
 * {@code finish()} makes its packet through the same code, with one more
 * stamp and one more integer, and can be called once a session. The
 * session holds every stamp but the play end, every measure of a snapshot
 * and two items of the app's; the record is filled with the same keys and
 * value sizes, so that both packets have the same length. A session's
 * packet does more than {@code copyPacket} by its nature: it reads the
 * clock, takes the session's monitor, copies the session's record out of
 * its image and stores its items into that copy.
 */
final class SessionBench {
    static final int BITRATE_KEY = 100;
    static final int VIDEO_KEY = 101;

    private final PlaybackSession events = new PlaybackSession();
    private final PlaybackSession packets = new PlaybackSession();
    private final int packetLength;

    SessionBench() {
        events.firstFrame();
        packets.setInt(BITRATE_KEY, 2500);
        packets.setString(VIDEO_KEY, StatBench.TEXT);
        packets.requestSent();
        packets.responseReceived();
        packets.loadingStarted();
        packets.firstFrame();
        packets.bufferingStarted();
        packets.bufferingEnded();
        packets.seekStarted();
        packets.seekEnded();
        byte[] p = packets.snapshot();
        packetLength = p.length;
        fillRecordLike(p);
        StatBench.check(JniStatistic.copyPacket().length, packetLength, "copyPacket's length");
    }

    /** Stores the packet's items into the process's record: integers, stamps and (ASCII) texts. */
    private static void fillRecordLike(byte[] p) {
        JniStatistic.clear();
        int count = (p[20] & 0xFF) | ((p[21] & 0xFF) << 8);
        int at = 22;
        for (int i = 0; i < count; i++) {
            int key = (p[at] & 0xFF) | ((p[at + 1] & 0xFF) << 8);
            int size = (p[at + 2] & 0xFF) | ((p[at + 3] & 0xFF) << 8);
            int r;
            if (size == 4) {
                r = JniStatistic.setIntKV(key, 1);
            } else if (size == 8 && key < PlaybackSession.DEFAULT_KEY_BASE) {
                r = JniStatistic.setTime(key);
            } else {
                r = JniStatistic.setStringKV(key, new String(p, at + 4, size, StandardCharsets.US_ASCII));
            }
            StatBench.check(r, JniStatistic.OK, "store of key " + key);
            at += 4 + size;
        }
    }

    private int rebuffer() {
        events.bufferingStarted();
        events.bufferingEnded();
        return 0;
    }

    private static int twoClockReads() {
        return (int) (System.nanoTime() ^ System.nanoTime());
    }

    List<BenchMain.Group> groups() {
        return List.of(
                new BenchMain.Group("session/event",
                        new BenchMain.Case("session/event", this::rebuffer),
                        new BenchMain.Case("clock/nanoTime", SessionBench::twoClockReads)),
                new BenchMain.Group("session/packet",
                        new BenchMain.Case("session/packet", () -> packets.snapshot().length),
                        new BenchMain.Case("record/copyPacket", () -> JniStatistic.copyPacket().length)));
    }

    /** Java heap bytes per event and per packet: {"name", "per_call"} lines. */
    List<String> counts() {
        double event = StatBench.heapBytesPerCall(this::rebuffer) / 2;
        double packet = StatBench.heapBytesPerCall(() -> packets.snapshot().length);
        double copied = StatBench.heapBytesPerCall(() -> JniStatistic.copyPacket().length);
        return List.of("{\"name\": \"heap/sessionEvent\", \"per_call\": " + event + "}",
                "{\"name\": \"heap/sessionPacket\", \"per_call\": " + packet + "}",
                "{\"name\": \"heap/sessionRecordCopy\", \"per_call\": " + copied + "}",
                "{\"name\": \"session/packetLength\", \"per_call\": " + packetLength + "}");
    }
}
