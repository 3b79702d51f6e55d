package com.zandrel.plorix.api;

import java.io.File;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.channels.SeekableByteChannel;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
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
 * header or longer than the 4096 bytes a re-send reads, or it is no
 * regular file) is never sent and never deleted: it is renamed to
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
    // A re-send reads at most this much of a file: a longer packet would
    // go out cut short, so the queue sets it aside instead of sending it.
    private static final int MAX_PACKET = 4096;
    private static final int MAGIC = 11223344;
    private static final int VERSION = 2;
    private static final int OFFSET_MAGIC = 4;
    private static final int OFFSET_VERSION = 12;

    /**
     * One lock per directory for all the queues of this process; fair, so
     * that a thread flushing in a loop does not keep a save waiting.
     */
    private static final ConcurrentHashMap<Path, ReentrantLock> DIRECTORY_LOCKS = new ConcurrentHashMap<>();

    private final Path dir;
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
        Path made = Files.createDirectories(dir.toPath());
        this.dir = made.toRealPath();
        this.maxReports = maxReports;
        this.maxBytes = maxBytes;
        this.lock = DIRECTORY_LOCKS.computeIfAbsent(this.dir, d -> new ReentrantLock(true));
    }

    /** The queue's directory. */
    public File directory() {
        return dir.toFile();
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
        try (FileChannel lockFile = openLockFile()) {
            lockFile.lock();  // released when the channel closes
            for (Entry e : entries()) {
                if (!isSavedPacket(e.path)) {
                    setAside(e.path);
                    continue;
                }
                int r = JniStatistic.reportUnSuccedData(server, nPort, bUseUdp, nTimeout, e.path.toString());
                if (r != JniStatistic.RESEND_OK) break;
                sent++;
                Files.deleteIfExists(e.path);
            }
        } catch (IOException e) {
            // The directory or its lock is unusable: what went out is counted.
        } finally {
            lock.unlock();
        }
        if (sent > 0) syncDirectory();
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
        try (FileChannel lockFile = openLockFile()) {
            lockFile.lock();  // released when the channel closes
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
        Path staging = dir.resolve(STAGING_NAME);
        if (JniStatistic.saveReportData(staging.toString()) != JniStatistic.SAVE_OK) return false;
        try {
            // Under the lock no other queue numbers a file, so the next
            // number is free and the rename replaces nothing.
            Files.move(staging, dir.resolve(name(highestNumber() + 1)), StandardCopyOption.ATOMIC_MOVE);
        } catch (IOException e) {
            return false;
        }
        syncDirectory();
        return true;
    }

    private void keepWithinBounds() throws IOException {
        List<Entry> all = entries();
        long bytes = 0;
        for (Entry e : all) bytes += e.size;
        int count = all.size();
        int i = 0;
        for (; i < all.size() && (count > maxReports || bytes > maxBytes); i++) {
            Entry oldest = all.get(i);
            if (!isSavedPacket(oldest.path)) {
                setAside(oldest.path);
            } else if (Files.deleteIfExists(oldest.path)) {
                dropped.incrementAndGet();
            }
            count--;
            bytes -= oldest.size;
        }
        if (i > 0) syncDirectory();
    }

    private void setAside(Path path) throws IOException {
        Path aside = path.resolveSibling(path.getFileName() + SET_ASIDE_SUFFIX);
        try {
            Files.move(path, aside, StandardCopyOption.ATOMIC_MOVE);
            setAside.incrementAndGet();
        } catch (NoSuchFileException e) {
            // Removed by someone else meanwhile: nothing to set aside.
        }
    }

    // ---- the directory ------------------------------------------------------

    /** A saved report: its path, its number and its size. */
    private static final class Entry implements Comparable<Entry> {
        final Path path;
        final long number;
        final long size;

        Entry(Path path, long number, long size) {
            this.path = path;
            this.number = number;
            this.size = size;
        }

        @Override
        public int compareTo(Entry o) {
            return Long.compare(number, o.number);
        }
    }

    static String name(long number) {
        return String.format("%019d%s", number, REPORT_SUFFIX);
    }

    /** The saved reports, oldest (lowest number) first. */
    private List<Entry> entries() throws IOException {
        List<Entry> found = new ArrayList<>();
        try (DirectoryStream<Path> files = Files.newDirectoryStream(dir)) {
            for (Path p : files) {
                Matcher m = REPORT_NAME.matcher(p.getFileName().toString());
                if (!m.matches()) continue;
                long size;
                try {
                    size = Files.readAttributes(p, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS).size();
                } catch (NoSuchFileException e) {
                    continue;
                }
                found.add(new Entry(p, Long.parseLong(m.group(1)), size));
            }
        }
        Collections.sort(found);
        return found;
    }

    /** The highest number of any numbered file, set-aside ones included; 0 for none. */
    private long highestNumber() throws IOException {
        long highest = 0;
        try (DirectoryStream<Path> files = Files.newDirectoryStream(dir)) {
            for (Path p : files) {
                Matcher m = NUMBERED_NAME.matcher(p.getFileName().toString());
                if (m.matches()) highest = Math.max(highest, Long.parseLong(m.group(1)));
            }
        }
        return highest;
    }

    private FileChannel openLockFile() throws IOException {
        return FileChannel.open(dir.resolve(LOCK_NAME), StandardOpenOption.CREATE, StandardOpenOption.WRITE);
    }

    /** Makes the directory's renames and deletions durable; best effort. */
    private void syncDirectory() {
        try (FileChannel d = FileChannel.open(dir, StandardOpenOption.READ)) {
            d.force(true);
        } catch (IOException e) {
            // Not every file system syncs a directory; the files themselves are synced.
        }
    }

    /**
     * True when the file is a regular file holding one whole packet that a
     * re-send sends whole: 14 to 4096 bytes, the magic and the version in
     * place, and a length field equal to the file's length.
     */
    static boolean isSavedPacket(Path path) {
        BasicFileAttributes a;
        try {
            a = Files.readAttributes(path, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS);
        } catch (IOException e) {
            return false;
        }
        if (!a.isRegularFile() || a.size() < HEADER_SIZE || a.size() > MAX_PACKET) return false;
        ByteBuffer head = ByteBuffer.allocate(HEADER_SIZE);  // big-endian, as the header's fields
        try (SeekableByteChannel in = Files.newByteChannel(path, StandardOpenOption.READ, LinkOption.NOFOLLOW_LINKS)) {
            while (head.hasRemaining() && in.read(head) >= 0) {}
        } catch (IOException e) {
            return false;  // gone, or unreadable: the re-send could not read it either
        }
        if (head.hasRemaining()) return false;
        return head.getInt(0) == a.size() && head.getInt(OFFSET_MAGIC) == MAGIC
                && head.getShort(OFFSET_VERSION) == VERSION;
    }
}
