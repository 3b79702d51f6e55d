package com.zandrel.plorix.api;

/**
 * Playback statistics: one statistic record, filled with keyed values and
 * sent to a report server as one binary packet, or saved to a file and sent
 * again later.
 *
 * <p>The library {@code libsta_jni.so} holds a single record for the whole
 * process; every method of this class works on it. Loading this class loads
 * the library ({@code System.loadLibrary("sta_jni")}); the record then is
 * empty, with the command {@link #DEFAULT_COMMAND}.
 *
 * <h2>Typical use</h2>
 * <pre>{@code
 * JniStatistic.clear();
 * JniStatistic.setCommand(21);
 * JniStatistic.setIntKV(100, bitrate);
 * JniStatistic.setStringKV(101, videoId);
 * JniStatistic.setStartTime();
 * ...
 * // when the session ends, still on the player's thread:
 * byte[] packet = JniStatistic.copyPacket();
 * // on a worker thread (the next session may fill the record meanwhile):
 * JniStatistic.sendPacket(packet, "stats.example.com", 9000, false, 3000);
 * }</pre>
 *
 * <p>A report that fails is lost unless the app keeps it: {@link ReportQueue}
 * saves every failed report into a directory of its own and sends the saved
 * ones again with {@link ReportQueue#flush} once the network is back.
 * {@link #saveReportData} and {@link #reportUnSuccedData} save a packet to
 * a file and send a saved file again, for an app that keeps its own files.
 *
 * <h2>Items and the store rule</h2>
 * An item is a 16-bit key and a value of 1 to 4091 bytes. Keys are the
 * caller's own; only the time-stamp methods use fixed keys ({@code KEY_*}).
 * Every {@code int} key is cut to its low 16 bits, so {@code 12 + 65536}
 * is the key 12. Values are stored as:
 * <ul>
 * <li>integers ({@link #setIntKV}, {@link #setLongKV}): 4 bytes, signed,
 *     little-endian;</li>
 * <li>text ({@link #setStringKV}): the string's modified UTF-8 bytes as the
 *     runtime's own conversion ({@code GetStringUTFChars}) gives them,
 *     without a terminator: ASCII as itself, other characters of the Basic
 *     Multilingual Plane as 2 or 3 bytes each, and the character U+0000 as
 *     C0 80. A character outside that plane is the runtime's choice: the
 *     JDK's HotSpot writes its two surrogates as 3 bytes each (6 bytes, as
 *     {@code DataOutputStream.writeUTF} does), Android's ART writes one
 *     4-byte sequence;</li>
 * <li>time stamps (the {@code set...Time} methods): 8 bytes, the seconds
 *     since 1970-01-01 00:00:00 UTC and then the microseconds within that
 *     second, each signed 32-bit little-endian, taken from the wall clock at
 *     the call.</li>
 * </ul>
 * Storing under a key:
 * <ul>
 * <li>the first value stored under a key adds an item;</li>
 * <li>a value of the same length as the key's item replaces its bytes in
 *     place (this is how a time stamp is renewed);</li>
 * <li>a shorter value is refused with {@link #ERR_PARAM} and the old value
 *     stays;</li>
 * <li>a longer value adds a further item with the same key behind the older
 *     one, which stays in the packet too.</li>
 * </ul>
 * The items take at most 4095 bytes, each 4 bytes of key and length plus its
 * value. A store for which there is no room is refused with
 * {@link #ERR_PARAM}, even when it would replace a value in place. Only
 * {@link #clear} removes items, and it removes them all.
 *
 * <h2>The packet</h2>
 * What {@link #report} sends and {@link #saveReportData} writes:
 * <pre>
 * offset size                 byte order     content
 *      0    4 length          big-endian     14 while the record is empty, else 22 + data length
 *      4    4 magic           big-endian     00 AB 41 30 (11223344)
 *      8    2 command         big-endian     {@link #setCommand}, 8 unless set
 *     10    2 sequence        little-endian  01 00
 *     12    2 version         big-endian     00 02
 * only when the record holds an item:
 *     14    2 data length     little-endian  bytes of the items
 *     16    4 reserved                       00 00 00 00
 *     20    2 item count      little-endian
 *     22      items           little-endian  key (2), value length (2), value
 * </pre>
 * An empty record is sent as the 14-byte header alone. The record stays as
 * it is after a report or a save: it can be sent again, saved, or filled
 * further.
 *
 * <h2>Results</h2>
 * Every method but {@link #setCommand} returns an {@code int}:
 * <ul>
 * <li>{@code 0} ({@link #OK}): done. From {@link #report} ({@link #REPORT_OK})
 *     and {@link #saveReportData} ({@link #SAVE_OK}) too: the packet went out,
 *     or is in the file. But from {@link #reportUnSuccedData}, 0
 *     ({@link #RESEND_FAILED}) means the file was <em>not</em> sent.</li>
 * <li>{@code 32} ({@link #ERR_PARAM}): a refused argument. A string argument
 *     that is {@code null} (or that the runtime cannot convert), an empty
 *     string value, a value with no room left in the record, or a value
 *     shorter than the one already stored under its key. Nothing was stored
 *     or sent.</li>
 * <li>{@code 1}: from {@link #reportUnSuccedData}, success
 *     ({@link #RESEND_OK}); from {@link #saveReportData}, failure
 *     ({@link #SAVE_ERR_WRITE}).</li>
 * <li>{@code 2} to {@code 6}: the failures of {@link #report}
 *     ({@code REPORT_ERR_*}).</li>
 * </ul>
 * No method returns {@code -1}. Timeouts are read as unsigned 32-bit
 * counts of milliseconds, so {@code -1} is the largest, about 49.7 days.
 * What each method's timeout bounds, and what 0 means for each, is the
 * table "Time limits" of {@code docs/behaviour.md}; what a method does
 * when memory runs out, its table "Out of memory".
 *
 * <h2>Threads</h2>
 * Every method may be called from any thread. The record has a lock of its
 * own, and {@link #report} and {@link #saveReportData} take a copy of the
 * packet under that lock when they are called, before they resolve,
 * connect or open a file, and send or write exactly that copy: a store
 * from the player's thread never waits for the network and never reaches
 * a packet being sent. {@link #report}, {@link #sendPacket} and
 * {@link #reportUnSuccedData} block their calling thread for the network
 * transfer: call them on a worker thread, not on the main thread.
 *
 * <p>Handing a finished session to a worker: the record is the process's
 * one, so the next session's {@link #clear} and stores go into the same
 * record. Take the packet with {@link #copyPacket} on the thread that
 * fills the record, when the session ends and before the next one starts,
 * and give the array to the worker, which sends it with
 * {@link #sendPacket} (or {@link ReportQueue#report(byte[], String, int,
 * boolean, int)}, which queues it when it does not go out).
 *
 * <h2>Log</h2>
 * The library logs to the Android log under the tag
 * {@code $$$JNI_Statistic$$$}: a line for every {@link #report} and for
 * each of its failures, and a line for the refusals and failures named at
 * each method. Not every refusal logs: a store refused for want of room or
 * for a shorter value, a failed send of {@link #reportUnSuccedData}, and a
 * saved file that is missing or no packet return their code without a
 * line; {@link #saveReportData} logs nothing.
 */
public final class JniStatistic {
    static {
        System.loadLibrary("sta_jni");
    }

    private JniStatistic() {}

    /** Success of a store, {@link #clear} or {@link #setSavePath}. */
    public static final int OK = 0;
    /**
     * A refused argument: a {@code null} string argument, an empty string
     * value, no room left in the record, or a value shorter than the one
     * stored under its key. Nothing was stored or sent. Also the result
     * when the runtime has no memory to copy a text argument longer than
     * 4095 bytes (a copy on the C heap): HotSpot then throws nothing, so
     * this code is all the caller sees; a runtime that throws an
     * {@link OutOfMemoryError} there has it thrown in the caller, and on
     * Android the runtime ends the process instead.
     */
    public static final int ERR_PARAM = 32;

    /** {@link #report}: the packet went out. */
    public static final int REPORT_OK = 0;
    /** {@link #report}: no socket could be created. */
    public static final int REPORT_ERR_SOCKET = 2;
    /**
     * {@link #report}: the server gave no address (an unknown host name, the
     * empty text, or 0.0.0.0).
     */
    public static final int REPORT_ERR_RESOLVE = 3;
    /** {@link #report}: the TCP connection failed, or was not made within the timeout. */
    public static final int REPORT_ERR_CONNECT = 4;
    /** {@link #report}: sending failed (the datagram was refused, or a TCP send failed). */
    public static final int REPORT_ERR_SEND = 5;
    /** {@link #report} over TCP: the packet is 4096 bytes or longer; nothing was sent. */
    public static final int REPORT_ERR_TOO_LARGE = 6;

    /** {@link #saveReportData}: the whole packet is in the file. */
    public static final int SAVE_OK = 0;
    /**
     * {@link #saveReportData}: the file could not be written whole (no such
     * directory, no room, ...); an earlier file at the path is left as it was.
     */
    public static final int SAVE_ERR_WRITE = 1;
    /** {@link #saveNewPacket}: the name is taken, nothing was written there. */
    static final int SAVE_ERR_EXISTS = 2;
    /** {@link #saveNewPacket}: the file is at the path, but its directory could not be synced. */
    static final int SAVE_ERR_DIR_SYNC = 3;

    /** {@link #reportUnSuccedData}: the file's bytes went out. */
    public static final int RESEND_OK = 1;
    /**
     * {@link #reportUnSuccedData}: nothing or not all was sent (no such or
     * empty file, a file longer than a packet, no address, no connection,
     * a failed send).
     */
    public static final int RESEND_FAILED = 0;

    /** The command of the packet header after loading and after {@link #clear}. */
    public static final int DEFAULT_COMMAND = 8;

    /** Key of {@link #setStartTime}. */
    public static final int KEY_START_TIME = 12;
    /** Key of {@link #setActiveTime}. */
    public static final int KEY_ACTIVE_TIME = 13;
    /** Key of {@link #setPlayTime}. */
    public static final int KEY_PLAY_TIME = 14;
    /** Key of {@link #setLoadingTime}. */
    public static final int KEY_LOADING_TIME = 15;
    /** Key of {@link #setRequestTime}. */
    public static final int KEY_REQUEST_TIME = 110;
    /** Key of {@link #setResponseTime}. */
    public static final int KEY_RESPONSE_TIME = 140;
    /** Key of {@link #setBufferingStartTime}. */
    public static final int KEY_BUFFERING_START_TIME = 203;
    /** Key of {@link #setBufferingEndTime}. */
    public static final int KEY_BUFFERING_END_TIME = 204;
    /** Key of {@link #setLastDragStartTime}. */
    public static final int KEY_LAST_DRAG_START_TIME = 207;
    /** Key of {@link #setLastDragEndTime}. */
    public static final int KEY_LAST_DRAG_END_TIME = 208;
    /** Key of {@link #setPlayEndTime}. */
    public static final int KEY_PLAY_END_TIME = 209;

    /**
     * Stores a 4-byte integer under a key.
     *
     * @param key the item key; only its low 16 bits count
     * @param value the value, stored as 4 bytes little-endian
     * @return {@link #OK}, or {@link #ERR_PARAM} when there is no room or the
     *     key holds a longer value
     */
    public static native int setIntKV(int key, int value);

    /**
     * Stores the low 32 bits of a {@code long} under a key, as a 4-byte
     * integer exactly like {@link #setIntKV}: {@code (1L << 32) + 5} stores 5,
     * {@code -1} stores -1.
     *
     * @param key the item key; only its low 16 bits count
     * @param value the value; its upper 32 bits are dropped
     * @return {@link #OK}, or {@link #ERR_PARAM} when there is no room or the
     *     key holds a longer value
     */
    public static native int setLongKV(int key, long value);

    /**
     * Stores a string's modified UTF-8 bytes under a key, without a
     * terminator; the item's length is their count, not the count of Java
     * characters ("é" takes 2 bytes, "中" 3).
     *
     * @param key the item key; only its low 16 bits count
     * @param value the text, at most 4091 bytes in modified UTF-8
     * @return {@link #OK}; {@link #ERR_PARAM} for {@code null} (logged as
     *     "setStringKV value is null"), for the empty string (logged by the
     *     record as "SetStatistic传入参数错误!"), when there is no room or the
     *     key holds a longer value
     */
    public static native int setStringKV(int key, String value);

    /**
     * Empties the record and sets the command back to
     * {@link #DEFAULT_COMMAND}. The packet is then the 14-byte header alone.
     *
     * @return {@link #OK}, always
     */
    public static native int clear();

    /**
     * Sends the packet to the report server: over UDP as one datagram, over
     * TCP on a connection made for this report and closed afterwards.
     * Nothing is read from the server, and the record stays as it is.
     *
     * <p>Over TCP the connection must be made within {@code nTimeout}
     * milliseconds, and the packet must be shorter than 4096 bytes; the sends
     * themselves take as long as the system needs. Over UDP the timeout is
     * not used and a packet of any length (at most 4117 bytes) is sent.
     *
     * <p>Logs "report,server=..., bUseUdp =..., nPort=..., nTimeout=..." with
     * the arguments as given (the full port number, the timeout as a signed
     * number), and a line for every failure.
     *
     * <p>Worker thread (Android's {@code @WorkerThread}): it resolves the
     * server's name and, over TCP, blocks until connected and sent. Never
     * call it on the main thread: StrictMode does not see native sockets, so
     * nothing refuses the call and the UI freezes while it runs.
     *
     * @param server a host name or a dotted IPv4 address; other text goes to
     *     the system resolver, which may read it as a number (glibc's takes
     *     {@code 127.1} for 127.0.0.1)
     * @param nPort the server's port; only its low 16 bits count
     * @param bUseUdp true for UDP, false for TCP
     * @param nTimeout TCP connect timeout in milliseconds, read as unsigned
     *     ({@code -1} is 4294967295); 0 allows no waiting
     * @return {@link #REPORT_OK}, one of {@link #REPORT_ERR_SOCKET},
     *     {@link #REPORT_ERR_RESOLVE}, {@link #REPORT_ERR_CONNECT},
     *     {@link #REPORT_ERR_SEND}, {@link #REPORT_ERR_TOO_LARGE}, or
     *     {@link #ERR_PARAM} when {@code server} is {@code null} (logged as
     *     "setStringKV value is null")
     */
    public static native int report(String server, int nPort, boolean bUseUdp, int nTimeout);

    /**
     * The packet {@link #report} would send now, as a new array: the header
     * in wire order, then the items, exactly the bytes on the wire. The
     * record stays as it is. Taken under the record's lock, so it is one
     * consistent state of the record also while another thread stores.
     * Returns at once (no network, no disk): call it on the thread that
     * fills the record, when the session ends.
     *
     * @return the packet, 14 to 4117 bytes, one new array for each call;
     *     {@code null} only when the runtime has no memory for it (an
     *     {@code OutOfMemoryError} is then pending)
     */
    public static native byte[] copyPacket();

    /**
     * Sends a packet taken earlier with {@link #copyPacket}, exactly its
     * bytes, as {@link #report} sends the record's: the same transports,
     * timeout, TCP size limit (shorter than 4096 bytes), results and log
     * lines. The record is not read.
     *
     * <p>Worker thread (Android's {@code @WorkerThread}), as {@link #report}.
     *
     * @param packet the bytes to send, 1 to 4117 of them, sent as they are
     * @param server a host name or a dotted IPv4 address
     * @param nPort the server's port; only its low 16 bits count
     * @param bUseUdp true for UDP, false for TCP
     * @param nTimeout TCP connect timeout in milliseconds, read as unsigned
     * @return the results of {@link #report}; {@link #ERR_PARAM} with nothing
     *     sent when {@code packet} is {@code null}, empty or longer than
     *     4117 bytes (logged as "packet is null" or "packet length ...") or
     *     when {@code server} is {@code null} (logged as "setStringKV value
     *     is null")
     */
    public static native int sendPacket(byte[] packet, String server, int nPort, boolean bUseUdp, int nTimeout);

    /**
     * Writes a packet to a new file at {@code path}, never over a file
     * there: written and synced under a temporary name beside it, then
     * moved to the path only if the name is free, then the directory is
     * synced. For {@link ReportQueue}: once the file is at the path
     * ({@link #SAVE_OK} or {@link #SAVE_ERR_DIR_SYNC}), its device and inode
     * go to {@code identity[0]} and {@code identity[1]} when it is given.
     *
     * @param packet the packet's bytes
     * @param path where the new file goes
     * @param identity receives the new file's device and inode; may be null
     * @return {@link #SAVE_OK}; {@link #SAVE_ERR_EXISTS} when the name is
     *     taken; {@link #SAVE_ERR_DIR_SYNC} when the file is at the path but
     *     the directory's sync failed; {@link #SAVE_ERR_WRITE} when nothing
     *     was written there; {@link #ERR_PARAM} for a refused packet or a
     *     {@code null} path
     */
    static native int saveNewPacket(byte[] packet, String path, long[] identity);

    /**
     * Stores the current time under {@link #KEY_START_TIME} (12).
     *
     * @return {@link #OK}, or {@link #ERR_PARAM} when there is no room or the
     *     key holds a longer value
     */
    public static native int setStartTime();

    /**
     * Stores the current time under {@link #KEY_ACTIVE_TIME} (13).
     *
     * @return {@link #OK} or {@link #ERR_PARAM}, as {@link #setStartTime}
     */
    public static native int setActiveTime();

    /**
     * Stores the current time under {@link #KEY_PLAY_TIME} (14).
     *
     * @return {@link #OK} or {@link #ERR_PARAM}, as {@link #setStartTime}
     */
    public static native int setPlayTime();

    /**
     * Stores the current time under {@link #KEY_PLAY_END_TIME} (209).
     *
     * @return {@link #OK} or {@link #ERR_PARAM}, as {@link #setStartTime}
     */
    public static native int setPlayEndTime();

    /**
     * Stores the current time under {@link #KEY_BUFFERING_START_TIME} (203).
     *
     * @return {@link #OK} or {@link #ERR_PARAM}, as {@link #setStartTime}
     */
    public static native int setBufferingStartTime();

    /**
     * Stores the current time under {@link #KEY_BUFFERING_END_TIME} (204).
     *
     * @return {@link #OK} or {@link #ERR_PARAM}, as {@link #setStartTime}
     */
    public static native int setBufferingEndTime();

    /**
     * Stores the current time under {@link #KEY_LAST_DRAG_START_TIME} (207).
     *
     * @return {@link #OK} or {@link #ERR_PARAM}, as {@link #setStartTime}
     */
    public static native int setLastDragStartTime();

    /**
     * Stores the current time under {@link #KEY_LAST_DRAG_END_TIME} (208).
     *
     * @return {@link #OK} or {@link #ERR_PARAM}, as {@link #setStartTime}
     */
    public static native int setLastDragEndTime();

    /**
     * Stores the current time under {@link #KEY_REQUEST_TIME} (110).
     *
     * @return {@link #OK} or {@link #ERR_PARAM}, as {@link #setStartTime}
     */
    public static native int setRequestTime();

    /**
     * Stores the current time under {@link #KEY_RESPONSE_TIME} (140).
     *
     * @return {@link #OK} or {@link #ERR_PARAM}, as {@link #setStartTime}
     */
    public static native int setResponseTime();

    /**
     * Stores the current time under {@link #KEY_LOADING_TIME} (15).
     *
     * @return {@link #OK} or {@link #ERR_PARAM}, as {@link #setStartTime}
     */
    public static native int setLoadingTime();

    /**
     * Stores the current time under any key, as the named time-stamp methods
     * do under theirs. A key that holds a 4-byte integer gets a second,
     * 8-byte item behind it.
     *
     * @param type the item key; only its low 16 bits count
     * @return {@link #OK} or {@link #ERR_PARAM}, as {@link #setStartTime}
     */
    public static native int setTime(int type);

    /**
     * Sets the command number of the packet header, which stays until the
     * next {@code setCommand} or {@link #clear}.
     *
     * @param command the command; only its low 16 bits count
     */
    public static native void setCommand(int command);

    /**
     * Has no effect; kept for callers written against earlier versions.
     * Nothing is stored: give the path to {@link #saveReportData}.
     *
     * @param flag ignored
     * @param path ignored, but must not be {@code null}
     * @return {@link #OK}, or {@link #ERR_PARAM} when {@code path} is
     *     {@code null} (logged as "set save path is null")
     */
    public static native int setSavePath(boolean flag, String path);

    /**
     * Writes the packet, exactly the bytes {@link #report} sends, to a file
     * that {@link #reportUnSuccedData} can send later. The record stays as
     * it is. The call waits for nothing but the disk.
     *
     * <ul>
     * <li>A regular file at the path, or none, is replaced only once the new
     *     one is written whole and synced: a failed save (no room, say)
     *     leaves the earlier file as it was, never a torn one. The new file
     *     is written under a temporary name beside it,
     *     {@code .<name>.sta-tmp-XXXXXX}, which fits any valid file name; a
     *     save killed part way leaves at most that one file, and the next
     *     save to the same name removes it (never the file of a save still
     *     in progress, in this process or another).</li>
     * <li>Once this returns {@link #SAVE_OK}, the file holds the whole
     *     packet also after the process is killed or the power is cut: the
     *     new file is synced, renamed to the path, and then the directory is
     *     synced, before the call returns. A kill or a power cut during the
     *     save leaves the earlier file or the new one, whole (and perhaps the
     *     temporary file). When only the directory's sync fails, the result
     *     is {@link #SAVE_ERR_WRITE} although the new file is at the
     *     path.</li>
     * <li>A new file is readable and writable by its owner only (0600); a
     *     replaced file keeps its permissions. A file the process may not
     *     write is not replaced. A file it may write in a directory it may
     *     not write to is written in place: then a failure part way can
     *     leave a torn file, as nothing can be made beside it.</li>
     * <li>A symbolic link is followed to its target, which is replaced as a
     *     regular file is; the link stays a link.</li>
     * <li>A device or a FIFO is written in place; a FIFO with no reader, or
     *     whose pipe is full, fails at once instead of waiting.</li>
     * </ul>
     *
     * @param path the file; its directory must exist
     * @return {@link #SAVE_OK} when the whole packet is in the file;
     *     {@link #SAVE_ERR_WRITE} (1) when it could not be written (no such
     *     directory, no room, no permission, a FIFO with no reader, ...),
     *     not logged; {@link #ERR_PARAM} when {@code path} is {@code null}
     *     (logged as "set save path is null")
     */
    public static native int saveReportData(String path);

    /**
     * Sends the bytes of a file written by {@link #saveReportData}, as they
     * are, over UDP as one datagram or over TCP on a connection made for this
     * call. The file stays where it is: delete it once this returned
     * {@link #RESEND_OK}. Only a regular file (or a link to one) is read:
     * anything else, a FIFO or a device, gives {@link #RESEND_FAILED} at
     * once with nothing sent. Over TCP the connect and every send are each
     * bounded by {@code nTimeout}; a server that never reads ends the call
     * with {@link #RESEND_FAILED} once a send has waited that long.
     *
     * <p>Note the sense of the result: unlike {@link #report}, 1 is success
     * and 0 failure.
     *
     * <p>Worker thread (Android's {@code @WorkerThread}): it reads the file,
     * resolves the server's name and, over TCP, blocks until connected and
     * sent. Never call it on the main thread: StrictMode does not see native
     * sockets, so nothing refuses the call and the UI freezes while it runs.
     *
     * @param server a host name or a dotted IPv4 address
     * @param nPort the server's port; only its low 16 bits count
     * @param bUseUdp true for UDP, false for TCP
     * @param nTimeout TCP connect, send and receive timeout in milliseconds,
     *     read as unsigned; 0 means no timeout
     * @param path the saved file
     * @return {@link #RESEND_OK} (1) when all of the file's bytes went out;
     *     {@link #RESEND_FAILED} (0) when they did not (no such or empty
     *     file, no regular file, a file longer than a packet, no address,
     *     no connection, a failed or timed-out send); {@link #ERR_PARAM} when {@code server} is {@code null}
     *     (logged as "utf8Server is null") or {@code path} is {@code null}
     *     (logged as "set save path is null")
     */
    public static native int reportUnSuccedData(String server, int nPort, boolean bUseUdp, int nTimeout, String path);
}
