package com.zandrel.bench;

import com.zandrel.plorixcore.pushmessage.PMReciver;
import com.zandrel.plorixcore.pushmessage.PushClient;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.net.HttpURLConnection;
import java.net.InetSocketAddress;
import java.net.Proxy;
import java.net.Socket;
import java.net.SocketTimeoutException;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import okhttp3.MediaType;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.RequestBody;
import okhttp3.Response;
import okio.BufferedSource;
import okio.Okio;

/**
 * The push cases, all posting the same body to the same loopback HTTP
 * server on a kept-alive connection and reading the same response:
 * {@code PMReciver.talkwithServer} on one open connection, with receive
 * arrays of 4 KB, 64 KB and 1 MB, against its limit (the C++ bench's bare
 * exchange, called as one native), against OkHttp as shipped and with its
 * health probe's wait taken out ({@link ProbeFreeSocketFactory}), and
 * against {@link HttpURLConnection}, what an Android app would use instead;
 * and {@link PushClient#exchange} on the same connection, its turn and
 * bookkeeping around {@code talkwithServer} on a healthy connection.
 * Beside them, in the same rounds, the parts that explain the comparisons:
 * an empty native call with {@code talkwithServer}'s arguments, and
 * OkHttp's probe alone on an idle kept-alive connection.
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
    /** The same server and timeout as the open above: its exchanges share that connection. */
    private final PushClient client;
    private final PushContention contention = new PushContention();
    private final OkHttpClient okHttp = okHttpBuilder().build();
    private final ProbeFreeSocketFactory probeFree = new ProbeFreeSocketFactory();
    private final OkHttpClient okHttpProbeFree = okHttpBuilder().socketFactory(probeFree).build();
    private long probeFreePosts;
    private final Request okHttpRequest;
    /** An idle kept-alive connection of its own, for the probe alone. */
    private final Socket idle = new Socket();
    private final BufferedSource idleSource;

    PushBench() throws IOException {
        StatBench.check(PMReciver.open("127.0.0.1", server.port(), TIMEOUT_MS), PMReciver.OK, "open");
        url = new URL("http", "127.0.0.1", server.port(), "/");
        // Its first exchange opens the connection again (it does not know the
        // open above); every one after that finds it healthy.
        client = new PushClient("127.0.0.1", server.port(), TIMEOUT_MS);
        StatBench.check(client.exchange(BODY, BODY.length, response), BODY.length, "PushClient.exchange");
        okHttpRequest = new Request.Builder()
                .url(url)
                .post(RequestBody.create(MediaType.parse("application/json; charset=utf-8"), BODY))
                .build();
        idle.connect(new InetSocketAddress(Loopback.ADDRESS, server.port()), TIMEOUT_MS);
        idleSource = Okio.buffer(Okio.source(idle));
        if (!NativeBaselines.openBareExchange(server.port(), BODY)) throw new IOException("bare exchange: connect failed");
    }

    private static OkHttpClient.Builder okHttpBuilder() {
        return new OkHttpClient.Builder()
                .proxy(Proxy.NO_PROXY)
                .connectTimeout(TIMEOUT_MS, TimeUnit.MILLISECONDS)
                .readTimeout(TIMEOUT_MS, TimeUnit.MILLISECONDS)
                .writeTimeout(TIMEOUT_MS, TimeUnit.MILLISECONDS);
    }

    private static int exchange(byte[] into) {
        int n = PMReciver.talkwithServer(BODY, BODY.length, into, into.length);
        StatBench.check(n, BODY.length, "talkwithServer");
        return n;
    }

    private int clientExchange(byte[] into) {
        int n = client.exchange(BODY, BODY.length, into);
        StatBench.check(n, BODY.length, "PushClient.exchange");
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
    private int okHttp(OkHttpClient client) throws IOException {
        try (Response r = client.newCall(okHttpRequest).execute()) {
            int n = r.body().bytes().length;
            StatBench.check(n, BODY.length, "OkHttp");
            return n;
        }
    }

    private int okHttpProbeFree() throws IOException {
        probeFreePosts++;
        return okHttp(okHttpProbeFree);
    }

    /**
     * OkHttp's health probe alone, as it makes it: a 1 ms timeout, a read through okio that waits it out on
     * the idle connection, the timeout back.
     */
    private int probe() throws IOException {
        int timeout = idle.getSoTimeout();
        idle.setSoTimeout(ProbeFreeSocketFactory.PROBE_TIMEOUT_MS);
        try {
            boolean closed = idleSource.exhausted();
            throw new IllegalStateException("the probe returned " + closed + " on an idle connection");
        } catch (SocketTimeoutException e) {
            return 1;
        } finally {
            idle.setSoTimeout(timeout);
        }
    }

    private int limit(byte[] into) {
        int n = NativeBaselines.bareExchange(BODY, BODY.length, into, into.length);
        StatBench.check(n, BODY.length, "bare exchange");
        return n;
    }

    List<BenchMain.Group> groups() {
        List<BenchMain.Group> groups = new ArrayList<>(List.of(new BenchMain.Group("push/java",
                new BenchMain.Case("push/jni/4k", () -> exchange(response)),
                new BenchMain.Case("push/client/4k", () -> clientExchange(response)),
                new BenchMain.Case("push/jni/64k", () -> exchange(response64k)),
                new BenchMain.Case("push/jni/1m", () -> exchange(response1m)),
                new BenchMain.Case("push/limit", () -> limit(response)),
                new BenchMain.Case("push/empty", () -> NativeBaselines.empty(BODY, BODY.length, response,
                        response.length)),
                new BenchMain.Case("push/okhttp", () -> okHttp(okHttp)),
                new BenchMain.Case("push/okhttp/probefree", this::okHttpProbeFree),
                new BenchMain.Case("push/okhttp/probe", this::probe),
                new BenchMain.Case("push/okhttp/probe+probefree", () -> probe() + okHttpProbeFree()),
                new BenchMain.Case("push/httpurlconnection", this::httpUrlConnection))));
        groups.addAll(contention.groups(client));
        return groups;
    }

    /** The probes OkHttp made per POST with the probe-free sockets, as a JSON line; none when it made no POST. */
    List<String> counts() {
        if (probeFreePosts == 0) return List.of();
        return List.of("{\"name\": \"push/okhttp/probes\", \"per_call\": "
                + (double) probeFree.probes() / probeFreePosts + "}");
    }

    List<BenchMain.Case> allocCases() {
        return List.of(new BenchMain.Case("allocs/talkwithServer",
                () -> PMReciver.talkwithServer(BODY, BODY.length, response, response.length)));
    }

    @Override
    public void close() throws IOException {
        contention.close();
        client.close();
        PMReciver.close();
        NativeBaselines.closeBareExchange();
        idle.close();
        for (OkHttpClient c : List.of(okHttp, okHttpProbeFree)) {
            c.dispatcher().executorService().shutdown();
            c.connectionPool().evictAll();
        }
        server.close();
    }
}
