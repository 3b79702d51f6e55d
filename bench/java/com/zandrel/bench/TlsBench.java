package com.zandrel.bench;

import com.zandrel.plorixcore.pushmessage.PushClient;
import com.zandrel.testsupport.TestTls;
import java.io.IOException;
import java.net.Proxy;
import java.security.GeneralSecurityException;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.TimeUnit;
import javax.net.ssl.SSLContext;
import javax.net.ssl.SSLSessionContext;
import javax.net.ssl.SSLSocketFactory;
import okhttp3.MediaType;
import okhttp3.OkHttpClient;
import okhttp3.Request;
import okhttp3.RequestBody;
import okhttp3.Response;

/**
 * The push client over TLS against nginx with its ssl module on loopback
 * (TestTls: a CA made for the run, TLS 1.3), posting PushBench's body to
 * nginx's {@code return 200}: an exchange on a kept TLS connection against
 * the same exchange on a kept plaintext connection to the same nginx; a new
 * connection each time (connect, handshake resuming the session, exchange,
 * close) against OkHttp over the same factory, its pool emptied before each
 * POST and its health probe's wait taken out as in PushBench; and the same
 * new connection with the session cache emptied first (a full handshake),
 * which shows what resumption saves.
 */
final class TlsBench implements AutoCloseable {
    private final TestTls tls;
    private final SSLContext context;
    private final PushClient kept;
    private final PushClient plain;
    private final PushClient reopened;
    private final OkHttpClient okHttp;
    private final Request okHttpRequest;
    private final byte[] response = new byte[4096];
    private final int answer;

    TlsBench() throws IOException, InterruptedException, GeneralSecurityException {
        if (TestTls.whyNot() != null) {
            tls = null;
            context = null;
            kept = plain = reopened = null;
            okHttp = null;
            okHttpRequest = null;
            answer = 0;
            return;
        }
        tls = TestTls.make();
        tls.startNginx();
        context = tls.trustingContext();
        SSLSocketFactory factory = context.getSocketFactory();
        int port = tls.port("tls13");
        kept = new PushClient("push.test", port, PushBench.TIMEOUT_MS, factory);
        reopened = new PushClient("push.test", port, PushBench.TIMEOUT_MS, factory);
        plain = new PushClient("127.0.0.1", tls.port("plain"), PushBench.TIMEOUT_MS);
        answer = kept.exchange(PushBench.BODY, PushBench.BODY.length, response);
        if (answer <= 0) throw new IOException("TLS exchange: " + answer);
        okHttp = new OkHttpClient.Builder()
                .proxy(Proxy.NO_PROXY)
                .socketFactory(new NoDelaySockets())
                .sslSocketFactory(factory, tls.trustManager())
                .connectTimeout(PushBench.TIMEOUT_MS, TimeUnit.MILLISECONDS)
                .readTimeout(PushBench.TIMEOUT_MS, TimeUnit.MILLISECONDS)
                .writeTimeout(PushBench.TIMEOUT_MS, TimeUnit.MILLISECONDS)
                .build();
        okHttpRequest = new Request.Builder()
                .url("https://push.test:" + port + "/")
                .post(RequestBody.create(MediaType.parse("application/json; charset=utf-8"), PushBench.BODY))
                .build();
    }

    private int exchange(PushClient c) {
        int n = c.exchange(PushBench.BODY, PushBench.BODY.length, response);
        if (n <= 0) throw new IllegalStateException("exchange: " + n);
        return n;
    }

    /** A new connection: the close ends the last one (with its close_notify), the exchange opens the next. */
    private int reopen() {
        reopened.close();
        return exchange(reopened);
    }

    /** A new connection with a full handshake: no session of the server's is left to resume. */
    private int reopenFull() {
        SSLSessionContext sessions = context.getClientSessionContext();
        for (byte[] id : Collections.list(sessions.getIds())) {
            if (sessions.getSession(id) != null) sessions.getSession(id).invalidate();
        }
        return reopen();
    }

    private int okHttpNew() throws IOException {
        okHttp.connectionPool().evictAll();
        try (Response r = okHttp.newCall(okHttpRequest).execute()) {
            int n = r.body().bytes().length;
            if (n <= 0) throw new IllegalStateException("OkHttp: " + n);
            return n;
        }
    }

    /**
     * ProbeFreeSocketFactory's sockets with TCP_NODELAY, as the push client
     * sets it: without it, the request that follows the handshake's last
     * flight waits for that flight's delayed acknowledgement (40 ms on
     * Linux), which is no cost of OkHttp's own.
     */
    private static final class NoDelaySockets extends ProbeFreeSocketFactory {
        @Override
        public java.net.Socket createSocket() {
            java.net.Socket s = super.createSocket();
            try {
                s.setTcpNoDelay(true);
            } catch (java.net.SocketException e) {
                throw new IllegalStateException(e);
            }
            return s;
        }
    }

    List<BenchMain.Group> groups() {
        if (tls == null) return List.of();
        return List.of(
                new BenchMain.Group("push/tls/kept",
                        new BenchMain.Case("push/tls/kept", () -> exchange(kept)),
                        new BenchMain.Case("push/tls/plain", () -> exchange(plain))),
                new BenchMain.Group("push/tls/new",
                        new BenchMain.Case("push/tls/new", this::reopen),
                        new BenchMain.Case("push/tls/new/full", this::reopenFull),
                        new BenchMain.Case("push/tls/okhttp/new", this::okHttpNew)));
    }

    @Override
    public void close() {
        if (tls == null) return;
        kept.close();
        reopened.close();
        plain.close();
        okHttp.dispatcher().executorService().shutdown();
        okHttp.connectionPool().evictAll();
        tls.close();
    }
}
