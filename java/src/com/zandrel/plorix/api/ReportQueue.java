package com.zandrel.plorix.api;

import java.io.File;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.ConcurrentHashMap;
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
 * // on a worker thread, after filling the record (JniStatistic.clear, set..., ...):
 * queue.report("stats.example.com", 9000, false, 3000);   // saved when it fails
 * // later, when the network is back (on a worker thread too):
 * int sent = queue.flush("stats.example.com", 9000, false, 3000);
 * }</pre>
 *
 * <h2>Files</h2>
 * Each saved report is one file of the directory, holding exactly the packet
 * (what {@link JniStatistic#saveReportData} writes), named by a sequence
 * number: {@code 0000000000000000042.report}. A new report gets the next
 * number after every file in the directory, so it never replaces another,
 * and the numbers give the order in which {@link #flush} sends. A report is
 * saved under the working name {@code .staging} first (the library replaces
 * that file whole, never tearing it), then renamed to its number; so a file
 * under a number is always a whole packet. The directory also holds the
 * lock file {@code .lock}. Nothing else in it is read, sent or removed.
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
 * disk, no such directory).
 *
 * <h2>Files that are not saved reports</h2>
 * A numbered file that is no saved packet (its magic or version is wrong,
 * its length field differs from the file's length, it is shorter than a
 * header or longer than the largest packet, 4117 bytes, or it is no
 * regular file: a directory, or a symbolic link, also one to a saved
 * report) is never sent and never deleted: it is renamed to
 * {@code <name>.bad}, so that it is not tried again and stays for a look,
 * and counted by {@link #setAside}.
 *
 * <h2>Threads and processes</h2>
 * Every method may be called from any thread. Saving, bounding and
 * flushing take the directory's lock: within the process a lock shared by
 * every queue on that directory, and across processes an exclusive lock on
 * {@code .lock}, which the system releases when a process dies. So two
 * queues on one directory, in one process or in two, never send the same
 * file at the same time. {@link #report} sends without the lock and takes
 * it only to save a failed report, so it waits while a flush holds it (a
 * flush sends until its first failure, each send within its timeout).
 *
 * <p>The record is the process's one ({@link JniStatistic}): fill it and
 * call {@link #report} from one thread at a time (or under a lock of the
 * app's own), so that the packet saved is the one that failed.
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
 * <p>What a process kill cannot undo, a crash of the whole system or a
 * power cut can, for its last moments. A saved packet's bytes are on the
 * disk before its file gets its number (the library's save syncs them
 * before it renames), but a rename or a deletion in the directory is on
 * the disk only once the file system commits it, which it does by itself
 * (ext4 within seconds): java.io, the file API of every Android version,
 * cannot open a directory to sync it. So a report saved just before a
 * power cut can be lost (left under {@code .staging}, which the next save
 * replaces), and one sent just before can be sent again.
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
    static final String STAGING_NAME = ".staging";
    private static final Pattern REPORT_NAME = Pattern.compile("([0-9]{19})" + Pattern.quote(REPORT_SUFFIX));
    private static final Pattern NUMBERED_NAME = Pattern.compile("([0-9]{19})" + Pattern.quote(REPORT_SUFFIX) + ".*");

    // What a saved packet looks like: the header's big-endian length,
    // magic and version, and the limits of a packet's length.
    private static final int HEADER_SIZE = 14;
    private static final int MAX_PACKET = 4117;
    private static final int MAGIC = 11223344;
    private static final int VERSION = 2;
    private static final int OFFSET_MAGIC = 4;
    private static final int OFFSET_VERSION = 12;

    /**
     * One lock per directory for all the queues of this process; fair, so
     * that a thread flushing in a loop does not keep a save waiting.
     */
    private static final ConcurrentHashMap<File, ReentrantLock> DIRECTORY_LOCKS = new ConcurrentHashMap<>();

    /** Canonical: the regular-file test of {@link #isPlainFile} relies on it. */
    private final File dir;
    private final int maxReports;
    private final long maxBytes;
    private final ReentrantLock lock;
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
        // putIfAbsent, as Map.computeIfAbsent is on Android only from API 24 on.
        ReentrantLock fresh = new ReentrantLock(true);
        ReentrantLock shared = DIRECTORY_LOCKS.putIfAbsent(this.dir, fresh);
        this.lock = shared != null ? shared : fresh;
    }

    /** The queue's directory. */
    public File directory() {
        return dir;
    }

    /**
     * Sends the record's packet as {@link JniStatistic#report} does; when that
     * fails (any result but {@link JniStatistic#REPORT_OK}), saves the packet
     * into the queue and then keeps the queue within its bounds.
     *
     * @return the result of {@link JniStatistic#report}, unchanged
     */
    public int report(String server, int nPort, boolean bUseUdp, int nTimeout) {
        int result = JniStatistic.report(server, nPort, bUseUdp, nTimeout);
        if (result != JniStatistic.REPORT_OK) save();
        return result;
    }

    /**
     * Sends the saved reports again, oldest first, with
     * {@link JniStatistic#reportUnSuccedData}, deleting each one that went
     * out; stops at the first that does not (the server is still out of
     * reach). Files that are not saved reports are set aside on the way.
     *
     * @return how many reports went out
     */
    public int flush(String server, int nPort, boolean bUseUdp, int nTimeout) {
        int sent = 0;
        lock.lock();
        try (RandomAccessFile lockFile = openLockFile()) {
            lockFile.getChannel().lock();  // released when the file closes
            for (Entry e : entries()) {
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
        } finally {
            lock.unlock();
        }
        return sent;
    }

    /** How many saved reports the directory holds now. */
    public int pending() {
        try {
            return entries().size();
        } catch (IOException e) {
            return 0;
        }
    }

    /**
     * Reports this queue dropped since it was made: deleted as the oldest
     * over a bound, or not saved at all because the save failed.
     */
    public long dropped() {
        return dropped.get();
    }

    /** Numbered files this queue renamed to {@code .bad} since it was made. */
    public long setAside() {
        return setAside.get();
    }

    // ---- saving and bounding ---------------------------------------------------

    private void save() {
        lock.lock();
        try (RandomAccessFile lockFile = openLockFile()) {
            lockFile.getChannel().lock();  // released when the file closes
            if (!saveNumbered()) {
                dropped.incrementAndGet();
                return;
            }
            try {
                keepWithinBounds();
            } catch (IOException e) {
                // The report is saved; the next save or flush bounds the queue.
            }
        } catch (IOException e) {
            dropped.incrementAndGet();  // no lock, nothing saved
        } finally {
            lock.unlock();
        }
    }

    /** Saves the record's packet under the next number, with the lock held; whether it is there. */
    private boolean saveNumbered() {
        File staging = new File(dir, STAGING_NAME);
        if (JniStatistic.saveReportData(staging.getPath()) != JniStatistic.SAVE_OK) return false;
        try {
            // renameTo is rename(2), atomic within one directory. Under the
            // lock no other queue numbers a file, so the next number is free
            // and the rename replaces nothing.
            return staging.renameTo(new File(dir, name(highestNumber() + 1)));
        } catch (IOException e) {
            return false;
        }
    }

    private void keepWithinBounds() throws IOException {
        List<Entry> all = entries();
        long bytes = 0;
        for (Entry e : all) bytes += e.size;
        int count = all.size();
        for (int i = 0; i < all.size() && (count > maxReports || bytes > maxBytes); i++) {
            Entry oldest = all.get(i);
            if (!isSavedPacket(oldest.file)) {
                setAside(oldest.file);
            } else if (deleteIfThere(oldest.file)) {
                dropped.incrementAndGet();
            }
            count--;
            bytes -= oldest.size;
        }
    }

    private void setAside(File file) throws IOException {
        if (file.renameTo(new File(dir, file.getName() + SET_ASIDE_SUFFIX))) {
            setAside.incrementAndGet();
        } else if (listed(file)) {
            throw new IOException("cannot set aside " + file);
        }
        // Else removed by someone else meanwhile: nothing to set aside.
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

    /** The saved reports, oldest (lowest number) first. */
    private List<Entry> entries() throws IOException {
        List<Entry> found = new ArrayList<>();
        for (String n : names()) {
            Matcher m = REPORT_NAME.matcher(n);
            if (!m.matches()) continue;
            // length follows a symbolic link (and is 0 for one that leads
            // nowhere): a link counts as its target until it is set aside.
            File f = new File(dir, n);
            found.add(new Entry(f, Long.parseLong(m.group(1)), f.length()));
        }
        Collections.sort(found);
        return found;
    }

    /** The highest number of any numbered file, set-aside ones included; 0 for none. */
    private long highestNumber() throws IOException {
        long highest = 0;
        for (String n : names()) {
            Matcher m = NUMBERED_NAME.matcher(n);
            if (m.matches()) highest = Math.max(highest, Long.parseLong(m.group(1)));
        }
        return highest;
    }

    /** The lock file, made if it is not there; its channel takes the lock across processes. */
    private RandomAccessFile openLockFile() throws IOException {
        return new RandomAccessFile(new File(dir, LOCK_NAME), "rw");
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
