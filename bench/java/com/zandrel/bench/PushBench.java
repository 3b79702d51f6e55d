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
import java.util.concurrent.TimeUnit;
import okhttp3.MediaType;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.RequestBody;
import okhttp3.Response;

/**
 * The push cases, all posting the same body to the same loopback HTTP
 * server on a kept-alive connection and reading the same response:
 * {@code PMReciver.talkwithServer} on one open connection, with receive
 * arrays of 4 KB, 64 KB and 1 MB, against OkHttp and
 * {@link HttpURLConnection}, what an Android app would use instead.
 */
final class PushBench implements AutoCloseable {
    static final byte[] BODY = ("{\"cmd\":\"poll\",\"device\":\"3f6c1a2b9d8e7f60\",\"app\":\"player\",\"version\":\"5.2.1\","
            + "\"since\":1767052800,\"topics\":[\"news\",\"live\",\"vod\"]}").getBytes(StandardCharsets.US_ASCII);
    static final int TIMEOUT_MS = 2000;

    private final Loopback.HttpEchoServer server = new Loopback.HttpEchoServer();
    private final URL url;
    private final byte[] response = new byte[4096];
    private final byte[] response64k = new byte[64 * 1024];
    private final byte[] response1m = new byte[1024 * 1024];
    private final OkHttpClient okHttp = new OkHttpClient.Builder()
            .proxy(Proxy.NO_PROXY)
            .connectTimeout(TIMEOUT_MS, TimeUnit.MILLISECONDS)
            .readTimeout(TIMEOUT_MS, TimeUnit.MILLISECONDS)
            .writeTimeout(TIMEOUT_MS, TimeUnit.MILLISECONDS)
            .build();
    private final Request okHttpRequest;

    PushBench() throws IOException {
        StatBench.check(PMReciver.open("127.0.0.1", server.port(), TIMEOUT_MS), PMReciver.OK, "open");
        url = new URL("http", "127.0.0.1", server.port(), "/");
        okHttpRequest = new Request.Builder()
                .url(url)
                .post(RequestBody.create(MediaType.parse("application/json; charset=utf-8"), BODY))
                .build();
    }

    private static int exchange(byte[] into) {
        int n = PMReciver.talkwithServer(BODY, BODY.length, into, into.length);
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

    /** The same POST with OkHttp, whose connection pool keeps the connection. */
    private int okHttp() throws IOException {
        try (Response r = okHttp.newCall(okHttpRequest).execute()) {
            int n = r.body().bytes().length;
            StatBench.check(n, BODY.length, "OkHttp");
            return n;
        }
    }

    List<BenchMain.Group> groups() {
        return List.of(new BenchMain.Group("push/java",
                new BenchMain.Case("push/jni/4k", () -> exchange(response)),
                new BenchMain.Case("push/jni/64k", () -> exchange(response64k)),
                new BenchMain.Case("push/jni/1m", () -> exchange(response1m)),
                new BenchMain.Case("push/okhttp", this::okHttp),
                new BenchMain.Case("push/httpurlconnection", this::httpUrlConnection)));
    }

    List<BenchMain.Case> allocCases() {
        return List.of(new BenchMain.Case("allocs/talkwithServer",
                () -> PMReciver.talkwithServer(BODY, BODY.length, response, response.length)));
    }

    @Override
    public void close() throws IOException {
        PMReciver.close();
        okHttp.dispatcher().executorService().shutdown();
        okHttp.connectionPool().evictAll();
        server.close();
    }
}
