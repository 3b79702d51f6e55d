package com.zandrel.plorix.api;

import java.io.File;
import java.io.IOException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Random;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.locks.ReentrantLock;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * A persisted queue of the reports that could not go out: a report that
 * fails is saved into a directory of the app's own, and {@link #flush} sends
 * the saved reports again, oldest first, once the network is back.
 *
 * <pre>{@code
 * ReportQueue queue = new ReportQueue(new File(context.getFilesDir(), "reports"), 200, 256 * 1024);
 * // on the player's thread, when the session ends (the record filled with
 * // JniStatistic.clear, set..., ...):
 * byte[] packet = JniStatistic.copyPacket();
 * // on a worker thread: sent, or saved when it fails
 * queue.report(packet, "stats.example.com", 9000, false, 3000);
 * // later, when the network is back (on a worker thread too):
 * int sent = queue.flush("stats.example.com", 9000, false, 3000);
 * }</pre>
 *
 * <h2>Files</h2>
 * Each saved report is one file of the directory, holding exactly the packet
 * whose send failed, named by a sequence number:
 * {@code 0000000000000000042.report}. A new report gets the next number
 * after the highest one given in the directory (the lock file keeps it) and
 * every numbered file the queue knows of: numbers never go down, so a
 * number a queue may still hold is never given to another report. Its file
 * is made only
 * where no file of that name exists: a save never replaces another file,
 * whatever is at the name, and a name found taken makes the queue read the
 * directory again and take the next free number. The numbers give the
 * order in which {@link #flush} sends. They go from 1 to
 * {@code Long.MAX_VALUE - 1}; once a numbered file (a set-aside one too)
 * has the last of them, a failed report cannot be queued and is counted by
 * {@link #dropped}.
 * A report is written whole into a temporary file beside its name
 * ({@code .<name>.sta-tmp-XXXXXX}), synced, and only then moved to the
 * number; so a file under a number is always a whole packet. A save killed
 * part way leaves its temporary file, which a later save or flush removes
 * once no save holds it (a save in progress, the app's own
 * {@link JniStatistic#saveReportData} into the directory too, is never
 * touched). The directory also holds the lock file {@code .lock}. Nothing
 * else in it is read, sent or removed.
 * The queue works on {@code java.io.File} and {@code RandomAccessFile}
 * and natives of the library, which Android has on every version: an app
 * with a minimum SDK below 26 needs no core library desugaring for it.
 *
 * <h2>Bounds</h2>
 * The queue holds at most {@code maxReports} reports and {@code maxBytes}
 * bytes of them. When a new report takes it over either bound, the oldest
 * reports are deleted until it is within both again (the new one too, when
 * it alone is larger than {@code maxBytes}). {@link #dropped} counts them,
 * and also every failed report that could not be saved (no room on the
 * disk, no such directory, no number left) or could never be sent (see
 * {@link #report(byte[], String, int, boolean, int)}).
 * A saved report that cannot be deleted (an immutable file, a file on a busy
 * mount) stays where it is, is counted once by {@link #undeletable}, and
 * counts for no bound: the other reports are bounded as if it were not
 * there. Such a file is sent at most once by a process: {@link #flush}
 * passes over it once it went out, for as long as it holds those bytes.
 * A report that cannot be read (a file of another user, no descriptor left)
 * counts as the report its name says, and is deleted when it is the oldest.
 * A report that a flush is sending at that moment is left to it, which
 * deletes it once sent: until then the queue is over its bound by that one.
 * The bounds hold also without the lock file (below).
 *
 * <h2>Files that are not saved reports</h2>
 * A numbered name the queue does not make (19 digits above
 * {@code Long.MAX_VALUE - 1}), and a numbered file that is no saved packet
 * (its magic or version is wrong, its length field differs from the
 * file's length, it is shorter than a header or longer than the largest
 * packet, 4117 bytes, or it is no regular file: a directory, or a
 * symbolic link, also one to a saved report) is never sent and never
 * deleted: it is renamed to {@code <name>.bad}, so that it is not tried
 * again and stays for a look, and counted by {@link #setAside}. Such a file
 * counts for no bound: before the bounds delete a report, the files of the
 * directory the queue has not checked yet are checked. Names above
 * {@code Long.MAX_VALUE - 1} count for no numbering, set aside or not. A
 * file that cannot be renamed (its {@code .bad} name is taken by a
 * directory, say) stays where it is, is passed over by the bounds and by
 * {@link #flush}, and is tried again once the queue reads the directory
 * again.
 *
 * <h2>Threads and processes</h2>
 * Every method may be called from any thread. A save, the bounds and a
 * flush's listing take the directory's lock: an
 * exclusive {@code flock} on {@code .lock}, which two queues on the
 * directory hold in turn, in one process or in two (also through two paths
 * to it, a bind mount), and which the system releases when a process dies.
 * Each holds it only for work on the disk, never across a network send: a
 * flush sends without it, so {@link #report} never waits behind a flush's
 * send, of this directory or of any other. A flush holds each report's
 * file open, with an {@code flock} of its own, from its read until it has
 * deleted it, without the directory's lock; it moves the lock file's
 * counter on once, when it ends. A file is deleted, by a flush or by the
 * bounds, only while its name still holds the file that was read (the same
 * device and inode), and never while a flush holds it: a report saved
 * under a name meanwhile is never deleted for another, and each deleted
 * report is counted once, as sent or as dropped.
 * Whoever waits for the lock waits
 * at most {@link #LOCK_WAIT_MS} for a holder that does not let go (a
 * stopped process); then a save is made without it: it reads the
 * directory again, makes its file only where no file is and keeps the
 * bounds.
 * Flushes of one directory run one at a time, in one process or in
 * several (a second lock, on the directory itself): so two queues never
 * send the same file at the same time. A flush that finds another one
 * under way waits at most {@link #LOCK_WAIT_MS} for it in this process and
 * as long again in another, and otherwise returns 0 and leaves the reports
 * to it; its listing and its last step may each wait {@link #LOCK_WAIT_MS}
 * more for the directory's lock.
 * A {@code .lock} that is no regular file (a directory, a symbolic link,
 * which is never followed) leaves the queue working without that lock:
 * every save then reads the directory again, makes its file only where no
 * file is, and keeps the bounds. Without that file no number is kept for
 * good: a queue numbers on from the highest it has seen, another process
 * from the highest it finds.
 *
 * <p>The queue keeps what it knows of the directory in memory (the numbers
 * and sizes of its reports), shared by the queues of the process on the
 * same path, so that a save costs the same with 10,000 reports queued as
 * with 10. A change made by another queue's process is seen by a counter
 * in {@code .lock} that each change moves on; the directory is then read
 * again, once. A lock file made again (the directory emptied, lock file and
 * all) starts its counter at a random value, so that no queue takes what it
 * knows of the old one for current. A number that names a new file (a save
 * without the lock file took it again) is known by its device and inode:
 * what was known of the old file is not carried over to it.
 *
 * <p>What is saved is always the packet whose send failed:
 * {@link #report(byte[], String, int, boolean, int)} saves the bytes it was
 * given, and {@link #report(String, int, boolean, int)} takes the record's
 * packet when it is called ({@link JniStatistic#copyPacket}) and sends and
 * saves that copy, so a store or {@link JniStatistic#clear} meanwhile (the
 * next session) is not in it.
 *
 * <h2>Delivery: at least once</h2>
 * A report that {@link #report} has returned from is sent, or in the
 * directory until a flush sent it or the bounds dropped it, also when the
 * process is killed at any moment (or, when it could not be saved at all,
 * counted by {@link #dropped}). A saved report is
 * deleted only after it went out, so a process killed between the send and
 * the delete sends that one report again at the next flush: a report can
 * arrive twice, at most one per process death, and a report that cannot
 * be deleted once per process. A report server that must
 * not count one twice can tell them apart by their content (a session id
 * of the app's own, for example).
 *
 * <p>A power cut or a crash of the whole system: a report that
 * {@link #report} has returned from is saved for good, as the save syncs
 * the packet, moves it to its number and syncs the directory before it
 * returns, and a directory the queue made is synced into its parent. When
 * only the directory's sync fails, the report is in the queue (not counted
 * as dropped) but may be lost to a power cut. A report whose save the cut
 * interrupted is not queued (a temporary file at most, which a later save
 * or flush removes). The deletions of sent and dropped reports and the
 * renames to {@code .bad} are not synced: the file system commits them by
 * itself (ext4 within seconds), so after a cut a report sent just before it
 * can be sent again, one dropped just before it can be back, and a file set
 * aside just before it can be back under its number, to be set aside again.
 *
 * <h2>UDP and TCP</h2>
 * Over UDP a send only says that the datagram was handed to the system, not
 * that it arrived: a flush over UDP to a server that is down deletes the
 * reports as sent. Use TCP for queued re-sends, where a send succeeds only
 * once the connection was made and every byte was handed to it.
 * TCP carries reports shorter than 4096 bytes only, as
 * {@link JniStatistic#report} does: {@link #report} refuses a longer one
 * for TCP at once, without connecting, and counts it dropped (over UDP it
 * is sent, and queued when that fails); a flush over TCP passes over a
 * saved report of 4096 bytes or more, which stays for a flush over UDP or
 * for the bounds.
 *
 * <p>No method throws for a failed file operation: the results and the
 * counts say what happened. The time limits of {@link #report} and
 * {@link #flush} are those of {@link JniStatistic#report} and
 * {@link JniStatistic#reportUnSuccedData} (the table "Time limits" of
 * {@code docs/behaviour.md}).
 */
public final class ReportQueue {
    static {
        System.loadLibrary("sta_jni");
    }

    /** Suffix of a saved report's file name. */
    public static final String REPORT_SUFFIX = ".report";
    /** Suffix added to a numbered file that is not a saved report. */
    public static final String SET_ASIDE_SUFFIX = ".bad";
    /**
     * The longest wait, in milliseconds, for another holder of the
     * directory's lock, or for another flush of the directory.
     */
    public static final int LOCK_WAIT_MS = 1000;

    static final String LOCK_NAME = ".lock";
    /** The last number the queue gives, so that every number it makes has one after it. */
    static final long LAST_NUMBER = Long.MAX_VALUE - 1;
    /** A numbered name: its 19 digits, then what follows {@code .report} (empty for a report's own name). */
    private static final Pattern NUMBERED_NAME = Pattern.compile("([0-9]{19})" + Pattern.quote(REPORT_SUFFIX) + "(.*)");

    // What a saved packet looks like: the header's big-endian length,
    // magic and version, and the limits of a packet's length.
    private static final int HEADER_SIZE = 14;
    /** Longs of the lock file (counter, highest number) and of a file's identity (device, inode, size). */
    private static final int LOCK_WORDS = 2;
    private static final int IDENTITY_WORDS = 3;
    // openReport's results other than a descriptor.
    private static final int REPORT_GONE = -1;
    private static final int REPORT_NO_FILE = -2;
    private static final int REPORT_BUSY = -3;
    private static final int REPORT_UNREADABLE = -4;
    // removeReport's results.
    private static final int REMOVED = 1;
    private static final int REMOVE_GONE = 0;
    private static final int REMOVE_FAILED = -1;
    private static final int REMOVE_BUSY = -3;
    private static final int MAX_PACKET = 4117;
    private static final int TCP_LIMIT = 4096;
    private static final int MAGIC = 11223344;
    private static final int VERSION = 2;
    private static final int OFFSET_MAGIC = 4;
    private static final int OFFSET_VERSION = 12;

    /** Where a new lock file's counter starts: anywhere in 1 to 2^62. */
    private static final Random STARTS = new Random();

    /** What the process knows of each directory, by canonical path. */
    private static final Map<String, Directory> DIRECTORIES = new HashMap<>();

    /** Canonical: two queues on one path share what they know of it. */
    private final File dir;
    private final String path;
    private final Directory known;
    private final int maxReports;
    private final long maxBytes;
    private final AtomicLong dropped = new AtomicLong();
    private final AtomicLong setAside = new AtomicLong();
    private final AtomicLong undeletable = new AtomicLong();

    /**
     * A queue on a directory, made (with its parents) if it does not exist;
     * each directory made is synced into its parent.
     *
     * @param dir the queue's own directory, such as a folder in
     *     {@code Context.getFilesDir()}
     * @param maxReports the most reports kept, at least 1
     * @param maxBytes the most bytes of reports kept, at least 1
     * @throws IOException when the directory cannot be made
     * @throws IllegalArgumentException for a bound below 1
     */
    public ReportQueue(File dir, int maxReports, long maxBytes) throws IOException {
        if (maxReports < 1 || maxBytes < 1) throw new IllegalArgumentException("bounds must be at least 1");
        List<File> missing = new ArrayList<>();
        for (File f = dir.getAbsoluteFile(); f != null && !f.exists(); f = f.getParentFile()) missing.add(f);
        // mkdirs is false also when the directory was there already.
        if (!dir.mkdirs() && !dir.isDirectory()) throw new IOException("cannot make the directory " + dir);
        // A new directory is on the disk only once its parent is synced. A
        // failed sync leaves the queue usable, as a failed directory sync of a
        // save does.
        for (File f : missing) {
            File parent = f.getParentFile();
            if (parent != null) syncDirectory(parent.getPath());
        }
        this.dir = dir.getCanonicalFile();
        this.path = this.dir.getPath();
        this.known = directory(path);
        this.maxReports = maxReports;
        this.maxBytes = maxBytes;
    }

    /**
     * The queue's directory.
     *
     * @return the directory, as its canonical path (links resolved)
     */
    public File directory() {
        return dir;
    }

    /**
     * Takes the record's packet now ({@link JniStatistic#copyPacket}) and
     * sends and queues it as {@link #report(byte[], String, int, boolean,
     * int)} does.
     *
     * @param server a host name or a dotted IPv4 address
     * @param nPort the server's port; only its low 16 bits count
     * @param bUseUdp true for UDP, false for TCP
     * @param nTimeout TCP connect timeout in milliseconds, read as unsigned
     * @return the result of the send, as {@link JniStatistic#report} gives it
     */
    public int report(String server, int nPort, boolean bUseUdp, int nTimeout) {
        return report(JniStatistic.copyPacket(), server, nPort, bUseUdp, nTimeout);
    }

    /**
     * Sends a packet taken with {@link JniStatistic#copyPacket} as
     * {@link JniStatistic#sendPacket} does; when that fails (any result but
     * {@link JniStatistic#REPORT_OK}), saves exactly these bytes into the
     * queue and then keeps the queue within its bounds. A packet that
     * cannot be sent at all is not queued but counted by {@link #dropped}:
     * one the library refuses ({@code null}, empty, longer than 4117
     * bytes), and one that TCP refuses for its size (4096 bytes or more:
     * {@link JniStatistic#REPORT_ERR_TOO_LARGE} at once, without a connect).
     * Every other result but {@link JniStatistic#REPORT_OK} means queued,
     * or counted dropped when the save failed or the bounds took it.
     * Waits for no network send but its own, and for the directory's lock
     * at most {@link #LOCK_WAIT_MS}.
     *
     * @param packet the packet's bytes, as {@link JniStatistic#copyPacket}
     *     returned them
     * @param server a host name or a dotted IPv4 address
     * @param nPort the server's port; only its low 16 bits count
     * @param bUseUdp true for UDP, false for TCP
     * @param nTimeout TCP connect timeout in milliseconds, read as unsigned
     * @return the result of {@link JniStatistic#sendPacket}, unchanged, or
     *     {@link JniStatistic#REPORT_ERR_TOO_LARGE} for a packet TCP refuses
     */
    public int report(byte[] packet, String server, int nPort, boolean bUseUdp, int nTimeout) {
        if (!bUseUdp && packet != null && packet.length >= TCP_LIMIT && packet.length <= MAX_PACKET) {
            // TCP refuses it for its size whatever the server does: no
            // connection, and never queued for a send that must refuse it.
            dropped.incrementAndGet();
            return JniStatistic.REPORT_ERR_TOO_LARGE;
        }
        int result = JniStatistic.sendPacket(packet, server, nPort, bUseUdp, nTimeout);
        if (result == JniStatistic.REPORT_OK) return result;
        if (packet == null || packet.length == 0 || packet.length > MAX_PACKET) {
            dropped.incrementAndGet();
        } else {
            save(packet);
        }
        return result;
    }

    /**
     * Sends the saved reports again, oldest first, with the rules of
     * {@link JniStatistic#reportUnSuccedData} (each file read once), deleting
     * each one that went out; stops at the first that does not (the server
     * is still out of reach). Files that are not saved reports are set aside
     * on the way; a report that cannot be read now is passed over and kept
     * for a later flush; over TCP, reports of 4096 bytes or more are passed
     * over.
     * The directory's lock is held only to list it and to record what went;
     * the sends are made without it.
     *
     * @param server a host name or a dotted IPv4 address
     * @param nPort the server's port; only its low 16 bits count
     * @param bUseUdp true for UDP, false for TCP
     * @param nTimeout TCP connect, send and receive timeout in milliseconds,
     *     as {@link JniStatistic#reportUnSuccedData} takes it
     * @return how many reports went out; 0 also when another flush of the
     *     directory is under way
     */
    public int flush(String server, int nPort, boolean bUseUdp, int nTimeout) {
        try {
            if (!known.flushing.tryLock(LOCK_WAIT_MS, TimeUnit.MILLISECONDS)) return 0;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            return 0;
        }
        try (Lock flushes = new Lock(openLock(path, true), LOCK_WAIT_MS)) {
            return flushes.held ? sendAll(server, nPort, bUseUdp, nTimeout) : 0;
        } finally {
            known.flushing.unlock();
        }
    }

    /**
     * How many saved reports the directory holds now.
     *
     * @return the count of files under a report's name, or -1 when the
     *     directory cannot be read
     */
    public int pending() {
        String[] names = list(path, false, null);
        if (names == null) return -1;
        int n = 0;
        for (String name : names) {
            Matcher m = NUMBERED_NAME.matcher(name);
            if (m.matches() && m.group(2).isEmpty() && number(m.group(1)) >= 0) n++;
        }
        return n;
    }

    /**
     * Reports this queue dropped since it was made: deleted as the oldest
     * over a bound, or not saved at all because the save failed, the
     * numbers are used up or the packet could never be sent.
     *
     * @return the count since the queue was made
     */
    public long dropped() {
        return dropped.get();
    }

    /**
     * Numbered files this queue renamed to {@code .bad} since it was made.
     *
     * @return the count since the queue was made
     */
    public long setAside() {
        return setAside.get();
    }

    /**
     * Saved reports this queue could not delete since it was made, after
     * they went out or when a bound wanted them gone: each stays in the
     * directory, counts for no bound and is sent at most once by a process.
     *
     * @return the count since the queue was made
     */
    public long undeletable() {
        return undeletable.get();
    }

    // ---- what the process knows of a directory ----------------------------------

    /** A saved report the queue knows of. Fields other than the final ones are guarded by its Directory. */
    private static final class Entry {
        final long number;
        final File file;
        final String path;
        /** The file's identity when the queue learnt of it: what tells it from a later file under the name. */
        final long dev;
        final long ino;
        final long size;
        /** Known to hold a whole packet: saved by this process, or checked. */
        boolean checked;
        /** Counts for no bound: it could not be deleted, or not set aside. */
        boolean passed;
        /**
         * The bytes that went out while the file could not be deleted: never
         * sent again by this process while the file holds them; null for none.
         */
        byte[] sent;

        Entry(long number, File file, long dev, long ino, long size) {
            this.number = number;
            this.file = file;
            this.path = file.getPath();
            this.dev = dev;
            this.ino = ino;
            this.size = size;
        }
    }

    /**
     * The saved reports of one directory, oldest first, and what is needed
     * to number and bound them; guarded by itself.
     */
    private static final class Directory {
        /** Held by a flush of the directory in this process for the length of its sends. */
        final ReentrantLock flushing = new ReentrantLock();
        final TreeMap<Long, Entry> reports = new TreeMap<>();
        /** The reports and bytes that count for the bounds (not passed over). */
        int count;
        long bytes;
        /** Reports not known yet to hold a whole packet (read from the directory, not saved here), not passed over. */
        int unchecked;
        /**
         * The highest number up to {@link #LAST_NUMBER} this process has seen
         * given or named (set-aside files included): it never goes down, so
         * that no number is given twice while a report of it may be open.
         */
        long highest;
        /** The lock file's counter that this matches; -1 when the directory must be read again. */
        long counter = -1;

        void add(Entry e) {
            reports.put(e.number, e);
            count++;
            bytes += e.size;
            if (!e.checked) unchecked++;
            highest = Math.max(highest, e.number);
        }

        void check(Entry e) {
            if (e.checked) return;
            e.checked = true;
            if (!e.passed) unchecked--;
        }

        /** Leaves the entry out of the bounds, once. */
        void pass(Entry e) {
            if (e.passed) return;
            e.passed = true;
            count--;
            bytes -= e.size;
            if (!e.checked) unchecked--;
        }

        void remove(Entry e) {
            if (reports.get(e.number) != e) return;
            reports.remove(e.number);
            if (!e.passed) {
                count--;
                bytes -= e.size;
                if (!e.checked) unchecked--;
            }
        }
    }

    private static Directory directory(String path) {
        synchronized (DIRECTORIES) {
            Directory d = DIRECTORIES.get(path);
            if (d == null) {
                d = new Directory();
                DIRECTORIES.put(path, d);
            }
            return d;
        }
    }

    /**
     * Reads the directory again into d, removing abandoned temporary files
     * and setting aside the report names above {@link #LAST_NUMBER}. What d
     * knew of a report that is still there, the same file (device and
     * inode), stays: checked, passed, sent.
     * False, with d as it was, when the directory cannot be read whole.
     */
    private boolean relist(Directory d) {
        long[][] identities = new long[1][];
        String[] names = list(path, true, identities);
        if (names == null) {
            d.counter = -1;
            return false;
        }
        long[] ids = identities[0];
        TreeMap<Long, Entry> before = new TreeMap<>(d.reports);
        d.reports.clear();
        d.count = 0;
        d.bytes = 0;
        d.unchecked = 0;
        List<File> strangers = new ArrayList<>();
        for (int i = 0; i < names.length; i++) {
            String n = names[i];
            Matcher m = NUMBERED_NAME.matcher(n);
            if (!m.matches()) continue;
            boolean report = m.group(2).isEmpty();
            long number = number(m.group(1));
            if (number < 0) {
                if (report) strangers.add(new File(dir, n));
                continue;
            }
            d.highest = Math.max(d.highest, number);
            if (!report) continue;
            long dev = ids[3 * i];
            long ino = ids[3 * i + 1];
            Entry e = before.get(number);
            if (e == null || e.dev != dev || e.ino != ino) e = new Entry(number, new File(dir, n), dev, ino, ids[3 * i + 2]);
            // One that could not be deleted stays passed over; one that
            // could not be set aside is checked again.
            boolean stuck = e.passed && e.checked;
            e.passed = false;
            d.add(e);
            if (stuck) d.pass(e);
        }
        for (File f : strangers) {
            if (f.renameTo(new File(dir, f.getName() + SET_ASIDE_SUFFIX))) setAside.incrementAndGet();
        }
        return true;
    }

    /**
     * Brings d up to date, the lock held if it could be taken: reads the
     * directory again unless the lock file's counter says that d is current.
     * True when d is current (read whole, or the counter matched).
     */
    private boolean refresh(Directory d, Lock lock) {
        d.highest = Math.max(d.highest, lock.highest);
        if (lock.counter > 0 && lock.counter == d.counter) return true;
        return relist(d);
    }

    // ---- saving and bounding ---------------------------------------------------

    private void save(byte[] packet) {
        Directory d = known;
        try (Lock lock = new Lock(openLock(path, false), LOCK_WAIT_MS)) {
            synchronized (d) {
                boolean current = refresh(d, lock);  // when that fails: on from what is known
                for (long number = d.highest + 1;; number = Math.max(number, d.highest) + 1) {
                    if (number > LAST_NUMBER) {
                        dropped.incrementAndGet();  // no number left after the highest
                        break;
                    }
                    File saved = new File(dir, name(number));
                    long[] id = new long[IDENTITY_WORDS];
                    int r = JniStatistic.saveNewPacket(packet, saved.getPath(), id);
                    // After a failed directory sync the file is in place: queued.
                    if (r == JniStatistic.SAVE_OK || r == JniStatistic.SAVE_ERR_DIR_SYNC) {
                        Entry e = new Entry(number, saved, id[0], id[1], packet.length);
                        e.checked = true;  // it holds what was written
                        d.add(e);
                        // Deletes by identity need no lock: without it d was read
                        // again above, and the bounds hold all the same.
                        keepWithinBounds(d);
                        break;
                    }
                    if (r != JniStatistic.SAVE_ERR_EXISTS) {
                        dropped.incrementAndGet();  // not saved
                        break;
                    }
                    // The name is taken: the directory holds more than was known.
                    if (!relist(d)) current = false;
                }
                lock.advance(d, current);
            }
        }
    }

    private boolean withinBounds(Directory d) {
        return d.count <= maxReports && d.bytes <= maxBytes;
    }

    /**
     * Deletes the oldest reports until the queue is within its bounds; d is
     * held. Each step costs a look-up in the ordered map, not a walk over
     * the queue: a save costs the same however many reports are queued.
     */
    private void keepWithinBounds(Directory d) {
        if (withinBounds(d)) return;
        // A file that is no saved report counts for no bound: each is
        // checked once (after the directory was read) before any report is
        // deleted for room. One that cannot be read now counts as the
        // report its name says; one a flush holds is being sent.
        if (d.unchecked > 0) {
            for (Entry e : new ArrayList<>(d.reports.values())) {
                if (e.checked || e.passed) continue;
                try (Opened f = new Opened(e.path)) {
                    if (f.result == REPORT_GONE) {
                        d.remove(e);
                    } else if (f.result == REPORT_NO_FILE || (f.opened() && f.packet() == null)) {
                        setAside(d, e);
                    } else if (f.opened()) {
                        d.check(e);
                    }
                }
            }
        }
        int count = d.count;
        long bytes = d.bytes;
        for (Map.Entry<Long, Entry> next = d.reports.firstEntry();
                next != null && (count > maxReports || bytes > maxBytes);
                next = d.reports.higherEntry(next.getKey())) {  // oldest first
            Entry e = next.getValue();
            if (e.passed) continue;
            count--;
            bytes -= e.size;
            int r = removeReport(e.path, e.dev, e.ino, false);
            if (r == REMOVED) {
                d.remove(e);
                dropped.incrementAndGet();
            } else if (r == REMOVE_GONE) {
                d.remove(e);  // sent by another, or gone meanwhile: not dropped here
            } else if (r == REMOVE_FAILED) {
                d.pass(e);
                undeletable.incrementAndGet();
            }
            // REMOVE_BUSY: a flush is sending it and deletes it once sent.
        }
    }

    /**
     * Renames a file that is no saved report to its {@code .bad} name. When
     * that fails, the file stays (or was removed meanwhile), passed over
     * until the directory is read again.
     */
    private void setAside(Directory d, Entry e) {
        if (e.file.renameTo(new File(dir, e.file.getName() + SET_ASIDE_SUFFIX))) {
            setAside.incrementAndGet();
            d.remove(e);
        } else if (listed(e.file)) {
            d.pass(e);
        } else {
            d.remove(e);
        }
    }

    /**
     * Whether the directory still lists the file's name, whatever the file
     * is: File.exists follows a symbolic link, and says false for one that
     * leads nowhere. True when the directory cannot be read, so that a
     * failure is not taken for a file removed.
     */
    private boolean listed(File file) {
        String[] names = list(path, false, null);
        if (names == null) return true;
        for (String n : names) {
            if (n.equals(file.getName())) return true;
        }
        return false;
    }

    // ---- flushing ---------------------------------------------------------------

    /** The flush itself, with the flush locks held. */
    private int sendAll(String server, int nPort, boolean bUseUdp, int nTimeout) {
        Directory d = known;
        List<Entry> todo;
        try (Lock lock = new Lock(openLock(path, false), LOCK_WAIT_MS)) {
            synchronized (d) {
                // A flush reads the directory whatever is known: it sends
                // every file there, also one that no queue saved.
                d.highest = Math.max(d.highest, lock.highest);
                lock.advance(d, relist(d));
                todo = new ArrayList<>(d.reports.values());
            }
        }
        int sent = 0;
        boolean changed = false;
        for (Entry e : todo) {
            synchronized (d) {
                if (d.reports.get(e.number) != e) continue;  // gone meanwhile
            }
            // The file is held open, its flock taken, from its read until
            // it is deleted: no bound deletes it meanwhile, and no other
            // file can take its identity.
            try (Opened f = new Opened(e.path)) {
                // Gone: the next listing drops it. Unreadable, or held by
                // another (the bounds checking it): kept for a later flush.
                if (f.result == REPORT_GONE || f.result == REPORT_UNREADABLE || f.result == REPORT_BUSY) continue;
                byte[] packet = f.packet();
                if (packet == null) {
                    synchronized (d) {
                        setAside(d, e);
                    }
                    changed = true;
                    continue;
                }
                if (e.sent != null && Arrays.equals(e.sent, packet)) continue;  // went once, cannot be deleted
                synchronized (d) {
                    d.check(e);
                }
                if (!bUseUdp && packet.length >= TCP_LIMIT) continue;  // TCP refuses it, as report does
                if (resend(packet, server, nPort, bUseUdp, nTimeout) != JniStatistic.RESEND_OK) break;
                sent++;
                changed = true;
                int r = removeReport(e.path, f.dev, f.ino, true);
                synchronized (d) {
                    if (r != REMOVE_FAILED) {
                        d.remove(e);  // deleted, or by another meanwhile: sent all the same
                    } else {
                        if (!e.passed) undeletable.incrementAndGet();
                        d.pass(e);
                        e.sent = packet;
                    }
                }
            }
        }
        if (changed) {
            // Other processes see the deletions by the counter.
            try (Lock lock = new Lock(openLock(path, false), LOCK_WAIT_MS)) {
                synchronized (d) {
                    lock.advance(d, refresh(d, lock));
                }
            }
        }
        return sent;
    }

    // ---- the lock ---------------------------------------------------------------

    /**
     * One descriptor of the directory (its {@code .lock}, or the directory
     * itself for the flush lock) and whether its flock is held; closing it
     * releases the lock. A descriptor that could not be opened holds no
     * lock. The lock file holds two words: a counter that every change of
     * the directory moves on, and the highest number given.
     */
    private static final class Lock implements AutoCloseable {
        private final int fd;
        final boolean held;
        /**
         * The lock file's counter; 0 for a new lock file (made again, say,
         * after the directory was emptied), which no queue can be current
         * with; -1 when the lock is not held.
         */
        final long counter;
        /** The highest number the lock file records; 0 for none. */
        final long highest;

        Lock(int fd, int waitMs) {
            this.fd = fd;
            this.held = fd >= 0 && lock(fd, waitMs) == 1;
            long[] words = new long[LOCK_WORDS];
            boolean read = held && readLockFile(fd, words);
            this.counter = read ? Math.max(words[0], 0) : -1;
            this.highest = read ? Math.max(words[1], 0) : 0;
        }

        /**
         * Moves the counter on, so that other processes read the directory
         * again, and records the highest number; d is current with the new
         * counter when it was current before. A new lock file's counter
         * starts at a random value, so that no queue's memory of an earlier
         * lock file matches it. Without the lock, d must be read again next
         * time.
         */
        void advance(Directory d, boolean current) {
            long next = counter > 0 && counter < Long.MAX_VALUE
                    ? counter + 1 : 1 + (STARTS.nextLong() >>> 2);
            boolean written = held && writeLockFile(fd, next, Math.max(highest, d.highest));
            d.counter = written && current ? next : -1;
        }

        @Override
        public void close() {
            if (fd >= 0) closeLock(fd);
        }
    }

    // ---- names and files --------------------------------------------------------

    static String name(long number) {
        // Locale.ROOT: in the default locale of an Arabic or Persian device
        // %d writes other digits, which no name pattern here would match.
        return String.format(Locale.ROOT, "%019d%s", number, REPORT_SUFFIX);
    }

    /** The number of 19 digits, or -1 when it is above {@link #LAST_NUMBER}. */
    private static long number(String digits) {
        try {
            long n = Long.parseLong(digits);
            return n <= LAST_NUMBER ? n : -1;
        } catch (NumberFormatException e) {
            return -1;  // above Long.MAX_VALUE
        }
    }

    /**
     * A numbered file opened with {@link #openReport}: while open, its flock
     * is held. result is the descriptor, or one of the REPORT_ codes.
     */
    private static final class Opened implements AutoCloseable {
        final int result;
        final long dev;
        final long ino;
        private final byte[] bytes;

        Opened(String path) {
            byte[] buf = new byte[MAX_PACKET + 1];
            long[] id = new long[IDENTITY_WORDS];
            result = openReport(path, buf, id);
            dev = id[0];
            ino = id[1];
            bytes = result >= 0 ? Arrays.copyOf(buf, (int) id[2]) : null;
        }

        boolean opened() {
            return result >= 0;
        }

        /**
         * The file's bytes when they are one whole packet: 14 to 4117 bytes,
         * the magic and the version in place, and a length field equal to
         * the file's length. Null for any other file, and when it was not
         * opened.
         */
        byte[] packet() {
            byte[] b = bytes;
            return b != null && b.length >= HEADER_SIZE && b.length <= MAX_PACKET && bigEndianInt(b, 0) == b.length
                    && bigEndianInt(b, OFFSET_MAGIC) == MAGIC
                    && ((b[OFFSET_VERSION] & 0xFF) << 8 | (b[OFFSET_VERSION + 1] & 0xFF)) == VERSION ? b : null;
        }

        @Override
        public void close() {
            if (result >= 0) closeLock(result);
        }
    }

    private static int bigEndianInt(byte[] b, int at) {
        return (b[at] & 0xFF) << 24 | (b[at + 1] & 0xFF) << 16 | (b[at + 2] & 0xFF) << 8 | (b[at + 3] & 0xFF);
    }

    // ---- natives (the library's jni/JniStatistic.h) ------------------------------

    /** The directory's {@code .lock} (itself, when directory is true) as a descriptor, or -1. */
    private static native int openLock(String dir, boolean directory);

    /** 1 when the descriptor's flock is taken within waitMs, 0 when the time ran out, -1 for no lock. */
    private static native int lock(int fd, int waitMs);

    /** The lock file's counter and highest number into into[0] and into[1]; false when unreadable. */
    private static native boolean readLockFile(int fd, long[] into);

    private static native boolean writeLockFile(int fd, long counter, long highest);

    /** Closes a descriptor of openLock or openReport, which releases its flock. */
    private static native void closeLock(int fd);

    /**
     * The directory's names, without save temporaries (removed when sweep
     * and abandoned); null when unreadable. With identities, identities[0]
     * is set to three longs a name: a report name's device, inode and size.
     */
    private static native String[] list(String dir, boolean sweep, long[][] identities);

    private static native boolean syncDirectory(String dir);

    /** Sends a saved packet's bytes as {@link JniStatistic#reportUnSuccedData} sends a file's. */
    private static native int resend(byte[] packet, String server, int nPort, boolean bUseUdp, int nTimeout);

    /**
     * A regular file (no link) opened, its flock taken without waiting, its
     * bytes (at most into's length) read into into, its device, inode and
     * the count read into identity: the descriptor, or a REPORT_ code.
     */
    private static native int openReport(String path, byte[] into, long[] identity);

    /**
     * Deletes path when it is still the file of that device and inode, its
     * flock held by the caller (held) or taken here: a REMOVE code.
     */
    private static native int removeReport(String path, long dev, long ino, boolean held);
}
