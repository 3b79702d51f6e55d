package com.zandrel.testsupport;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * Reads the Android log lines that the library writes to the JVM's standard
 * error. The test runner keeps standard error in the file named by the
 * system property {@code sta.log}; liblog writes each message there as
 * {@code TAG P MM-DD hh:mm:ss pid tid message} followed by a line feed.
 *
 * <p>Use {@link #mark()} before a call and {@link #since(long)} after it.
 */
public final class NativeLog {
    /** One log message. */
    public static final class Entry {
        public final String tag;
        public final char priority;
        public final String message;

        Entry(String tag, char priority, String message) {
            this.tag = tag;
            this.priority = priority;
            this.message = message;
        }

        @Override
        public String toString() {
            return tag + " " + priority + " " + message;
        }
    }

    private static final Pattern HEAD = Pattern.compile(
            "(?m)^(\\S+) ([VDIWEF]) \\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d +\\d+ +\\d+ ");

    private NativeLog() {}

    private static Path file() {
        String p = System.getProperty("sta.log");
        if (p == null) throw new IllegalStateException("run with -Dsta.log=<stderr file>");
        return Paths.get(p);
    }

    /** The current end of the log, to pass to {@link #since(long)}. */
    public static long mark() throws IOException {
        System.err.flush();
        return Files.size(file());
    }

    /** The entries logged after the mark. */
    public static List<Entry> since(long mark) throws IOException {
        System.err.flush();
        byte[] all = Files.readAllBytes(file());
        String text = new String(all, (int) mark, all.length - (int) mark, StandardCharsets.UTF_8);
        List<Entry> out = new ArrayList<>();
        Matcher m = HEAD.matcher(text);
        List<int[]> heads = new ArrayList<>();
        List<String[]> fields = new ArrayList<>();
        while (m.find()) {
            heads.add(new int[] {m.start(), m.end()});
            fields.add(new String[] {m.group(1), m.group(2)});
        }
        for (int i = 0; i < heads.size(); i++) {
            int end = i + 1 < heads.size() ? heads.get(i + 1)[0] : text.length();
            String msg = text.substring(heads.get(i)[1], end);
            // liblog ends every entry with one line feed of its own.
            if (msg.endsWith("\n")) msg = msg.substring(0, msg.length() - 1);
            out.add(new Entry(fields.get(i)[0], fields.get(i)[1].charAt(0), msg));
        }
        return out;
    }

    /**
     * True when the message matches the pattern, in which {file} stands for
     * a source file name and {line} for a line number; everything else is
     * literal.
     */
    public static boolean matches(String message, String pattern) {
        StringBuilder re = new StringBuilder();
        int i = 0;
        while (i < pattern.length()) {
            if (pattern.startsWith("{file}", i)) {
                re.append("[A-Za-z0-9_./-]+");
                i += 6;
            } else if (pattern.startsWith("{line}", i)) {
                re.append("[0-9]+");
                i += 6;
            } else {
                int next = nextPlaceholder(pattern, i);
                re.append(Pattern.quote(pattern.substring(i, next)));
                i = next;
            }
        }
        return Pattern.compile(re.toString(), Pattern.DOTALL).matcher(message).matches();
    }

    private static int nextPlaceholder(String pattern, int from) {
        int a = pattern.indexOf("{file}", from);
        int b = pattern.indexOf("{line}", from);
        int n = pattern.length();
        if (a >= 0) n = Math.min(n, a);
        if (b >= 0) n = Math.min(n, b);
        return n;
    }

    /** The number of entries after the mark with this tag, priority and message pattern. */
    public static int count(long mark, String tag, char priority, String pattern) throws IOException {
        int n = 0;
        for (Entry e : since(mark)) {
            if (e.tag.equals(tag) && e.priority == priority && matches(e.message, pattern)) n++;
        }
        return n;
    }
}
