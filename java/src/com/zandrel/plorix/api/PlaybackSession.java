package com.zandrel.plorix.api;

import java.security.SecureRandom;

/**
 * One playback, reported as one packet: an app makes a session when a
 * playback starts, tells it what the player does, and sends the packet
 * {@link #finish} returns, with {@link JniStatistic#sendPacket} or
 * {@link ReportQueue#report}, unchanged.
 *
 * <pre>{@code
 * PlaybackSession session = new PlaybackSession();   // the start stamp
 * session.setString(101, videoId);                   // the app's own items
 * // from the player's callbacks:
 * session.firstFrame();
 * session.bufferingStarted();
 * session.bufferingEnded();
 * session.ended();
 * // when the playback is over:
 * byte[] packet = session.finish();
 * queue.report(packet, "stats.example.com", 9000, false, 3000);
 * }</pre>
 *
 * <p>Every method may be called from any thread, a player's callback
 * threads and the UI thread at once, and none throws: an event that makes no
 * sense where it comes (a {@link #bufferingEnded} without a start, a second
 * {@link #firstFrame}, {@link #resumed} while playing, anything after
 * {@link #ended} or {@link #failed}) is ignored, and what an app stores is
 * refused with the record's codes. Each session keeps a record of its own:
 * it never reads or writes what {@link JniStatistic}'s methods fill, and
 * any number of sessions (an ad player and the content, a preview,
 * picture-in-picture: one session each) report side by side. An event costs
 * one read of the monotonic clock and allocates nothing.
 *
 * <h2>The packet</h2>
 * A session's packet is a record's packet (see {@link JniStatistic}, "The
 * packet"), with the command of {@link #setCommand}, and these items:
 * <ul>
 * <li>time stamps (8 bytes: seconds and microseconds, as the record's
 *     {@code set...Time} methods write them) under the record's keys:
 *     {@link JniStatistic#KEY_START_TIME} (the session was made),
 *     {@link JniStatistic#KEY_REQUEST_TIME} ({@link #requestSent}),
 *     {@link JniStatistic#KEY_RESPONSE_TIME} ({@link #responseReceived}),
 *     {@link JniStatistic#KEY_LOADING_TIME} ({@link #loadingStarted}),
 *     {@link JniStatistic#KEY_PLAY_TIME} ({@link #firstFrame}),
 *     {@link JniStatistic#KEY_BUFFERING_START_TIME} and
 *     {@link JniStatistic#KEY_BUFFERING_END_TIME} (the last rebuffer's),
 *     {@link JniStatistic#KEY_LAST_DRAG_START_TIME} and
 *     {@link JniStatistic#KEY_LAST_DRAG_END_TIME} (the last seek's),
 *     {@link JniStatistic#KEY_PLAY_END_TIME} ({@link #finish}); each only
 *     once its event came, renewed when it comes again (as the record's
 *     setters renew theirs), the first frame's excepted. A stamp is the wall clock when the session was
 *     made plus the monotonic time since, so the stamps of one session keep
 *     their order and distances when the wall clock is set meanwhile;</li>
 * <li>the measures below, the session id as text, all else 4-byte integers,
 *     under {@link #KEY_SESSION_ID} to {@link #KEY_BEFORE_FIRST_FRAME};</li>
 * <li>the app's own items ({@link #setInt}, {@link #setString}).</li>
 * </ul>
 *
 * <h2>The measures</h2>
 * Durations are in milliseconds on the monotonic clock
 * ({@code System.nanoTime()}), which setting the wall clock does not move;
 * on Android it stands still while the device sleeps (a playing player
 * holds the device awake). Counts and durations stop at their largest
 * value, 2<sup>31</sup> - 1. A measure that has no value is not in the
 * packet (no first frame: no join time), rather than 0.
 * <ul>
 * <li>{@link #KEY_SESSION_ID}: 128 random bits as 32 lowercase hex digits,
 *     the same in every packet of the session;</li>
 * <li>{@link #KEY_SEQUENCE}: 1 in the session's first packet, one more in
 *     each further one; with the id a collector keeps one copy of a session
 *     delivered more than once, or snapshotted and then finished (the
 *     highest sequence is the latest);</li>
 * <li>{@link #KEY_JOIN_TIME_MS}: from the start to the first frame (Media3
 *     {@code PlaybackStats.getMeanJoinTimeMs}, CTA-2066 startup time); only
 *     after a first frame;</li>
 * <li>{@link #KEY_PLAY_TIME_MS}: time after the first frame spent playing,
 *     neither paused nor buffering nor seeking ({@code getTotalPlayTimeMs});
 *     {@link #KEY_PAUSE_TIME_MS}: paused after the first frame, not
 *     buffering or seeking ({@code getTotalPausedTimeMs}); both only after
 *     a first frame;</li>
 * <li>{@link #KEY_REBUFFER_COUNT}, {@link #KEY_REBUFFER_TIME_MS}: the
 *     bufferings after the first frame that did not start in a seek, and
 *     their time outside seeks ({@code totalRebufferCount},
 *     {@code getTotalRebufferTimeMs}; CTA-2066 rebuffering ratio is this
 *     time over play time plus this time); only after a first frame;</li>
 * <li>{@link #KEY_SEEK_COUNT}, {@link #KEY_SEEK_TIME_MS}: the seeks
 *     ({@link #seekStarted}; one during a seek counts too), and the time
 *     from each seek's start to its end, or, when a buffering started in the
 *     seek, to that buffering's end if later ({@code totalSeekCount},
 *     {@code getTotalSeekTimeMs});</li>
 * <li>{@link #KEY_END_STATE}: {@link #END_UNFINISHED} in a snapshot, else
 *     {@link #END_ENDED} ({@link #ended}), {@link #END_FAILED}
 *     ({@link #failed}) or {@link #END_ABANDONED} (finished without either:
 *     the viewer left);</li>
 * <li>{@link #KEY_ERROR_CODE}: the code given to {@link #failed}, only after
 *     a failure ({@code fatalErrorCount});</li>
 * <li>{@link #KEY_BEFORE_FIRST_FRAME}: in the final packet, 1 when the
 *     failure, the end or the exit came before the first frame (CTA-2066
 *     video start failure, exit before video start; Media3
 *     {@code abandonedBeforeReadyCount}), else 0.</li>
 * </ul>
 * The times stop at {@link #ended} or {@link #failed}, or else at
 * {@link #finish}.
 *
 * <h2>The key block</h2>
 * The measures' keys are {@link #DEFAULT_KEY_BASE} plus an offset (3000 to
 * 3011), clear of the record's stamps. An app whose own keys collide moves
 * the block with {@link #PlaybackSession(int)}: a session made with
 * {@code new PlaybackSession(base)} writes each measure under
 * {@code KEY_... - DEFAULT_KEY_BASE + base}; its collector must be told the
 * same base.
 */
public final class PlaybackSession {
    static {
        System.loadLibrary("sta_jni");
    }

    /** The first key of the measures' block unless a session moves it. */
    public static final int DEFAULT_KEY_BASE = 3000;
    /** The session's id: 32 lowercase hex digits, as text. */
    public static final int KEY_SESSION_ID = DEFAULT_KEY_BASE;
    /** The packet's number within the session, from 1. */
    public static final int KEY_SEQUENCE = DEFAULT_KEY_BASE + 1;
    /** Milliseconds from the start to the first frame. */
    public static final int KEY_JOIN_TIME_MS = DEFAULT_KEY_BASE + 2;
    /** Milliseconds playing after the first frame. */
    public static final int KEY_PLAY_TIME_MS = DEFAULT_KEY_BASE + 3;
    /** Milliseconds paused after the first frame. */
    public static final int KEY_PAUSE_TIME_MS = DEFAULT_KEY_BASE + 4;
    /** Bufferings after the first frame, outside seeks. */
    public static final int KEY_REBUFFER_COUNT = DEFAULT_KEY_BASE + 5;
    /** Milliseconds of those bufferings. */
    public static final int KEY_REBUFFER_TIME_MS = DEFAULT_KEY_BASE + 6;
    /** Seeks. */
    public static final int KEY_SEEK_COUNT = DEFAULT_KEY_BASE + 7;
    /** Milliseconds of seeks. */
    public static final int KEY_SEEK_TIME_MS = DEFAULT_KEY_BASE + 8;
    /** One of the {@code END_} states. */
    public static final int KEY_END_STATE = DEFAULT_KEY_BASE + 9;
    /** The code given to {@link #failed}. */
    public static final int KEY_ERROR_CODE = DEFAULT_KEY_BASE + 10;
    /** 1 when the playback was over before its first frame, else 0; final packet only. */
    public static final int KEY_BEFORE_FIRST_FRAME = DEFAULT_KEY_BASE + 11;

    /** The end state of a snapshot: the session goes on. */
    public static final int END_UNFINISHED = 0;
    /** The playback reached its end ({@link #ended}). */
    public static final int END_ENDED = 1;
    /** Finished without {@link #ended} or {@link #failed}: the viewer left. */
    public static final int END_ABANDONED = 2;
    /** The playback failed ({@link #failed}). */
    public static final int END_FAILED = 3;

    // Offsets of the measures in the key block.
    private static final int SESSION_ID = 0;
    private static final int SEQUENCE = 1;
    private static final int JOIN_TIME = 2;
    private static final int PLAY_TIME = 3;
    private static final int PAUSE_TIME = 4;
    private static final int REBUFFER_COUNT = 5;
    private static final int REBUFFER_TIME = 6;
    private static final int SEEK_COUNT = 7;
    private static final int SEEK_TIME = 8;
    private static final int END_STATE = 9;
    private static final int ERROR_CODE = 10;
    private static final int BEFORE_FIRST_FRAME = 11;
    private static final int BLOCK_SIZE = 12;

    /** The record's stamps a session writes. */
    private static final int[] STAMP_KEYS = {
        JniStatistic.KEY_START_TIME, JniStatistic.KEY_REQUEST_TIME, JniStatistic.KEY_RESPONSE_TIME,
        JniStatistic.KEY_LOADING_TIME, JniStatistic.KEY_PLAY_TIME, JniStatistic.KEY_BUFFERING_START_TIME,
        JniStatistic.KEY_BUFFERING_END_TIME, JniStatistic.KEY_LAST_DRAG_START_TIME,
        JniStatistic.KEY_LAST_DRAG_END_TIME, JniStatistic.KEY_PLAY_END_TIME,
    };
    // Indexes into STAMP_KEYS and stampAt.
    private static final int START = 0;
    private static final int REQUEST = 1;
    private static final int RESPONSE = 2;
    private static final int LOADING = 3;
    private static final int FIRST_FRAME = 4;
    private static final int REBUFFER_START = 5;
    private static final int REBUFFER_END = 6;
    private static final int SEEK_START = 7;
    private static final int SEEK_END = 8;
    private static final int PLAY_END = 9;

    /**
     * Bytes of the record that the session keeps for its own items, a stamp
     * taking 12 and an integer 8; the app's items and the id share the rest.
     */
    private static final int OWN_ROOM = 10 * 12 + (BLOCK_SIZE - 1) * 8;
    private static final int APP_ROOM = 4095 - OWN_ROOM;

    // What buffers now.
    private static final int BUFFER_NONE = 0;
    private static final int BUFFER_JOIN = 1;       // before the first frame
    private static final int BUFFER_REBUFFER = 2;   // after it, started outside a seek
    private static final int BUFFER_SEEK = 3;       // started in a seek

    private static final long NONE = Long.MIN_VALUE;
    private static final long NANOS_PER_MS = 1000000L;
    private static final SecureRandom RANDOM = new SecureRandom();
    private static final char[] HEX = "0123456789abcdef".toCharArray();

    /** The two clocks a session reads; tests replace the system's. */
    interface Clock {
        long nanoTime();

        long currentTimeMillis();
    }

    private final Object lock = new Object();
    private final Clock clock;   // null: the system's
    private final int base;
    private final String id;
    private final byte[] record;
    private final long startWallMicros;
    // Monotonic nanoseconds of each stamp's event, NONE before it.
    private final long[] stampAt = new long[STAMP_KEYS.length];
    // What finish and snapshot hand to the native, kept for reuse: the
    // measures' (key, value) pairs, then the stamps' (key, seconds,
    // microseconds) triples.
    private final int[] fields = new int[2 * BLOCK_SIZE + 3 * STAMP_KEYS.length];

    private int command = JniStatistic.DEFAULT_COMMAND;
    private int sequence;
    private boolean paused;
    private boolean seeking;
    private int buffer = BUFFER_NONE;
    private boolean over;       // ended(), failed() or finish(): the times stop
    private boolean finished;
    private int endState = END_ABANDONED;
    private int errorCode;
    private boolean beforeFirstFrame;
    private long countedTo;     // the times hold everything up to here
    private long playNanos;
    private long pauseNanos;
    private long rebufferNanos;
    private long seekNanos;
    private int rebufferCount;
    private int seekCount;

    /** Starts a session, its measures under the default key block. */
    public PlaybackSession() {
        this(DEFAULT_KEY_BASE, null);
    }

    /**
     * Starts a session whose measures are under the keys {@code base} to
     * {@code base + 11} ({@code KEY_... - DEFAULT_KEY_BASE + base}).
     *
     * @param base the block's first key, 1 to 65524
     * @throws IllegalArgumentException when the block would leave 1 to
     *     65535 or cover a key of the record's stamps (12 to 15, 110, 140,
     *     203 to 209)
     */
    public PlaybackSession(int base) {
        this(base, null);
    }

    PlaybackSession(int base, Clock clock) {
        if (base < 1 || base + BLOCK_SIZE - 1 > 0xFFFF || coversStamp(base))
            throw new IllegalArgumentException("no key block at " + base);
        this.base = base;
        this.clock = clock;
        this.id = newId();
        for (int i = 0; i < stampAt.length; i++) stampAt[i] = NONE;
        long wall = clock == null ? System.currentTimeMillis() : clock.currentTimeMillis();
        long now = now();
        startWallMicros = wall * 1000;
        stampAt[START] = now;
        countedTo = now;
        record = newRecord();
        storeText(record, base + SESSION_ID, id, APP_ROOM);
    }

    private static boolean coversStamp(int base) {
        for (int key = base; key < base + BLOCK_SIZE; key++)
            if (isStampKey(key) || key == JniStatistic.KEY_ACTIVE_TIME) return true;
        return false;
    }

    private static boolean isStampKey(int key) {
        for (int k : STAMP_KEYS)
            if (k == key) return true;
        return false;
    }

    private static String newId() {
        byte[] bits = new byte[16];
        RANDOM.nextBytes(bits);
        char[] hex = new char[32];
        for (int i = 0; i < bits.length; i++) {
            hex[2 * i] = HEX[(bits[i] >> 4) & 0xF];
            hex[2 * i + 1] = HEX[bits[i] & 0xF];
        }
        return new String(hex);
    }

    /**
     * The session's id.
     *
     * @return the 32 lowercase hex digits its packets carry under {@link #KEY_SESSION_ID}
     */
    public String id() {
        return id;
    }

    /**
     * The first key of the session's measures' block.
     *
     * @return {@link #DEFAULT_KEY_BASE}, or the base the session was made with
     */
    public int keyBase() {
        return base;
    }

    private long now() {
        return clock == null ? System.nanoTime() : clock.nanoTime();
    }

    /**
     * Counts the time since countedTo into what the session was doing. A
     * clock that went back counts nothing and counting goes on from there.
     */
    private void count(long now) {
        long d = now - countedTo;
        countedTo = now;
        if (d <= 0) return;
        if (seeking || buffer == BUFFER_SEEK) {
            seekNanos += d;
        } else if (stampAt[FIRST_FRAME] != NONE) {
            if (buffer == BUFFER_REBUFFER) rebufferNanos += d;
            else if (paused) pauseNanos += d;
            else playNanos += d;
        }
    }

    private static int more(int count) {
        return count == Integer.MAX_VALUE ? count : count + 1;
    }

    /** The request for the media went out (stamp {@link JniStatistic#KEY_REQUEST_TIME}). */
    public void requestSent() {
        stamp(REQUEST);
    }

    /** Its answer came (stamp {@link JniStatistic#KEY_RESPONSE_TIME}). */
    public void responseReceived() {
        stamp(RESPONSE);
    }

    /** The player started loading (stamp {@link JniStatistic#KEY_LOADING_TIME}). */
    public void loadingStarted() {
        stamp(LOADING);
    }

    private void stamp(int which) {
        synchronized (lock) {
            if (!over) stampAt[which] = now();
        }
    }

    /**
     * The first frame was shown (stamp {@link JniStatistic#KEY_PLAY_TIME}):
     * the join time ends, play time begins, and a buffering still under way
     * is over. A second call is ignored.
     */
    public void firstFrame() {
        synchronized (lock) {
            if (over || stampAt[FIRST_FRAME] != NONE) return;
            long now = now();
            count(now);
            stampAt[FIRST_FRAME] = now;
            if (buffer == BUFFER_JOIN) buffer = BUFFER_NONE;
        }
    }

    /**
     * The player buffers. After the first frame and outside a seek this is
     * a rebuffer: counted, and stamped ({@link JniStatistic#KEY_BUFFERING_START_TIME}).
     * Ignored while a buffering is under way.
     */
    public void bufferingStarted() {
        synchronized (lock) {
            if (over || buffer != BUFFER_NONE) return;
            long now = now();
            count(now);
            if (seeking) {
                buffer = BUFFER_SEEK;
            } else if (stampAt[FIRST_FRAME] == NONE) {
                buffer = BUFFER_JOIN;
            } else {
                buffer = BUFFER_REBUFFER;
                rebufferCount = more(rebufferCount);
                stampAt[REBUFFER_START] = now;
            }
        }
    }

    /**
     * The buffering is over; a rebuffer's end is stamped
     * ({@link JniStatistic#KEY_BUFFERING_END_TIME}). Ignored without a
     * buffering under way.
     */
    public void bufferingEnded() {
        synchronized (lock) {
            if (over || buffer == BUFFER_NONE) return;
            long now = now();
            count(now);
            if (buffer == BUFFER_REBUFFER) stampAt[REBUFFER_END] = now;
            buffer = BUFFER_NONE;
        }
    }

    /**
     * A seek starts (stamp {@link JniStatistic#KEY_LAST_DRAG_START_TIME});
     * one during a seek is counted as a further seek.
     */
    public void seekStarted() {
        synchronized (lock) {
            if (over) return;
            long now = now();
            count(now);
            seeking = true;
            seekCount = more(seekCount);
            stampAt[SEEK_START] = now;
        }
    }

    /**
     * The seek is over (stamp {@link JniStatistic#KEY_LAST_DRAG_END_TIME}).
     * Ignored without a seek under way.
     */
    public void seekEnded() {
        synchronized (lock) {
            if (over || !seeking) return;
            long now = now();
            count(now);
            seeking = false;
            stampAt[SEEK_END] = now;
        }
    }

    /** The viewer paused. Ignored while paused. */
    public void paused() {
        synchronized (lock) {
            if (over || paused) return;
            count(now());
            paused = true;
        }
    }

    /** The viewer resumed. Ignored while not paused. */
    public void resumed() {
        synchronized (lock) {
            if (over || !paused) return;
            count(now());
            paused = false;
        }
    }

    /**
     * The playback failed with the player's error code: the end state is
     * {@link #END_FAILED} and the times stop. Only the first of
     * {@link #ended} and {@code failed} counts.
     *
     * @param errorCode the player's code, reported under {@link #KEY_ERROR_CODE}
     */
    public void failed(int errorCode) {
        synchronized (lock) {
            if (over) return;
            end(END_FAILED);
            this.errorCode = errorCode;
        }
    }

    /**
     * The playback reached its end: the end state is {@link #END_ENDED}
     * and the times stop. Only the first of {@code ended} and
     * {@link #failed} counts.
     */
    public void ended() {
        synchronized (lock) {
            if (!over) end(END_ENDED);
        }
    }

    private void end(int state) {
        count(now());
        over = true;
        endState = state;
        beforeFirstFrame = stampAt[FIRST_FRAME] == NONE;
    }

    /**
     * Stores an integer item of the app's own, as {@link JniStatistic#setIntKV}
     * does in the process's record: the same store rule and codes.
     *
     * @param key the item's key (its low 16 bits)
     * @param value its value, stored as 4 bytes
     * @return {@link JniStatistic#OK}, or {@link JniStatistic#ERR_PARAM}
     *     when the record refuses it, for a key the session writes itself
     *     (its stamps' and its block's), when the app's items would leave
     *     the session no room for its own, and after {@link #finish}
     */
    public int setInt(int key, int value) {
        synchronized (lock) {
            if (finished || isOwnKey(key)) return JniStatistic.ERR_PARAM;
            try {
                return storeInt(record, key, value, APP_ROOM);
            } catch (OutOfMemoryError e) {
                return JniStatistic.ERR_PARAM;
            }
        }
    }

    /**
     * Stores a text item of the app's own, as {@link JniStatistic#setStringKV}
     * does: its modified UTF-8 bytes, the same rule and codes; a null or
     * empty text is refused.
     *
     * @param key the item's key (its low 16 bits)
     * @param value its text
     * @return as {@link #setInt}
     */
    public int setString(int key, String value) {
        synchronized (lock) {
            if (finished || isOwnKey(key)) return JniStatistic.ERR_PARAM;
            try {
                return storeText(record, key, value, APP_ROOM);
            } catch (OutOfMemoryError e) {
                // a text too long for the runtime to copy
                return JniStatistic.ERR_PARAM;
            }
        }
    }

    /**
     * Sets the command number of the session's packets from now on (its
     * low 16 bits), {@link JniStatistic#DEFAULT_COMMAND} unless set, as
     * {@link JniStatistic#setCommand} does for the process's record.
     *
     * @param command the command number
     */
    public void setCommand(int command) {
        synchronized (lock) {
            this.command = command;
        }
    }

    private boolean isOwnKey(int key) {
        int k = key & 0xFFFF;
        return isStampKey(k) || (k >= base && k < base + BLOCK_SIZE);
    }

    /**
     * The packet of the session so far, end state {@link #END_UNFINISHED},
     * without the play end stamp and {@link #KEY_BEFORE_FIRST_FRAME}: for an
     * app to queue (in {@code onStop}) before its process may be ended.
     * Each snapshot has the next sequence number; the session goes on.
     *
     * @return the packet, or null after {@link #finish} or when the runtime
     *     has no memory for it
     */
    public byte[] snapshot() {
        synchronized (lock) {
            if (finished) return null;
            if (!over) count(now());
            return packet(END_UNFINISHED, NONE);
        }
    }

    /**
     * Ends the session: stamps the play end
     * ({@link JniStatistic#KEY_PLAY_END_TIME}), stops the times unless
     * {@link #ended} or {@link #failed} did, and returns the final packet,
     * with the next sequence number. Afterwards every event is ignored, a
     * further {@code finish} or {@link #snapshot} returns null and the app's
     * stores are refused.
     *
     * @return the packet; null when the session was finished already, or
     *     when the runtime has no memory for it
     */
    public byte[] finish() {
        synchronized (lock) {
            if (finished) return null;
            long now = now();
            if (!over) end(END_ABANDONED);
            finished = true;
            return packet(endState, now);
        }
    }

    /** Builds the packet; end is the play end's time, or NONE in a snapshot. */
    private byte[] packet(int state, long end) {
        sequence = more(sequence);
        int n = 0;
        n = put(n, SEQUENCE, sequence);
        if (stampAt[FIRST_FRAME] != NONE) {
            n = put(n, JOIN_TIME, millis(stampAt[FIRST_FRAME] - stampAt[START]));
            n = put(n, PLAY_TIME, millis(playNanos));
            n = put(n, PAUSE_TIME, millis(pauseNanos));
            n = put(n, REBUFFER_COUNT, rebufferCount);
            n = put(n, REBUFFER_TIME, millis(rebufferNanos));
        }
        n = put(n, SEEK_COUNT, seekCount);
        n = put(n, SEEK_TIME, millis(seekNanos));
        n = put(n, END_STATE, state);
        if (endState == END_FAILED) n = put(n, ERROR_CODE, errorCode);
        if (end != NONE) n = put(n, BEFORE_FIRST_FRAME, beforeFirstFrame ? 1 : 0);

        int m = 0;
        int next = 2 * n;   // the stamps follow the pairs
        for (int i = 0; i < stampAt.length; i++) {
            long at = i == PLAY_END ? end : stampAt[i];
            if (at == NONE) continue;
            long micros = startWallMicros + floorDiv(at - stampAt[START], 1000);
            long seconds = floorDiv(micros, 1000000);
            fields[next++] = STAMP_KEYS[i];
            fields[next++] = (int) seconds;
            fields[next++] = (int) (micros - seconds * 1000000);
            m++;
        }
        try {
            return packet(record, command, fields, n, m);
        } catch (OutOfMemoryError e) {
            return null;
        }
    }

    private int put(int n, int offset, int value) {
        fields[2 * n] = base + offset;
        fields[2 * n + 1] = value;
        return n + 1;
    }

    /** Nanoseconds as whole milliseconds, at most 2^31 - 1, never below 0. */
    private static int millis(long nanos) {
        long ms = nanos / NANOS_PER_MS;
        return ms < 0 ? 0 : ms > Integer.MAX_VALUE ? Integer.MAX_VALUE : (int) ms;
    }

    private static long floorDiv(long a, long b) {
        long q = a / b;
        return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
    }

    // The session's record (JniPlaybackSession.h): an image of it in an
    // array, stores into it, and its packet with the session's items.
    private static native byte[] newRecord();

    private static native int storeInt(byte[] record, int key, int value, int room);

    private static native int storeText(byte[] record, int key, String value, int room);

    private static native byte[] packet(byte[] record, int command, int[] fields, int nInts, int nStamps);
}
