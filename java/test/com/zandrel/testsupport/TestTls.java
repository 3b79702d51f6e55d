package com.zandrel.testsupport;

import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.InetSocketAddress;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.security.GeneralSecurityException;
import java.security.KeyStore;
import java.security.cert.CertificateFactory;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import javax.net.ssl.KeyManagerFactory;
import javax.net.ssl.SSLContext;
import javax.net.ssl.SSLSocketFactory;
import javax.net.ssl.TrustManager;
import javax.net.ssl.TrustManagerFactory;
import javax.net.ssl.X509TrustManager;

/**
 * A private CA made at test time by tests/support/make_test_ca.sh (the
 * openssl command), the client factories that trust it, and nginx with its
 * ssl module serving one TLS behaviour per port on 127.0.0.1. The support
 * directory comes from the system property {@code sta.support}. Every wait
 * is bounded; {@link #close} stops nginx and removes the files.
 *
 * <p>The certificates name push.test (which the tests' JVM resolves to
 * 127.0.0.1 through its own hosts file, java_hosts), localhost and
 * 127.0.0.1. nginx's ports (see {@link #port}): "good" (TLS 1.2 and 1.3; a
 * client that sends the SNI name push.test gets the CA's certificate for it,
 * any other the wrong-name one), "wrongname", "expired", "unknown" (another CA),
 * "tls12" and "tls13" (one version only), "closing" (closes after each
 * answer: Connection: close and a close_notify), "chunked" (answers in
 * chunks), "error" (404 for a body of 5 bytes) and "plain" (no TLS). Each
 * answer is "N PROTOCOL REQUEST-LINE|HOST": N the request's number on its
 * connection, then the TLS version, the request line and the Host field.
 */
public final class TestTls implements AutoCloseable {
    private static final String NGINX = "/usr/sbin/nginx";
    private static final int WAIT_MS = Waits.ms(10_000);
    private static final String[] ROUTES = {
        "good", "wrongname", "expired", "unknown", "tls12", "tls13", "closing", "chunked", "error", "plain"};

    private final File dir;
    private final Map<String, Integer> ports = new LinkedHashMap<>();
    private Process nginx;

    private TestTls(File dir) {
        this.dir = dir;
    }

    /** Why the TLS tests cannot run here, or null when they can. */
    public static String whyNot() {
        if (System.getProperty("sta.child.launcher") != null) return "nginx is a host program (cross-built tree)";
        if (!new File(NGINX).canExecute()) return "nginx is not installed (Debian: nginx-light)";
        return null;
    }

    /** A new CA and its certificates; nginx is started by {@link #startNginx}. */
    public static TestTls make() throws IOException, InterruptedException {
        File dir = Files.createTempDirectory("sta-tls-").toFile();
        File script = new File(System.getProperty("sta.support", "tests/support"), "make_test_ca.sh");
        run(new ProcessBuilder("sh", script.getPath(), dir.getPath()));
        return new TestTls(dir);
    }

    /** A factory that trusts only the test CA. */
    public SSLSocketFactory trusting() throws IOException, GeneralSecurityException {
        return trustingContext().getSocketFactory();
    }

    /** A client context that trusts only the test CA (its sessions are cached for resumption). */
    public SSLContext trustingContext() throws IOException, GeneralSecurityException {
        SSLContext c = SSLContext.getInstance("TLS");
        c.init(null, new TrustManager[] {trustManager()}, null);
        return c;
    }

    /** The trust manager of the test CA alone. */
    public X509TrustManager trustManager() throws IOException, GeneralSecurityException {
        KeyStore trust = KeyStore.getInstance(KeyStore.getDefaultType());
        trust.load(null, null);
        try (InputStream in = new FileInputStream(new File(dir, "ca.pem"))) {
            trust.setCertificateEntry("ca", CertificateFactory.getInstance("X.509").generateCertificate(in));
        }
        TrustManagerFactory tmf = TrustManagerFactory.getInstance(TrustManagerFactory.getDefaultAlgorithm());
        tmf.init(trust);
        return (X509TrustManager) tmf.getTrustManagers()[0];
    }

    /** A server context with the good certificate, for Java test servers. */
    public SSLContext serverContext() throws IOException, GeneralSecurityException {
        KeyStore keys = KeyStore.getInstance("PKCS12");
        try (InputStream in = new FileInputStream(new File(dir, "good.p12"))) {
            keys.load(in, "test".toCharArray());
        }
        KeyManagerFactory kmf = KeyManagerFactory.getInstance(KeyManagerFactory.getDefaultAlgorithm());
        kmf.init(keys, "test".toCharArray());
        SSLContext c = SSLContext.getInstance("TLS");
        c.init(kmf.getKeyManagers(), null, null);
        return c;
    }

    /** Starts nginx on fresh ports, waiting until every one accepts. */
    public void startNginx() throws IOException, InterruptedException {
        for (int attempt = 0; attempt < 3 && nginx == null; attempt++) {
            ports.clear();
            for (String route : ROUTES) {
                try (ServerSocket s = new ServerSocket(0, 1, LoopbackAddress.address())) {
                    ports.put(route, s.getLocalPort());
                }
            }
            File conf = new File(dir, "nginx.conf");
            Files.write(conf.toPath(), config().getBytes(StandardCharsets.US_ASCII));
            Process p = new ProcessBuilder(NGINX, "-p", dir.getPath(), "-c", conf.getPath(), "-e",
                    new File(dir, "error.log").getPath()).redirectErrorStream(true)
                    .redirectOutput(new File(dir, "nginx.out")).start();
            if (allAccept(p)) {
                nginx = p;
            } else {
                p.destroy();
                p.waitFor(WAIT_MS, TimeUnit.MILLISECONDS);
            }
        }
        if (nginx == null) {
            throw new IOException("nginx did not start: " + new String(
                    Files.readAllBytes(new File(dir, "error.log").toPath()), StandardCharsets.UTF_8));
        }
    }

    public int port(String route) {
        return ports.get(route);
    }

    /** The lines nginx logged for the requests a route received. */
    public String accessLog(String route) throws IOException {
        File log = new File(dir, route + ".access");
        return log.exists() ? new String(Files.readAllBytes(log.toPath()), StandardCharsets.UTF_8) : "";
    }

    @Override
    public void close() {
        if (nginx != null) {
            nginx.destroy();
            try {
                nginx.waitFor(WAIT_MS, TimeUnit.MILLISECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
        File[] files = dir.listFiles();
        if (files != null) {
            for (File f : files) deleteTree(f);
        }
        dir.delete();
    }

    private String config() {
        StringBuilder c = new StringBuilder();
        if ("root".equals(System.getProperty("user.name"))) c.append("user root;\n");
        c.append("daemon off;\nmaster_process off;\nworker_processes 1;\n")
                .append("pid ").append(dir).append("/nginx.pid;\n")
                .append("events { worker_connections 256; }\nhttp {\n  default_type text/plain;\n")
                .append("  log_format line '$request';\n");
        for (String temp : new String[] {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            c.append("  ").append(temp).append("_temp_path ").append(dir).append('/').append(temp).append(";\n");
        }
        String answer = "      return 200 \"$connection_requests $ssl_protocol $request|$http_host\";\n";
        server(c, "good", "wrongname", "", "", answer);
        server(c, "good", "good", "push.test", "", answer);
        server(c, "wrongname", "wrongname", "", "", answer);
        server(c, "expired", "expired", "", "", answer);
        server(c, "unknown", "unknown", "", "", answer);
        server(c, "tls12", "good", "", "    ssl_protocols TLSv1.2;\n", answer);
        server(c, "tls13", "good", "", "    ssl_protocols TLSv1.3;\n", answer);
        server(c, "closing", "good", "", "    keepalive_timeout 0;\n", answer);
        // Server-side includes make the length unknown: the answer goes out in chunks.
        server(c, "chunked", "good", "", "    ssi on;\n    ssi_types *;\n",
                "      return 200 \"<!--# echo var=\\\"connection_requests\\\" -->-chunked\";\n");
        server(c, "error", "good", "", "", "      if ($content_length = 5) { return 404; }\n" + answer);
        server(c, "plain", null, "", "", answer);
        return c.append("}\n").toString();
    }

    /** A server block on the route's port; cert null: no TLS; name empty: the port's default server. */
    private void server(StringBuilder c, String route, String cert, String name, String settings, String location) {
        c.append("  server {\n    listen 127.0.0.1:").append(ports.get(route));
        if (cert != null) c.append(" ssl");
        if (name.isEmpty()) c.append(" default_server");
        c.append(";\n");
        if (!name.isEmpty()) c.append("    server_name ").append(name).append(";\n");
        if (cert != null) {
            c.append("    ssl_certificate ").append(dir).append('/').append(cert).append(".pem;\n")
                    .append("    ssl_certificate_key ").append(dir).append('/').append(cert).append(".key;\n");
            if (!settings.contains("ssl_protocols")) c.append("    ssl_protocols TLSv1.2 TLSv1.3;\n");
        }
        c.append("    access_log ").append(dir).append('/').append(route).append(".access line;\n")
                .append(settings).append("    location / {\n").append(location).append("    }\n  }\n");
    }

    private boolean allAccept(Process p) throws InterruptedException {
        long end = System.nanoTime() + TimeUnit.MILLISECONDS.toNanos(WAIT_MS);
        for (int port : ports.values()) {
            while (!accepts(port)) {
                if (!p.isAlive() || System.nanoTime() > end) return false;
                p.waitFor(10, TimeUnit.MILLISECONDS);  // returns at once when nginx exits
            }
        }
        return true;
    }

    private static boolean accepts(int port) {
        try (Socket s = new Socket()) {
            s.connect(new InetSocketAddress(LoopbackAddress.address(), port), WAIT_MS);
            return true;
        } catch (IOException e) {
            return false;
        }
    }

    private static void run(ProcessBuilder b) throws IOException, InterruptedException {
        Process p = b.redirectErrorStream(true).start();
        byte[] out = p.getInputStream().readAllBytes();
        if (!p.waitFor(WAIT_MS, TimeUnit.MILLISECONDS) || p.exitValue() != 0) {
            p.destroy();
            throw new IOException(b.command() + " failed: " + new String(out, StandardCharsets.UTF_8));
        }
    }

    private static void deleteTree(File f) {
        File[] inside = f.listFiles();
        if (inside != null) {
            for (File g : inside) deleteTree(g);
        }
        f.delete();
    }
}
