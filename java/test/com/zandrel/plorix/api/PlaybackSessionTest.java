package com.zandrel.plorix.api;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotEquals;
import static org.junit.Assert.assertNull;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.zandrel.testsupport.Waits;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.Test;

public class PlaybackSessionTest {
    private static final int W = 40;   // ms of one wait in a script
    // Measures are at least their waits (a sleep is never shorter; a
    // millisecond of rounding) and at most that plus what a loaded machine
    // or an emulator adds to the script's steps.
    private static final int BELOW = 2;
    private static final int ABOVE = Waits.ms(250);

    private static final String[] MEASURES = {
        "join", "play", "pause", "rebuffers", "rebuffer", "seeks", "seek", "end", "error", "before",
    };
    private static final int[] MEASURE_KEYS = {
        PlaybackSession.KEY_JOIN_TIME_MS, PlaybackSession.KEY_PLAY_TIME_MS, PlaybackSession.KEY_PAUSE_TIME_MS,
        PlaybackSession.KEY_REBUFFER_COUNT, PlaybackSession.KEY_REBUFFER_TIME_MS, PlaybackSession.KEY_SEEK_COUNT,
        PlaybackSession.KEY_SEEK_TIME_MS, PlaybackSession.KEY_END_STATE, PlaybackSession.KEY_ERROR_CODE,
        PlaybackSession.KEY_BEFORE_FIRST_FRAME,
    };
    private static final Set<String> DURATIONS = Set.of("join", "play", "pause", "rebuffer", "seek");

    /** A session's events as a script: event names, and "wait" for W ms on the real clock. */
    private static final String[][] SCRIPTS = {
        {"watched to the end",
         "wait first wait pause wait resume wait buffer wait unbuffer wait seek buffer wait unseek unbuffer wait end",
         "join 40 play 160 pause 40 rebuffers 1 rebuffer 40 seeks 1 seek 40 end 1 before 0"},
        {"left before the first frame", "request wait response load buffer wait",
         "seeks 0 seek 0 end 2 before 1"},
        {"failed after the start, times stop there", "first wait fail1002 wait",
         "join 0 play 40 pause 0 rebuffers 0 rebuffer 0 seeks 0 seek 0 end 3 error 1002 before 0"},
        {"failed before the first frame", "buffer wait fail7 first wait",
         "seeks 0 seek 0 end 3 error 7 before 1"},
        {"a seek's buffering outlasts the seek: seek time, no rebuffer",
         "first seek buffer wait unseek wait unbuffer end",
         "join 0 play 0 pause 0 rebuffers 0 rebuffer 0 seeks 1 seek 80 end 1 before 0"},
        {"a rebuffer while paused is a rebuffer, a pause in a seek is seek time",
         "first pause buffer wait unbuffer wait seek wait unseek resume wait end",
         "join 0 play 40 pause 40 rebuffers 1 rebuffer 40 seeks 1 seek 40 end 1 before 0"},
        {"events out of order are ignored",
         "unbuffer unseek resume first wait first pause pause wait resume resume end buffer seek pause fail9",
         "join 0 play 40 pause 40 rebuffers 0 rebuffer 0 seeks 0 seek 0 end 1 before 0"},
        {"abandoned while playing", "wait first wait",
         "join 40 play 40 pause 0 rebuffers 0 rebuffer 0 seeks 0 seek 0 end 2 before 0"},
    };

    private static void run(PlaybackSession s, String script) throws InterruptedException {
        for (String step : script.split(" ")) {
            if (step.startsWith("fail")) {
                s.failed(Integer.parseInt(step.substring(4)));
                continue;
            }
            switch (step) {
                case "wait": Thread.sleep(W); break;
                case "request": s.requestSent(); break;
                case "response": s.responseReceived(); break;
                case "load": s.loadingStarted(); break;
                case "first": s.firstFrame(); break;
                case "buffer": s.bufferingStarted(); break;
                case "unbuffer": s.bufferingEnded(); break;
                case "seek": s.seekStarted(); break;
                case "unseek": s.seekEnded(); break;
                case "pause": s.paused(); break;
                case "resume": s.resumed(); break;
                case "end": s.ended(); break;
                default: throw new AssertionError("no step " + step);
            }
        }
    }

    private static Map<String, Integer> parse(String expected) {
        Map<String, Integer> m = new HashMap<>();
        String[] f = expected.split(" ");
        for (int i = 0; i < f.length; i += 2) m.put(f[i], Integer.parseInt(f[i + 1]));
        return m;
    }

    @Test
    public void scriptedSessionsGiveTheirMeasures() throws Exception {
        for (String[] row : SCRIPTS) {
            PlaybackSession s = new PlaybackSession();
            run(s, row[1]);
            SessionPacket p = new SessionPacket(s.finish());
            Map<String, Integer> want = parse(row[2]);
            for (int i = 0; i < MEASURES.length; i++) {
                String what = row[0] + ": " + MEASURES[i];
                Integer e = want.get(MEASURES[i]);
                if (e == null) {
                    assertFalse(what + " absent", p.has(MEASURE_KEYS[i]));
                    continue;
                }
                int got = p.integer(MEASURE_KEYS[i]);
                if (DURATIONS.contains(MEASURES[i])) {
                    assertTrue(what + " = " + got + ", want " + e, got >= e - BELOW && got <= e + ABOVE);
                } else {
                    assertEquals(what, (int) e, got);
                }
            }
            assertEquals(row[0] + ": sequence", 1, p.integer(PlaybackSession.KEY_SEQUENCE));
            assertTrue(row[0] + ": play end stamp", p.has(JniStatistic.KEY_PLAY_END_TIME));
        }
    }

    /** A clock the test moves: nanoseconds and the wall clock, in step unless told otherwise. */
    static final class TestClock implements PlaybackSession.Clock {
        long nanos = 5_000_000_000L;
        long wallMillis = 1_700_000_000_123L;

        @Override
        public long nanoTime() {
            return nanos;
        }

        @Override
        public long currentTimeMillis() {
            return wallMillis;
        }

        void advance(long ms) {
            nanos += ms * 1_000_000L;
            wallMillis += ms;
        }
    }

    @Test
    public void stampsFollowTheMonotonicClockWhenTheWallClockIsSet() {
        for (long step : new long[] {-3_600_000L, 3_600_000L}) {
            TestClock c = new TestClock();
            PlaybackSession s = new PlaybackSession(PlaybackSession.DEFAULT_KEY_BASE, c);
            c.advance(250);
            s.firstFrame();
            c.wallMillis += step;   // the wall clock is set mid-session
            c.advance(1000);
            s.bufferingStarted();
            c.advance(500);
            s.bufferingEnded();
            c.advance(2000);
            SessionPacket p = new SessionPacket(s.finish());
            assertEquals(250, p.integer(PlaybackSession.KEY_JOIN_TIME_MS));
            assertEquals(3000, p.integer(PlaybackSession.KEY_PLAY_TIME_MS));
            assertEquals(500, p.integer(PlaybackSession.KEY_REBUFFER_TIME_MS));
            long start = p.stampMicros(JniStatistic.KEY_START_TIME);
            assertEquals(1_700_000_000_123_000L, start);
            assertEquals(start + 250_000, p.stampMicros(JniStatistic.KEY_PLAY_TIME));
            assertEquals(start + 1_250_000, p.stampMicros(JniStatistic.KEY_BUFFERING_START_TIME));
            assertEquals(start + 1_750_000, p.stampMicros(JniStatistic.KEY_BUFFERING_END_TIME));
            assertEquals(start + 3_750_000, p.stampMicros(JniStatistic.KEY_PLAY_END_TIME));
        }
    }

    @Test
    public void monotonicStepsCountForwardOnlyAndDurationsSaturate() {
        TestClock c = new TestClock();
        PlaybackSession s = new PlaybackSession(PlaybackSession.DEFAULT_KEY_BASE, c);
        s.firstFrame();
        s.paused();
        c.nanos += 3_600_000L * 1_000_000L;   // an hour asleep while paused
        s.resumed();
        c.nanos -= 3_600_000L * 1_000_000L;   // a clock that went back counts nothing
        c.advance(100);
        s.paused();
        c.advance(40);
        SessionPacket p = new SessionPacket(s.snapshot());
        // The step back swallowed the 100 ms played; the pause after it counts.
        assertEquals(3_600_040, p.integer(PlaybackSession.KEY_PAUSE_TIME_MS));
        assertEquals(0, p.integer(PlaybackSession.KEY_PLAY_TIME_MS));
        c.advance(30L * 24 * 3_600_000);   // 30 days paused: past 2^31 ms
        p = new SessionPacket(s.finish());
        assertEquals(Integer.MAX_VALUE, p.integer(PlaybackSession.KEY_PAUSE_TIME_MS));
    }

    @Test
    public void aHundredThousandRebuffersAreCountedInAPacketOfTheSameSize() {
        TestClock c = new TestClock();
        PlaybackSession s = new PlaybackSession(PlaybackSession.DEFAULT_KEY_BASE, c);
        s.firstFrame();
        s.bufferingStarted();
        c.advance(1);
        s.bufferingEnded();
        int oneRebuffer = s.snapshot().length;
        for (int i = 1; i < 100_000; i++) {
            s.bufferingStarted();
            c.advance(1);
            s.bufferingEnded();
        }
        byte[] last = s.finish();
        SessionPacket p = new SessionPacket(last);
        assertEquals(100_000, p.integer(PlaybackSession.KEY_REBUFFER_COUNT));
        assertEquals(100_000, p.integer(PlaybackSession.KEY_REBUFFER_TIME_MS));
        // The final packet adds the play end stamp (12 bytes) and KEY_BEFORE_FIRST_FRAME (8).
        assertEquals(oneRebuffer + 20, last.length);
    }

    @Test
    public void snapshotThenFinishShareTheIdWithRisingSequence() {
        TestClock c = new TestClock();
        PlaybackSession s = new PlaybackSession(PlaybackSession.DEFAULT_KEY_BASE, c);
        assertEquals(JniStatistic.OK, s.setInt(100, 7));
        s.firstFrame();
        c.advance(300);
        SessionPacket first = new SessionPacket(s.snapshot());
        c.advance(200);
        SessionPacket second = new SessionPacket(s.snapshot());
        s.ended();
        s.setCommand(21 + 65536);
        SessionPacket last = new SessionPacket(s.finish());

        String id = first.text(PlaybackSession.KEY_SESSION_ID);
        assertTrue(id, id.matches("[0-9a-f]{32}"));
        assertEquals(id, s.id());
        int seq = 1;
        for (SessionPacket p : List.of(first, second, last)) {
            assertEquals(id, p.text(PlaybackSession.KEY_SESSION_ID));
            assertEquals(seq++, p.integer(PlaybackSession.KEY_SEQUENCE));
            assertEquals(7, p.integer(100));
            assertEquals(p == last ? 21 : JniStatistic.DEFAULT_COMMAND, p.command);
        }
        for (SessionPacket p : List.of(first, second)) {
            assertEquals(PlaybackSession.END_UNFINISHED, p.integer(PlaybackSession.KEY_END_STATE));
            assertFalse(p.has(JniStatistic.KEY_PLAY_END_TIME));
            assertFalse(p.has(PlaybackSession.KEY_BEFORE_FIRST_FRAME));
        }
        assertEquals(300, first.integer(PlaybackSession.KEY_PLAY_TIME_MS));
        assertEquals(500, second.integer(PlaybackSession.KEY_PLAY_TIME_MS));
        assertEquals(500, last.integer(PlaybackSession.KEY_PLAY_TIME_MS));
        assertEquals(PlaybackSession.END_ENDED, last.integer(PlaybackSession.KEY_END_STATE));
        assertNotEquals(id, new PlaybackSession().id());

        // Finished: nothing more is handed out or stored.
        assertNull(s.finish());
        assertNull(s.snapshot());
        assertEquals(JniStatistic.ERR_PARAM, s.setInt(101, 1));
        assertEquals(JniStatistic.ERR_PARAM, s.setString(101, "late"));
        s.bufferingStarted();
        s.paused();
        s.failed(5);
    }

    @Test
    public void storesFollowTheRecordsRulesAndCodes() {
        PlaybackSession s = new PlaybackSession();
        char[] longText = new char[4092];
        Arrays.fill(longText, 'x');
        Object[][] cases = {
            // key, value, expected code
            {100, 5, JniStatistic.OK},
            {100, 6, JniStatistic.OK},                        // same size: in place
            {101, "abc", JniStatistic.OK},
            {101, "ab", JniStatistic.ERR_PARAM},              // shorter than the item
            {101, "abcd", JniStatistic.OK},                   // longer: a further item
            {102, null, JniStatistic.ERR_PARAM},
            {102, "", JniStatistic.ERR_PARAM},
            {102, new String(longText), JniStatistic.ERR_PARAM},
            {PlaybackSession.KEY_REBUFFER_COUNT, 1, JniStatistic.ERR_PARAM},   // the session's own keys
            {PlaybackSession.KEY_SESSION_ID + 65536, "x", JniStatistic.ERR_PARAM},
            {JniStatistic.KEY_PLAY_END_TIME, 1, JniStatistic.ERR_PARAM},
            {JniStatistic.KEY_ACTIVE_TIME, 1, JniStatistic.OK},   // not one the session writes
        };
        for (Object[] c : cases) {
            int key = (Integer) c[0];
            int got = c[1] instanceof Integer ? s.setInt(key, (Integer) c[1]) : s.setString(key, (String) c[1]);
            assertEquals("store under " + key + " of " + c[1], (int) (Integer) c[2], got);
        }
        SessionPacket p = new SessionPacket(s.finish());
        assertEquals(6, p.integer(100));
        assertEquals(2, p.items.get(101).size());
        assertFalse(p.has(102));
    }

    @Test
    public void theAppsItemsLeaveRoomForTheSessionsOwn() {
        TestClock c = new TestClock();
        PlaybackSession s = new PlaybackSession(PlaybackSession.DEFAULT_KEY_BASE, c);
        int key = 1000;
        while (s.setString(key, "0123456789abcdef0123456789abcdef") == JniStatistic.OK) key++;
        assertTrue("stored " + (key - 1000), key - 1000 > 90);
        s.requestSent();
        s.responseReceived();
        s.loadingStarted();
        s.firstFrame();
        s.bufferingStarted();
        s.bufferingEnded();
        s.seekStarted();
        s.seekEnded();
        s.failed(3);
        byte[] last = s.finish();
        SessionPacket p = new SessionPacket(last);
        for (int k = PlaybackSession.KEY_SESSION_ID; k <= PlaybackSession.KEY_BEFORE_FIRST_FRAME; k++)
            assertTrue("measure " + k, p.has(k));
        assertTrue(p.has(JniStatistic.KEY_PLAY_END_TIME));
        assertTrue(last.length <= 4117);
    }

    /** The natives check the record they are handed: one with lengths out of bounds is refused whole. */
    @Test
    public void aRecordWithLengthsOutOfBoundsIsRefused() throws Exception {
        java.lang.reflect.Field f = PlaybackSession.class.getDeclaredField("record");
        f.setAccessible(true);
        for (int at : new int[] {0, 14}) {   // nLen, nDataLen
            PlaybackSession s = new PlaybackSession();
            byte[] record = (byte[]) f.get(s);
            record[at + 1] = 0x7F;
            assertEquals(JniStatistic.ERR_PARAM, s.setInt(100, 1));
            assertEquals(JniStatistic.ERR_PARAM, s.setString(100, "x"));
            assertNull(s.snapshot());
        }
    }

    @Test
    public void aMovedKeyBlockCarriesTheMeasures() {
        PlaybackSession s = new PlaybackSession(40000);
        assertEquals(40000, s.keyBase());
        assertEquals(JniStatistic.OK, s.setInt(PlaybackSession.KEY_SEQUENCE, 9));   // the default block is free
        assertEquals(JniStatistic.ERR_PARAM, s.setInt(40001, 9));
        SessionPacket p = new SessionPacket(s.finish());
        assertEquals(s.id(), p.text(40000));
        assertEquals(1, p.integer(40001));
        assertEquals(PlaybackSession.END_ABANDONED, p.integer(40009));
        assertEquals(9, p.integer(PlaybackSession.KEY_SEQUENCE));
        for (int bad : new int[] {0, 65525, 12 - 11, 200, 209, -5}) {
            try {
                new PlaybackSession(bad);
                fail("key base " + bad);
            } catch (IllegalArgumentException expected) {
                // refused
            }
        }
    }

    @Test
    public void sessionsOnEightThreadsEachGetTheirOwnItemsAndLeaveTheRecordAlone() throws Exception {
        JniStatistic.clear();
        JniStatistic.setCommand(21);
        JniStatistic.setIntKV(100, 4242);
        JniStatistic.setStringKV(101, "process");
        JniStatistic.setStartTime();
        byte[] before = JniStatistic.copyPacket();
        int headerSequence = SessionPacket.le16(before, 10);

        final int threads = 8;
        final int sessions = 200;
        CyclicBarrier start = new CyclicBarrier(threads);
        Set<String> ids = ConcurrentHashMap.newKeySet();
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        List<Future<?>> done = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            final int me = t;
            done.add(pool.submit(() -> {
                start.await();
                for (int i = 0; i < sessions; i++) {
                    PlaybackSession s = new PlaybackSession();
                    assertEquals(JniStatistic.OK, s.setInt(100, me));
                    assertEquals(JniStatistic.OK, s.setString(101, "t" + me + "-" + i));
                    s.firstFrame();
                    for (int r = 0; r <= me; r++) {
                        s.bufferingStarted();
                        s.bufferingEnded();
                    }
                    SessionPacket p = new SessionPacket(s.finish());
                    assertEquals(me, p.integer(100));
                    assertEquals("t" + me + "-" + i, p.text(101));
                    assertEquals(me + 1, p.integer(PlaybackSession.KEY_REBUFFER_COUNT));
                    assertEquals(headerSequence, p.sequence);
                    assertTrue(ids.add(p.text(PlaybackSession.KEY_SESSION_ID)));
                }
                return null;
            }));
        }
        pool.shutdown();
        assertTrue(pool.awaitTermination(Waits.ms(60_000), TimeUnit.MILLISECONDS));
        for (Future<?> f : done) f.get();
        assertEquals(threads * sessions, ids.size());
        assertArrayEquals(before, JniStatistic.copyPacket());
    }

    @Test
    public void eventsFromSeveralThreadsAtOnceAreEachCounted() throws Exception {
        PlaybackSession s = new PlaybackSession();
        s.firstFrame();
        final int threads = 4;
        final int seeks = 5000;
        CyclicBarrier start = new CyclicBarrier(threads);
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        List<Future<?>> done = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            done.add(pool.submit(() -> {
                start.await();
                for (int i = 0; i < seeks; i++) {
                    s.seekStarted();
                    s.paused();
                    s.resumed();
                }
                return null;
            }));
        }
        pool.shutdown();
        assertTrue(pool.awaitTermination(Waits.ms(60_000), TimeUnit.MILLISECONDS));
        for (Future<?> f : done) f.get();
        assertEquals(threads * seeks, new SessionPacket(s.finish()).integer(PlaybackSession.KEY_SEEK_COUNT));
    }
}
