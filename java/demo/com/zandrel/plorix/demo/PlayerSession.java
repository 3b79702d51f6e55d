package com.zandrel.plorix.demo;

import com.zandrel.plorix.api.JniStatistic;
import com.zandrel.plorix.api.ReportQueue;
import com.zandrel.plorixcore.pushmessage.PMReciver;
import com.zandrel.plorixcore.pushmessage.PushClient;
import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.nio.charset.StandardCharsets;

/**
 * Plays out what a video player does with the library, against collectors
 * and a push server on 127.0.0.1, and prints every call with what it
 * returned.
 *
 * <pre>
 * PlayerSession --udp PORT --tcp PORT --push PORT --dir DIR
 * </pre>
 *
 * One session's statistics are reported to the UDP and the TCP collector;
 * its events are a few tenths of a second apart, as a player's are, so that
 * the collectors show a time line. Then a report goes through a
 * {@link ReportQueue} in DIR/queue to a port where nothing listens, and is
 * queued. This program prints the queued file's path as the line
 * {@code @queued PATH}, asks whoever runs it for a collector on that port
 * by printing the line {@code @collector tcp PORT}, and once it reads the
 * line {@code ready} on standard input it flushes the queue. Last, it makes
 * two exchanges with the push server through a {@link PushClient}, prints
 * the line {@code @idle push} and waits for {@code ready} again, which
 * comes once the server has closed the idle connection, and makes a third
 * exchange, for which the client opens again and sends the request once
 * more.
 *
 * <p>The exit status is 0 when every call returned what it should, 1 when
 * one did not, 2 for wrong arguments (a port that is no number from 0 to
 * 65535 among them), with the usage on standard error.
 */
public final class PlayerSession {
    /** The host of every collector and server: the loopback interface. */
    static final String LOOPBACK = "127.0.0.1";
    /** Every network call waits at most this long, in milliseconds. */
    static final int TIMEOUT_MS = 3000;

    // The player's own item keys; the library gives keys no meaning.
    static final int KEY_BITRATE_KBPS = 100;
    static final int KEY_VIDEO_ID = 101;
    static final int KEY_TITLE = 102;
    static final int KEY_POSITION_MS = 103;
    static final int KEY_RESOLUTION = 104;

    /** Room for a push response's body. */
    static final int PUSH_BUFFER = 1024;

    /** Command number of a playback report. */
    static final int CMD_PLAYBACK = 21;

    /** The bounds of the demo's report queue. */
    static final int QUEUE_REPORTS = 100;
    static final int QUEUE_BYTES = 64 * 1024;

    private static final PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
    private static boolean allAsExpected = true;

    private PlayerSession() {}

    /** Prints a call and its result; notes a result other than the expected one. */
    static int show(String call, int result, int expected, String meaning) {
        boolean asExpected = result == expected;
        allAsExpected &= asExpected;
        out.printf("  %-58s = %d  %s%s%n", call, result, meaning,
                asExpected ? "" : "   <-- expected " + expected);
        return result;
    }

    static void section(String title) {
        out.println();
        out.println(title);
    }

    /** What the statistics natives return, by name. */
    static String statName(int result) {
        switch (result) {
            case JniStatistic.OK: return "OK";
            case JniStatistic.ERR_PARAM: return "ERR_PARAM (refused, nothing stored)";
            default: return "";
        }
    }

    static String reportName(int result) {
        switch (result) {
            case JniStatistic.REPORT_OK: return "REPORT_OK";
            case JniStatistic.REPORT_ERR_SOCKET: return "REPORT_ERR_SOCKET";
            case JniStatistic.REPORT_ERR_RESOLVE: return "REPORT_ERR_RESOLVE";
            case JniStatistic.REPORT_ERR_CONNECT: return "REPORT_ERR_CONNECT (nothing listens there)";
            case JniStatistic.REPORT_ERR_SEND: return "REPORT_ERR_SEND";
            case JniStatistic.REPORT_ERR_TOO_LARGE: return "REPORT_ERR_TOO_LARGE";
            default: return statName(result);
        }
    }

    static String pushName(int result) {
        switch (result) {
            case PMReciver.OK: return "OK";
            case PMReciver.NO_CONNECTION: return "NO_CONNECTION";
            case PMReciver.ERR_PARAM: return "ERR_PARAM";
            case PMReciver.ERR_CONNECT: return "ERR_CONNECT";
            case PMReciver.ERR_PEER_CLOSED: return "ERR_PEER_CLOSED";
            case PMReciver.ERR_RECV: return "ERR_RECV";
            case PMReciver.ERR_BUFFER_SMALL: return "ERR_BUFFER_SMALL";
            case PMReciver.ERR_REOPEN: return "ERR_REOPEN";
            default: return result > 0 ? "" : "push error";
        }
    }

    /** A loopback TCP port on which nothing listens (just given back by the system). */
    static int unusedPort() throws IOException {
        try (ServerSocket s = new ServerSocket()) {
            s.bind(new InetSocketAddress(InetAddress.getByName(LOOPBACK), 0));
            return s.getLocalPort();
        }
    }

    /**
     * Lets time pass between two of the session's events, as it does in a
     * player, so that the time line has something to show.
     */
    static void playFor(int ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** A session: values and time stamps as a player stores them while it plays. */
    static void fillSession() {
        section("A playback session fills the record:");
        show("clear()", JniStatistic.clear(), JniStatistic.OK, "OK (empty, command 8)");
        JniStatistic.setCommand(CMD_PLAYBACK);
        out.printf("  %-58s   (no result)%n", "setCommand(" + CMD_PLAYBACK + ")");
        show("setStartTime()", JniStatistic.setStartTime(), JniStatistic.OK, "OK");
        show("setStringKV(" + KEY_VIDEO_ID + ", \"movie-0042\")",
                JniStatistic.setStringKV(KEY_VIDEO_ID, "movie-0042"), JniStatistic.OK, "OK");
        show("setStringKV(" + KEY_TITLE + ", \"示例影片\")",
                JniStatistic.setStringKV(KEY_TITLE, "示例影片"), JniStatistic.OK, "OK (12 bytes of UTF-8)");
        playFor(20);
        show("setRequestTime()", JniStatistic.setRequestTime(), JniStatistic.OK, "OK");
        playFor(80);
        show("setResponseTime()", JniStatistic.setResponseTime(), JniStatistic.OK, "OK");
        show("setLoadingTime()", JniStatistic.setLoadingTime(), JniStatistic.OK, "OK");
        playFor(150);
        show("setPlayTime()", JniStatistic.setPlayTime(), JniStatistic.OK, "OK");
        show("setTime(KEY_ACTIVE_TIME = " + JniStatistic.KEY_ACTIVE_TIME + ")",
                JniStatistic.setTime(JniStatistic.KEY_ACTIVE_TIME), JniStatistic.OK, "OK (as setActiveTime())");
        show("setIntKV(" + KEY_BITRATE_KBPS + ", 2500)", JniStatistic.setIntKV(KEY_BITRATE_KBPS, 2500),
                JniStatistic.OK, "OK");
        show("setStringKV(" + KEY_RESOLUTION + ", \"HD 720\")", JniStatistic.setStringKV(KEY_RESOLUTION, "HD 720"),
                JniStatistic.OK, "OK");
        playFor(100);
        show("setBufferingStartTime()", JniStatistic.setBufferingStartTime(), JniStatistic.OK, "OK");
        playFor(120);
        show("setBufferingEndTime()", JniStatistic.setBufferingEndTime(), JniStatistic.OK, "OK");
        playFor(100);
        show("setLastDragStartTime()", JniStatistic.setLastDragStartTime(), JniStatistic.OK, "OK");
        playFor(60);
        show("setLastDragEndTime()", JniStatistic.setLastDragEndTime(), JniStatistic.OK, "OK");
        show("setLongKV(" + KEY_POSITION_MS + ", 93000L)", JniStatistic.setLongKV(KEY_POSITION_MS, 93000L),
                JniStatistic.OK, "OK (the low 32 bits)");
        // The player switches quality: a value of the same length replaces
        // the old one, a longer one is added behind it, a shorter one is refused.
        show("setStringKV(" + KEY_RESOLUTION + ", \"SD 480\")", JniStatistic.setStringKV(KEY_RESOLUTION, "SD 480"),
                JniStatistic.OK, "OK (same length: replaced in place)");
        show("setStringKV(" + KEY_RESOLUTION + ", \"FHD 1080\")", JniStatistic.setStringKV(KEY_RESOLUTION, "FHD 1080"),
                JniStatistic.OK, "OK (longer: a second item with this key)");
        show("setStringKV(" + KEY_RESOLUTION + ", \"4K\")", JniStatistic.setStringKV(KEY_RESOLUTION, "4K"),
                JniStatistic.ERR_PARAM, "ERR_PARAM (shorter than the stored value)");
        playFor(150);
        show("setPlayEndTime()", JniStatistic.setPlayEndTime(), JniStatistic.OK, "OK");
    }

    /** Reports the record to LOOPBACK:port and shows the call. */
    static void report(int port, boolean udp, int expected) {
        int r = JniStatistic.report(LOOPBACK, port, udp, TIMEOUT_MS);
        show("report(\"" + LOOPBACK + "\", " + port + ", " + (udp ? "udp" : "tcp") + ", " + TIMEOUT_MS + ")", r,
                expected, reportName(r));
    }

    static void reportSession(int udpPort, int tcpPort) {
        section("The record is reported (it stays filled after each report):");
        report(udpPort, true, JniStatistic.REPORT_OK);
        report(tcpPort, false, JniStatistic.REPORT_OK);
    }

    /**
     * A report that cannot go out is queued, and the queue is flushed once a
     * collector listens. Returns false when the runner did not provide the
     * collector.
     */
    static boolean queueAndFlush(File dir, BufferedReader control) throws IOException {
        section("A report to a port where nothing listens is queued, and the queue flushed later:");
        int port = unusedPort();
        ReportQueue queue = new ReportQueue(new File(dir, "queue"), QUEUE_REPORTS, QUEUE_BYTES);
        out.printf("  %-58s   (at most %d reports, %d bytes)%n", "new ReportQueue(\"" + queue.directory() + "\")",
                QUEUE_REPORTS, QUEUE_BYTES);
        JniStatistic.clear();
        JniStatistic.setCommand(CMD_PLAYBACK);
        JniStatistic.setIntKV(KEY_BITRATE_KBPS, 800);
        JniStatistic.setStringKV(KEY_VIDEO_ID, "movie-0043");
        JniStatistic.setStartTime();
        out.printf("  %-58s   (command %d, bitrate 800, video movie-0043, start time)%n", "a second session",
                CMD_PLAYBACK);
        // The session ends: its packet is taken here, and the next session
        // may fill the record while a worker sends these bytes.
        byte[] packet = JniStatistic.copyPacket();
        out.printf("  %-58s = %d bytes (the session's packet)%n", "packet = copyPacket()", packet.length);
        int r = queue.report(packet, LOOPBACK, port, false, TIMEOUT_MS);
        show("queue.report(packet, \"" + LOOPBACK + "\", " + port + ", tcp, " + TIMEOUT_MS + ")", r,
                JniStatistic.REPORT_ERR_CONNECT, reportName(r) + ", queued");
        show("queue.pending()", queue.pending(), 1, "report waiting in " + queue.directory());
        File[] queued = queue.directory().listFiles((d, name) -> name.endsWith(ReportQueue.REPORT_SUFFIX));
        if (queued != null && queued.length == 1) out.println("@queued " + queued[0].getPath());

        // Ask for a collector on that port and wait until it listens.
        out.println("@collector tcp " + port);
        String answer = control.readLine();
        if (!"ready".equals(answer)) {
            out.println("  no collector was started on port " + port + "; the report stays queued");
            return false;
        }
        r = queue.flush(LOOPBACK, port, false, TIMEOUT_MS);
        show("queue.flush(\"" + LOOPBACK + "\", " + port + ", tcp, " + TIMEOUT_MS + ")", r, 1,
                "report sent again, its file deleted");
        show("queue.pending()", queue.pending(), 0, "the queue is empty");
        show("queue.dropped()", (int) queue.dropped(), 0, "none dropped");
        return true;
    }

    /** One request and its response through the push client. */
    static void exchange(PushClient push, String request, String note) {
        byte[] send = request.getBytes(StandardCharsets.UTF_8);
        byte[] recv = new byte[PUSH_BUFFER];
        int r = push.exchange(send, send.length, recv);
        String meaning = r >= 0 ? r + " body bytes: \"" + new String(recv, 0, r, StandardCharsets.UTF_8) + "\""
                : pushName(r);
        show("push.exchange(\"" + request + "\", " + send.length + ", recv)", r, send.length, meaning + note);
    }

    /** Returns false when the runner did not say that the server closed the idle connection. */
    static boolean pushSession(int pushPort, BufferedReader control) throws IOException {
        section("The push client talks with the push server (it echoes each request's body, and closes a "
                + "connection that has been idle for a while):");
        PushClient push = new PushClient(LOOPBACK, pushPort, TIMEOUT_MS);
        out.printf("  %-58s   (opens on its first exchange)%n",
                "push = new PushClient(\"" + LOOPBACK + "\", " + pushPort + ", " + TIMEOUT_MS + ")");
        exchange(push, "hello from the player", "");
        exchange(push, "{\"device\":\"demo-1\",\"since\":0}", "");
        // Wait until the server has closed the connection, idle since the answer.
        out.println("@idle push");
        if (!"ready".equals(control.readLine())) {
            out.println("  the push server did not close the idle connection");
            push.close();
            return false;
        }
        out.println("  (the push server has closed the idle connection: nothing goes out on it, the client opens"
                + " again and sends the request once more)");
        exchange(push, "{\"device\":\"demo-1\",\"since\":1}", "");
        push.close();
        out.printf("  %-58s   (the connection is closed)%n", "push.close()");
        return true;
    }

    static void usage() {
        System.err.println("usage: PlayerSession --udp PORT --tcp PORT --push PORT --dir DIR");
        System.exit(2);
    }

    /** A port number of 0 to 65535 in decimal; anything else ends with the usage. */
    static int port(String text) {
        try {
            int port = Integer.parseInt(text);
            if (port >= 0 && port <= 65535) return port;
        } catch (NumberFormatException e) {
            // no number: the usage below
        }
        usage();
        return -1;
    }

    public static void main(String[] args) throws IOException {
        int udpPort = -1;
        int tcpPort = -1;
        int pushPort = -1;
        File dir = null;
        for (int i = 0; i + 1 < args.length; i += 2) {
            switch (args[i]) {
                case "--udp": udpPort = port(args[i + 1]); break;
                case "--tcp": tcpPort = port(args[i + 1]); break;
                case "--push": pushPort = port(args[i + 1]); break;
                case "--dir": dir = new File(args[i + 1]); break;
                default: usage();
            }
        }
        if (args.length % 2 != 0 || udpPort < 0 || tcpPort < 0 || pushPort < 0 || dir == null) usage();

        BufferedReader control = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        fillSession();
        reportSession(udpPort, tcpPort);
        boolean resent = queueAndFlush(dir, control);
        boolean reopened = pushSession(pushPort, control);
        System.exit(allAsExpected && resent && reopened ? 0 : 1);
    }
}
