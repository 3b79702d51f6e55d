package com.zandrel.plorix.api;

import java.io.EOFException;
import java.io.File;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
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
 * after every numbered file the queue knows of, and its file is made only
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
 * passes over it once it went out.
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
 * send, of this directory or of any other. A flush deletes what it sent
 * without that lock (each file once, the flush lock below keeps other
 * flushes away) and moves the lock file's counter on once, when it ends.
 * Whoever waits for the lock waits
 * at most {@link #LOCK_WAIT_MS} for a holder that does not let go (a
 * stopped process); then a save is made without it (its file is still
 * made only where no file is) and its bounds are left to the next save.
 * Flushes of one directory run one at a time, in one process or in
 * several (a second lock, on the directory itself): so two queues never
 * send the same file at the same time. A flush that finds another one
 * under way waits at most {@link #LOCK_WAIT_MS} for it in this process and
 * as long again in another, and otherwise returns 0 and leaves the reports
 * to it; its listing and its last step may each wait {@link #LOCK_WAIT_MS}
 * more for the directory's lock.
 * A {@code .lock} that is no regular file (a directory, a symbolic link,
 * which is never followed) leaves the queue working without that lock:
 * every save then reads the directory again, and its file is made only
 * where no file is.
 *
 * <p>The queue keeps what it knows of the directory in memory (the numbers
 * and sizes of its reports), shared by the queues of the process on the
 * same path, so that a save costs the same with 10,000 reports queued as
 * with 10. A change made by another queue's process is seen by a counter
 * in {@code .lock} that each change moves on; the directory is then read
 * again, once. A number that names a new file (the old one was deleted and
 * a save took the number again) is known by its size and time: what was
 * known of the old file is not carried over to it.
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
 * {@link JniStatistic#report} does: a report that TCP refused for its size
 * is not queued, and a flush over TCP passes over a saved report of 4096
 * bytes or more (one queued after a failed UDP send), which stays for a
 * flush over UDP or for the bounds.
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
    /** Names tried one after another when the ones the queue took for free are taken. */
    private static final int SAVE_ATTEMPTS = 8;

    // What a saved packet looks like: the header's big-endian length,
    // magic and version, and the limits of a packet's length.
    private static final int HEADER_SIZE = 14;
    private static final int MAX_PACKET = 4117;
    private static final int TCP_LIMIT = 4096;
    /**
     * What readPacket gives for a file it could not open or read: no verdict
     * on its bytes, so it is neither set aside nor sent this time.
     */
    private static final byte[] UNREADABLE = new byte[0];
    private static final int MAGIC = 11223344;
    private static final int VERSION = 2;
    private static final int OFFSET_MAGIC = 4;
    private static final int OFFSET_VERSION = 12;

    /** What the process knows of each directory, by canonical path. */
    private static final Map<String, Directory> DIRECTORIES = new HashMap<>();

    /** Canonical: the regular-file test of {@link #isPlainFile} relies on it. */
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
     * bytes), and one that TCP refuses for its size
     * ({@link JniStatistic#REPORT_ERR_TOO_LARGE}: 4096 bytes or more).
     * Waits for no network send but its own, and for the directory's lock
     * at most {@link #LOCK_WAIT_MS}.
     *
     * @param packet the packet's bytes, as {@link JniStatistic#copyPacket}
     *     returned them
     * @param server a host name or a dotted IPv4 address
     * @param nPort the server's port; only its low 16 bits count
     * @param bUseUdp true for UDP, false for TCP
     * @param nTimeout TCP connect timeout in milliseconds, read as unsigned
     * @return the result of {@link JniStatistic#sendPacket}, unchanged
     */
    public int report(byte[] packet, String server, int nPort, boolean bUseUdp, int nTimeout) {
        int result = JniStatistic.sendPacket(packet, server, nPort, bUseUdp, nTimeout);
        if (result == JniStatistic.REPORT_OK) return result;
        // A packet TCP refuses for its size is refused before or after the
        // connect (too large, or no connection first): never queued for TCP.
        if (packet == null || packet.length == 0 || packet.length > MAX_PACKET
                || (!bUseUdp && packet.length >= TCP_LIMIT)) {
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
     * on the way; over TCP, reports of 4096 bytes or more are passed over.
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
        String[] names = list(path, false);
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
        final long size;
        /**
         * The file's modification time when the queue learnt of it: with the
         * size, what tells this file from a later one under the same number
         * (another process's flush deleted it, and a save took the number again).
         */
        final long modified;
        /** Known to hold a whole packet: saved by this process, or checked. */
        boolean checked;
        /** Counts for no bound: it could not be deleted, or not set aside. */
        boolean passed;
        /** Went out while it could not be deleted: never sent again by this process. */
        boolean sent;

        Entry(long number, File file, long size) {
            this.number = number;
            this.file = file;
            this.size = size;
            this.modified = file.lastModified();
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
        /** The highest number up to {@link #LAST_NUMBER} of any numbered file, set-aside ones included; 0 for none. */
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
            if (reports.remove(e.number) == null) return;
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
     * knew of a report that is still there (checked, passed, sent) stays.
     * False, with d as it was, when the directory cannot be read whole.
     */
    private boolean relist(Directory d) {
        String[] names = list(path, true);
        if (names == null) {
            d.counter = -1;
            return false;
        }
        TreeMap<Long, Entry> before = new TreeMap<>(d.reports);
        d.reports.clear();
        d.count = 0;
        d.bytes = 0;
        d.unchecked = 0;
        d.highest = 0;
        List<File> strangers = new ArrayList<>();
        for (String n : names) {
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
            // length follows a symbolic link (and is 0 for one that leads
            // nowhere): a link counts as its target until it is set aside.
            File f = new File(dir, n);
            long size = f.length();
            Entry e = before.get(number);
            // What is known of a number holds for the same file only.
            if (e == null || e.size != size || e.modified != f.lastModified()) e = new Entry(number, f, size);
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
     * Returns the counter to move on from, or -1 when d is not known to be
     * current (no lock, or the directory could not be read).
     */
    private long refresh(Directory d, Lock lock) {
        long counter = lock.counter();
        if (counter >= 0 && counter == d.counter) return counter;
        return relist(d) ? counter : -1;
    }

    // ---- saving and bounding ---------------------------------------------------

    private void save(byte[] packet) {
        Directory d = known;
        try (Lock lock = new Lock(openLock(path, false), LOCK_WAIT_MS)) {
            synchronized (d) {
                long counter = refresh(d, lock);  // when that fails: on from what is known
                long number = d.highest + 1;
                for (int attempt = 0;; attempt++) {
                    if (number > LAST_NUMBER || attempt == SAVE_ATTEMPTS) {
                        dropped.incrementAndGet();  // no number left after the highest, or none free
                        break;
                    }
                    File saved = new File(dir, name(number));
                    int r = JniStatistic.saveNewPacket(packet, saved.getPath());
                    // After a failed directory sync the file is in place: queued.
                    if (r == JniStatistic.SAVE_OK || r == JniStatistic.SAVE_ERR_DIR_SYNC) {
                        Entry e = new Entry(number, saved, packet.length);
                        e.checked = true;  // it holds what was written
                        d.add(e);
                        // Bounds need the lock: a save without it leaves them to the next.
                        if (lock.held) keepWithinBounds(d);
                        break;
                    }
                    if (r != JniStatistic.SAVE_ERR_EXISTS) {
                        dropped.incrementAndGet();  // not saved
                        break;
                    }
                    // The name is taken: the directory holds more than was known.
                    if (!relist(d)) counter = -1;
                    number = Math.max(number, d.highest) + 1;
                }
                lock.advance(d, counter);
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
        // deleted for room.
        if (d.unchecked > 0) {
            for (Entry e : new ArrayList<>(d.reports.values())) {
                if (e.checked || e.passed) continue;
                byte[] packet = readPacket(e.file);
                if (packet == UNREADABLE) continue;  // tried again at the next save over a bound
                if (packet != null) {
                    d.check(e);
                } else {
                    setAside(d, e);
                }
            }
        }
        for (Map.Entry<Long, Entry> next = d.reports.firstEntry(); next != null && !withinBounds(d);
                next = d.reports.higherEntry(next.getKey())) {  // oldest first
            Entry e = next.getValue();
            if (!e.passed && delete(d, e)) dropped.incrementAndGet();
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
     * Deletes a report's file: true when it is deleted, false when it was
     * gone already or stays; one that stays is passed over from then on and
     * counted by {@link #undeletable}.
     */
    private boolean delete(Directory d, Entry e) {
        if (e.file.delete()) {
            d.remove(e);
            return true;
        }
        if (!listed(e.file)) {
            d.remove(e);
        } else if (!e.passed) {
            d.pass(e);
            undeletable.incrementAndGet();
        }
        return false;
    }

    /**
     * Whether the directory still lists the file's name, whatever the file
     * is: File.exists follows a symbolic link, and says false for one that
     * leads nowhere. True when the directory cannot be read, so that a
     * failure is not taken for a file removed.
     */
    private boolean listed(File file) {
        String[] names = list(path, false);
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
                long counter = lock.counter();
                boolean current = relist(d);
                todo = new ArrayList<>(d.reports.values());
                lock.advance(d, current ? counter : -1);
            }
        }
        int sent = 0;
        boolean changed = false;
        for (Entry e : todo) {
            synchronized (d) {
                if (e.sent || d.reports.get(e.number) != e) continue;  // went once, or gone meanwhile
            }
            byte[] packet = readPacket(e.file);
            if (packet == UNREADABLE) {
                if (listed(e.file)) break;  // stays for the next flush, as after a failed send
                continue;  // gone meanwhile: the next listing drops it
            }
            if (packet == null) {
                synchronized (d) {
                    setAside(d, e);
                }
                changed = true;
                continue;
            }
            synchronized (d) {
                d.check(e);
            }
            if (!bUseUdp && packet.length >= TCP_LIMIT) continue;  // TCP refuses it, as report does
            if (resend(packet, server, nPort, bUseUdp, nTimeout) != JniStatistic.RESEND_OK) break;
            sent++;
            changed = true;
            synchronized (d) {
                // Gone: deleted by the bounds meanwhile, which is as good.
                if (!delete(d, e) && e.passed) e.sent = true;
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
     * lock.
     */
    private static final class Lock implements AutoCloseable {
        private final int fd;
        final boolean held;

        Lock(int fd, int waitMs) {
            this.fd = fd;
            this.held = fd >= 0 && lock(fd, waitMs) == 1;
        }

        /** The lock file's counter, or -1 when there is none to trust (the lock is not held). */
        long counter() {
            return held ? readCounter(fd) : -1;
        }

        /**
         * Moves the counter on from the value read when d was brought up to
         * date, and records it in d; without the lock, d must be read again
         * next time.
         */
        void advance(Directory d, long counter) {
            d.counter = held && counter >= 0 && counter < Long.MAX_VALUE && writeCounter(fd, counter + 1)
                    ? counter + 1 : -1;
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
     * True for a regular file of the queue's directory that is no symbolic
     * link. java.io has no lstat, and isFile follows links. But the
     * directory's path is canonical, so a file's canonical path (every link
     * resolved) is its own path when its name is no link, and the path of
     * the link's target when it is one: a link to itself is a loop, and a
     * link that leads nowhere, which canonicalizes to its own path, is no
     * file to isFile.
     */
    private static boolean isPlainFile(File file) {
        try {
            return file.isFile() && file.getCanonicalPath().equals(file.getPath());
        } catch (IOException e) {
            return false;
        }
    }

    /**
     * The bytes of a regular file holding one whole packet: 14 to 4117
     * bytes, the magic and the version in place, and a length field equal
     * to the file's length. Null for any other file; {@link #UNREADABLE}
     * for one that could not be read.
     */
    private static byte[] readPacket(File file) {
        if (!isPlainFile(file)) return null;
        byte[] packet;
        try (RandomAccessFile in = new RandomAccessFile(file, "r")) {
            long size = in.length();
            if (size < HEADER_SIZE || size > MAX_PACKET) return null;
            packet = new byte[(int) size];
            in.readFully(packet);  // reads on after short reads
            if (in.read() >= 0) return null;  // grew meanwhile
        } catch (EOFException e) {
            return null;  // cut meanwhile
        } catch (IOException e) {
            // Gone, or the open or a read failed (no descriptor left, an I/O
            // error): nothing is known of its bytes.
            return UNREADABLE;
        }
        return bigEndianInt(packet, 0) == packet.length && bigEndianInt(packet, OFFSET_MAGIC) == MAGIC
                && ((packet[OFFSET_VERSION] & 0xFF) << 8 | (packet[OFFSET_VERSION + 1] & 0xFF)) == VERSION
                ? packet : null;
    }

    private static int bigEndianInt(byte[] b, int at) {
        return (b[at] & 0xFF) << 24 | (b[at + 1] & 0xFF) << 16 | (b[at + 2] & 0xFF) << 8 | (b[at + 3] & 0xFF);
    }

    // ---- natives (the library's jni/JniStatistic.h) ------------------------------

    /** The directory's {@code .lock} (itself, when directory is true) as a descriptor, or -1. */
    private static native int openLock(String dir, boolean directory);

    /** 1 when the descriptor's flock is taken within waitMs, 0 when the time ran out, -1 for no lock. */
    private static native int lock(int fd, int waitMs);

    /** The lock file's counter, or -1. */
    private static native long readCounter(int fd);

    private static native boolean writeCounter(int fd, long value);

    private static native void closeLock(int fd);

    /** The directory's names, without save temporaries (removed when sweep and abandoned); null when unreadable. */
    private static native String[] list(String dir, boolean sweep);

    private static native boolean syncDirectory(String dir);

    /** Sends a saved packet's bytes as {@link JniStatistic#reportUnSuccedData} sends a file's. */
    private static native int resend(byte[] packet, String server, int nPort, boolean bUseUdp, int nTimeout);
}
