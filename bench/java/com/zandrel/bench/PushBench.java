package com.zandrel.bench;

import com.zandrel.plorixcore.pushmessage.PMReciver;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.HttpURLConnection;
import java.net.Proxy;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.util.List;

/**
 * The push cases: exchanges through {@code PMReciver.talkwithServer} on one
 * open connection against {@link HttpURLConnection} with keep-alive,
 * posting the same body to the same loopback HTTP server and reading the
 * same response.
 */
final class PushBench implements AutoCloseable {
    static final byte[] BODY = ("{\"cmd\":\"poll\",\"device\":\"3f6c1a2b9d8e7f60\",\"app\":\"player\",\"version\":\"5.2.1\","
            + "\"since\":1767052800,\"topics\":[\"news\",\"live\",\"vod\"]}").getBytes(StandardCharsets.US_ASCII);
    static final int TIMEOUT_MS = 2000;

    private final Loopback.HttpEchoServer server = new Loopback.HttpEchoServer();
    private final URL url;
    private final byte[] response = new byte[4096];

    PushBench() throws IOException {
        StatBench.check(PMReciver.open("127.0.0.1", server.port(), TIMEOUT_MS), PMReciver.OK, "open");
        url = new URL("http", "127.0.0.1", server.port(), "/");
    }

    private int exchange() {
        int n = PMReciver.talkwithServer(BODY, BODY.length, response, response.length);
        StatBench.check(n, BODY.length, "talkwithServer");
        return n;
    }

    /** A POST as a Java developer would write it; the keep-alive cache reuses the connection. */
    private int httpUrlConnection() throws IOException {
        HttpURLConnection c = (HttpURLConnection) url.openConnection(Proxy.NO_PROXY);
        c.setRequestMethod("POST");
        c.setDoOutput(true);
        c.setConnectTimeout(TIMEOUT_MS);
        c.setReadTimeout(TIMEOUT_MS);
        try (OutputStream out = c.getOutputStream()) {
            out.write(BODY);
        }
        int n;
        try (InputStream in = c.getInputStream()) {
            n = in.readNBytes(response, 0, response.length);
        }
        StatBench.check(n, BODY.length, "HttpURLConnection");
        return n;
    }

    List<BenchMain.Case> cases() {
        return List.of(new BenchMain.Case("push/jni", this::exchange),
                new BenchMain.Case("push/httpurlconnection", this::httpUrlConnection));
    }

    List<BenchMain.Case> allocCases() {
        return List.of(
                new BenchMain.Case("allocs/talkwithServer",
                        () -> PMReciver.talkwithServer(BODY, BODY.length, response, response.length)),
                new BenchMain.Case("allocs/runtime/lendArrays", () -> AllocMeter.lendArrays(BODY, response)));
    }

    @Override
    public void close() throws IOException {
        PMReciver.close();
        server.close();
    }
}
