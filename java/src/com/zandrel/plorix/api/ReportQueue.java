package com.zandrel.plorix.api;

import java.io.File;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.nio.channels.OverlappingFileLockException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Locale;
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
 * (what {@link JniStatistic#saveReportData} writes), named by a sequence
 * number: {@code 0000000000000000042.report}. A new report gets the next
 * number after every file in the directory, so it never replaces another,
 * and the numbers give the order in which {@link #flush} sends. The numbers
 * go from 1 to {@code Long.MAX_VALUE - 1}; once a numbered file (a
 * set-aside one too) has the last of them, a failed report cannot be
 * queued and is counted by {@link #dropped}.
 * A report is saved straight under its number by
 * {@link JniStatistic#saveReportData}, which writes it whole into a
 * temporary file beside it ({@code .<name>.sta-tmp-XXXXXX}) and renames
 * that to the number; so a file under a number is always a whole packet. A
 * save killed part way leaves its temporary file, which the next save or
 * flush removes. The directory also holds the lock file {@code .lock}.
 * Nothing else in it is read, sent or removed.
 * The queue works on {@code java.io.File} and {@code RandomAccessFile}
 * alone, which Android has on every version: an app with a minimum SDK
 * below 26 needs no core library desugaring for it.
 *
 * <h2>Bounds</h2>
 * The queue holds at most {@code maxReports} reports and {@code maxBytes}
 * bytes of them. When a new report takes it over either bound, the oldest
 * reports are deleted until it is within both again (the new one too, when
 * it alone is larger than {@code maxBytes}). {@link #dropped} counts them,
 * and also every failed report that could not be saved (no room on the
 * disk, no such directory, no number left).
 *
 * <h2>Files that are not saved reports</h2>
 * A numbered name the queue does not make (19 digits above
 * {@code Long.MAX_VALUE - 1}), and a numbered file that is no saved packet
 * (its magic or version is wrong, its length field differs from the
 * file's length, it is shorter than a header or longer than the largest
 * packet, 4117 bytes, or it is no regular file: a directory, or a
 * symbolic link, also one to a saved report) is never sent and never deleted: it is renamed to
 * {@code <name>.bad}, so that it is not tried again and stays for a look,
 * and counted by {@link #setAside}. Names above {@code Long.MAX_VALUE - 1}
 * count for no numbering, set aside or not. A file that cannot be renamed
 * (its {@code .bad} name is taken by a directory, say) stays where it is,
 * is passed over by the bounds and by {@link #flush}, and is tried again at
 * the next save or flush.
 *
 * <h2>Threads and processes</h2>
 * Every method may be called from any thread. Saving, bounding and
 * flushing take the queue's locks: within the process one lock shared by
 * every queue, and across processes an exclusive lock on the directory's
 * {@code .lock}, which the system releases when a process dies. The lock
 * within the process is one for all directories because one directory may
 * be reached by two paths that name no common canonical path (a bind
 * mount), and the system's file locks cannot tell two queues of one
 * process apart. So two queues on one directory, in one process or in
 * two, never send the same file at the same time. {@link #report} sends
 * without the locks and takes them only to save a failed report, so it
 * waits while a flush of any queue of the process holds them (a flush
 * sends until its first failure, each send within its timeout).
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
 * arrive twice, at most one per process death. A report server that must
 * not count one twice can tell them apart by their content (a session id
 * of the app's own, for example).
 *
 * <p>A power cut or a crash of the whole system: a report that
 * {@link #report} has returned from is saved for good, as the library's
 * save syncs the packet, renames it to its number and syncs the directory
 * before it returns (java.io cannot sync a directory, the library can). A
 * report whose save the cut interrupted is not queued (a temporary file at
 * most, which the next save or flush removes). The deletions of sent and
 * dropped reports and the renames to {@code .bad} are not synced: the file
 * system commits them by itself (ext4 within seconds), so after a cut a
 * report sent just before it can be sent again, one dropped just before it
 * can be back, and a file set aside just before it can be back under its
 * number, to be set aside again.
 *
 * <h2>UDP</h2>
 * Over UDP a send only says that the datagram was handed to the system, not
 * that it arrived: a flush over UDP to a server that is down deletes the
 * reports as sent. Use TCP for queued re-sends, where a send succeeds only
 * once the connection was made and every byte was handed to it.
 *
 * <p>No method throws for a failed file operation: the results and the
 * counts say what happened.
 */
public final class ReportQueue {
    /** Suffix of a saved report's file name. */
    public static final String REPORT_SUFFIX = ".report";
    /** Suffix added to a numbered file that is not a saved report. */
    public static final String SET_ASIDE_SUFFIX = ".bad";

    static final String LOCK_NAME = ".lock";
    /** The last number the queue gives, so that every number it makes has one after it. */
    static final long LAST_NUMBER = Long.MAX_VALUE - 1;
    private static final Pattern REPORT_NAME = Pattern.compile("([0-9]{19})" + Pattern.quote(REPORT_SUFFIX));
    private static final Pattern NUMBERED_NAME = Pattern.compile("([0-9]{19})" + Pattern.quote(REPORT_SUFFIX) + ".*");
    /** The library's temporary file of a save to a numbered name. */
    private static final Pattern SAVE_TEMPORARY =
            Pattern.compile("\\.[0-9]{19}" + Pattern.quote(REPORT_SUFFIX + ".sta-tmp-") + "[a-z0-5]{6}");

    // What a saved packet looks like: the header's big-endian length,
    // magic and version, and the limits of a packet's length.
    private static final int HEADER_SIZE = 14;
    private static final int MAX_PACKET = 4117;
    private static final int MAGIC = 11223344;
    private static final int VERSION = 2;
    private static final int OFFSET_MAGIC = 4;
    private static final int OFFSET_VERSION = 12;

    /**
     * One lock for all the queues of this process (see the class comment);
     * fair, so that a thread flushing in a loop does not keep a save
     * waiting. Held whenever a queue has its lock file open: closing a file
     * releases every lock of the process on it, also one another queue took
     * through another path to the same directory.
     */
    private static final ReentrantLock PROCESS_LOCK = new ReentrantLock(true);

    /** Canonical: the regular-file test of {@link #isPlainFile} relies on it. */
    private final File dir;
    private final int maxReports;
    private final long maxBytes;
    private final AtomicLong dropped = new AtomicLong();
    private final AtomicLong setAside = new AtomicLong();

    /**
     * A queue on a directory, made (with its parents) if it does not exist.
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
        // mkdirs is false also when the directory was there already.
        if (!dir.mkdirs() && !dir.isDirectory()) throw new IOException("cannot make the directory " + dir);
        this.dir = dir.getCanonicalFile();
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
        if (packet == null || packet.length == 0 || packet.length > MAX_PACKET
                || result == JniStatistic.REPORT_ERR_TOO_LARGE) {
            dropped.incrementAndGet();
        } else {
            save(packet);
        }
        return result;
    }

    /**
     * Sends the saved reports again, oldest first, with
     * {@link JniStatistic#reportUnSuccedData}, deleting each one that went
     * out; stops at the first that does not (the server is still out of
     * reach). Files that are not saved reports are set aside on the way.
     *
     * @param server a host name or a dotted IPv4 address
     * @param nPort the server's port; only its low 16 bits count
     * @param bUseUdp true for UDP, false for TCP
     * @param nTimeout TCP connect, send and receive timeout in milliseconds,
     *     as {@link JniStatistic#reportUnSuccedData} takes it
     * @return how many reports went out
     */
    @SuppressWarnings("try")  // Locked is held for its locks, never read
    public int flush(String server, int nPort, boolean bUseUdp, int nTimeout) {
        int sent = 0;
        try (Locked locked = new Locked()) {
            for (Entry e : tidy(scan()).reports) {
                if (!isSavedPacket(e.file)) {
                    setAside(e.file);
                    continue;
                }
                int r = JniStatistic.reportUnSuccedData(server, nPort, bUseUdp, nTimeout, e.file.getPath());
                if (r != JniStatistic.RESEND_OK) break;
                sent++;
                deleteIfThere(e.file);
            }
        } catch (IOException e) {
            // The directory or its lock is unusable: what went out is counted.
        }
        return sent;
    }

    /**
     * How many saved reports the directory holds now.
     *
     * @return the count of files under a report's name
     */
    public int pending() {
        try {
            return scan().reports.size();
        } catch (IOException e) {
            return 0;
        }
    }

    /**
     * Reports this queue dropped since it was made: deleted as the oldest
     * over a bound, or not saved at all because the save failed or the
     * numbers are used up.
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

    // ---- saving and bounding ---------------------------------------------------

    @SuppressWarnings("try")  // Locked is held for its locks, never read
    private void save(byte[] packet) {
        try (Locked locked = new Locked()) {
            Listing listing = tidy(scan());
            // Under the locks no other queue numbers a file, so the next
            // number is free. The library's save syncs the file, renames it
            // and syncs the directory.
            long number = listing.highest + 1;
            File saved = new File(dir, name(number));
            if (listing.highest >= LAST_NUMBER
                    || JniStatistic.saveNewPacket(packet, saved.getPath()) != JniStatistic.SAVE_OK) {
                dropped.incrementAndGet();  // no number left after the highest, or not saved
                return;
            }
            // The listing, oldest first, with the new report as the newest:
            // under the locks the directory holds nothing else of the queue's.
            listing.reports.add(new Entry(saved, number, saved.length()));
            try {
                keepWithinBounds(listing.reports);
            } catch (IOException e) {
                // The report is saved; the next save bounds the queue.
            }
        } catch (IOException e) {
            dropped.incrementAndGet();  // no lock, or the directory cannot be read: nothing saved
        }
    }

    /** Deletes the oldest of all, the saved reports oldest first, until the queue is within its bounds. */
    private void keepWithinBounds(List<Entry> all) throws IOException {
        long bytes = 0;
        for (Entry e : all) bytes += e.size;
        int count = all.size();
        for (int i = 0; i < all.size() && (count > maxReports || bytes > maxBytes); i++) {
            Entry oldest = all.get(i);
            // A file that is no saved report counts for no bound, whether
            // or not it could be set aside.
            if (!isSavedPacket(oldest.file)) {
                setAside(oldest.file);
            } else if (deleteIfThere(oldest.file)) {
                dropped.incrementAndGet();
            }
            count--;
            bytes -= oldest.size;
        }
    }

    /**
     * Sets aside the numbered names that cannot be ordered and removes the
     * temporary files of saves that were killed: with the locks held, no
     * save is under way.
     */
    private Listing tidy(Listing listing) {
        for (File f : listing.strangers) setAside(f);
        for (File f : listing.temporaries) f.delete();  // gone meanwhile, or left for the next time
        return listing;
    }

    /**
     * Renames a file that is no saved report to its {@code .bad} name. When
     * that fails, the file stays (or was removed meanwhile), to be tried
     * again at the next save or flush.
     */
    private void setAside(File file) {
        if (file.renameTo(new File(dir, file.getName() + SET_ASIDE_SUFFIX))) setAside.incrementAndGet();
    }

    /** Deletes a file: true when it is deleted, false when it was gone already. */
    private boolean deleteIfThere(File file) throws IOException {
        if (file.delete()) return true;
        if (listed(file)) throw new IOException("cannot delete " + file);
        return false;
    }

    /**
     * Whether the directory still lists the file's name, whatever the file
     * is: File.exists follows a symbolic link, and says false for one that
     * leads nowhere. True when the directory cannot be read, so that a
     * failure is not taken for a file removed.
     */
    private boolean listed(File file) {
        String[] names = dir.list();
        return names == null || Arrays.asList(names).contains(file.getName());
    }

    // ---- the directory ------------------------------------------------------

    /** A saved report: its file, its number and its size. */
    private static final class Entry implements Comparable<Entry> {
        final File file;
        final long number;
        final long size;

        Entry(File file, long number, long size) {
            this.file = file;
            this.number = number;
            this.size = size;
        }

        @Override
        public int compareTo(Entry o) {
            return Long.compare(number, o.number);
        }
    }

    static String name(long number) {
        // Locale.ROOT: in the default locale of an Arabic or Persian device
        // %d writes other digits, which no name pattern here would match.
        return String.format(Locale.ROOT, "%019d%s", number, REPORT_SUFFIX);
    }

    /** The directory's file names; IOException when it cannot be read. */
    private String[] names() throws IOException {
        String[] names = dir.list();
        if (names == null) throw new IOException("cannot read the directory " + dir);
        return names;
    }

    /** What the directory holds of the queue's. */
    private static final class Listing {
        /** The saved reports, oldest (lowest number) first. */
        final List<Entry> reports = new ArrayList<>();
        /** Report names above {@link #LAST_NUMBER}, which no order has a place for. */
        final List<File> strangers = new ArrayList<>();
        /** Temporary files of saves to numbered names. */
        final List<File> temporaries = new ArrayList<>();
        /** The highest number up to {@link #LAST_NUMBER} of any numbered file, set-aside ones included; 0 for none. */
        long highest;
    }

    private Listing scan() throws IOException {
        Listing l = new Listing();
        for (String n : names()) {
            Matcher m = NUMBERED_NAME.matcher(n);
            if (!m.matches()) {
                if (SAVE_TEMPORARY.matcher(n).matches()) l.temporaries.add(new File(dir, n));
                continue;
            }
            long number = number(m.group(1));
            boolean report = REPORT_NAME.matcher(n).matches();
            if (number < 0) {
                if (report) l.strangers.add(new File(dir, n));
                continue;
            }
            l.highest = Math.max(l.highest, number);
            if (!report) continue;
            // length follows a symbolic link (and is 0 for one that leads
            // nowhere): a link counts as its target until it is set aside.
            File f = new File(dir, n);
            l.reports.add(new Entry(f, number, f.length()));
        }
        Collections.sort(l.reports);
        return l;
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
     * Holds the queue's locks, the process's and the lock file's, from its
     * making to its close. Fails with IOException when the lock file cannot
     * be opened or locked, holding nothing then.
     */
    private final class Locked implements AutoCloseable {
        private final RandomAccessFile file;

        Locked() throws IOException {
            PROCESS_LOCK.lock();
            try {
                file = new RandomAccessFile(new File(dir, LOCK_NAME), "rw");
            } catch (IOException e) {
                PROCESS_LOCK.unlock();
                throw e;
            }
            try {
                file.getChannel().lock();  // released when the file closes
            } catch (IOException | OverlappingFileLockException e) {
                // Overlapping: a lock of the app's own on the file, outside the queue.
                close();
                throw e instanceof IOException ? (IOException) e : new IOException(e);
            }
        }

        @Override
        public void close() {
            try {
                file.close();
            } catch (IOException e) {
                // Closed all the same: the lock is released.
            } finally {
                PROCESS_LOCK.unlock();
            }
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
     * True when the file is a regular file holding one whole packet: 14 to
     * 4117 bytes, the magic and the version in place, and a length field
     * equal to the file's length.
     */
    private static boolean isSavedPacket(File file) {
        if (!isPlainFile(file)) return false;
        byte[] head = new byte[HEADER_SIZE];
        long size;
        try (RandomAccessFile in = new RandomAccessFile(file, "r")) {
            size = in.length();
            if (size < HEADER_SIZE || size > MAX_PACKET) return false;
            in.readFully(head);  // reads on after short reads
        } catch (IOException e) {
            return false;  // gone, cut meanwhile, or unreadable: the re-send could not read it either
        }
        ByteBuffer h = ByteBuffer.wrap(head);  // big-endian, as the header's fields
        return h.getInt(0) == size && h.getInt(OFFSET_MAGIC) == MAGIC && h.getShort(OFFSET_VERSION) == VERSION;
    }
}
