package com.zandrel.plorix.demo;

import com.zandrel.plorix.api.JniStatistic;
import com.zandrel.plorix.api.PlaybackSession;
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
 * One playback session ({@link PlaybackSession}) is reported to the UDP and
 * the TCP collector; its events are a few tenths of a second apart, as a
 * player's are, so that the collectors show a time line and its measures.
 * Then a second session's report goes through a {@link ReportQueue} in
 * DIR/queue to a port where nothing listens, and is queued. This program prints the queued file's path as the line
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

    /** Shows an event call of the session, which returns nothing. */
    static void event(String call, Runnable e) {
        e.run();
        out.printf("  %-58s   (an event: no result)%n", "session." + call + "()");
    }

    /**
     * A playback as a player reports it: a session of its own, the app's
     * items, and the player's events as they come, a few tenths of a second
     * apart. Returns the session's final packet.
     */
    static byte[] playSession() {
        section("A playback session (a record of its own) follows the player's events:");
        PlaybackSession session = new PlaybackSession();
        out.printf("  %-58s   (the start stamp; id %s)%n", "session = new PlaybackSession()", session.id());
        session.setCommand(CMD_PLAYBACK);
        out.printf("  %-58s   (no result)%n", "session.setCommand(" + CMD_PLAYBACK + ")");
        show("session.setString(" + KEY_VIDEO_ID + ", \"movie-0042\")",
                session.setString(KEY_VIDEO_ID, "movie-0042"), JniStatistic.OK, "OK");
        show("session.setString(" + KEY_TITLE + ", \"示例影片\")",
                session.setString(KEY_TITLE, "示例影片"), JniStatistic.OK, "OK (12 bytes of UTF-8)");
        playFor(20);
        event("requestSent", session::requestSent);
        playFor(80);
        event("responseReceived", session::responseReceived);
        event("loadingStarted", session::loadingStarted);
        playFor(150);
        event("firstFrame", session::firstFrame);
        show("session.setInt(" + KEY_BITRATE_KBPS + ", 2500)", session.setInt(KEY_BITRATE_KBPS, 2500),
                JniStatistic.OK, "OK");
        show("session.setString(" + KEY_RESOLUTION + ", \"HD 720\")", session.setString(KEY_RESOLUTION, "HD 720"),
                JniStatistic.OK, "OK");
        playFor(100);
        event("bufferingStarted", session::bufferingStarted);
        playFor(120);
        event("bufferingEnded", session::bufferingEnded);
        playFor(100);
        event("seekStarted", session::seekStarted);
        playFor(60);
        event("seekEnded", session::seekEnded);
        show("session.setInt(" + KEY_POSITION_MS + ", 93000)", session.setInt(KEY_POSITION_MS, 93000),
                JniStatistic.OK, "OK");
        // The player switches quality: a value of the same length replaces
        // the old one, a longer one is added behind it, a shorter one is refused.
        show("session.setString(" + KEY_RESOLUTION + ", \"SD 480\")", session.setString(KEY_RESOLUTION, "SD 480"),
                JniStatistic.OK, "OK (same length: replaced in place)");
        show("session.setString(" + KEY_RESOLUTION + ", \"FHD 1080\")",
                session.setString(KEY_RESOLUTION, "FHD 1080"), JniStatistic.OK,
                "OK (longer: a second item with this key)");
        show("session.setString(" + KEY_RESOLUTION + ", \"4K\")", session.setString(KEY_RESOLUTION, "4K"),
                JniStatistic.ERR_PARAM, "ERR_PARAM (shorter than the stored value)");
        event("paused", session::paused);
        playFor(80);
        event("resumed", session::resumed);
        playFor(150);
        event("ended", session::ended);
        byte[] packet = session.finish();
        out.printf("  %-58s = %d bytes (the final packet: measures, stamps, the app's items)%n",
                "packet = session.finish()", packet.length);
        return packet;
    }

    /** Sends the packet to LOOPBACK:port and shows the call. */
    static void send(byte[] packet, int port, boolean udp) {
        int r = JniStatistic.sendPacket(packet, LOOPBACK, port, udp, TIMEOUT_MS);
        show("sendPacket(packet, \"" + LOOPBACK + "\", " + port + ", " + (udp ? "udp" : "tcp") + ", " + TIMEOUT_MS
                + ")", r, JniStatistic.REPORT_OK, reportName(r));
    }

    static void reportSession(byte[] packet, int udpPort, int tcpPort) {
        section("The session's packet is reported:");
        send(packet, udpPort, true);
        send(packet, tcpPort, false);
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
        PlaybackSession second = new PlaybackSession();
        second.setCommand(CMD_PLAYBACK);
        second.setInt(KEY_BITRATE_KBPS, 800);
        second.setString(KEY_VIDEO_ID, "movie-0043");
        out.printf("  %-58s   (command %d, bitrate 800, video movie-0043)%n", "a second session", CMD_PLAYBACK);
        // The viewer leaves before the first frame: an abandoned session.
        byte[] packet = second.finish();
        out.printf("  %-58s = %d bytes (abandoned before the first frame)%n", "packet = second.finish()",
                packet.length);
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
        reportSession(playSession(), udpPort, tcpPort);
        boolean resent = queueAndFlush(dir, control);
        boolean reopened = pushSession(pushPort, control);
        System.exit(allAsExpected && resent && reopened ? 0 : 1);
    }
}
