package com.zandrel.plorix.api;

import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertTrue;

import com.zandrel.testsupport.Waits;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.concurrent.TimeUnit;
import org.junit.BeforeClass;
import org.junit.Test;

/**
 * A session's packets, snapshot and final, as the collector's decoder
 * (sta-dump, named by the system property sta.dump) checks them: sound.
 */
public class PlaybackSessionDumpTest {
    private static String dump;

    @BeforeClass
    public static void findDecoder() {
        dump = System.getProperty("sta.dump");
        if (dump == null || !new File(dump).canExecute()) {
            dump = null;
            System.out.println("SKIPPED: no sta-dump for this tree (sta.dump)");
        }
    }

    @Test
    public void staDumpDecodesSessionPacketsAsSound() throws Exception {
        if (dump == null) return;
        PlaybackSession s = new PlaybackSession();
        s.setInt(100, 2500);
        s.setString(101, "movie-0042 示例");
        s.requestSent();
        s.responseReceived();
        s.loadingStarted();
        s.firstFrame();
        s.bufferingStarted();
        s.bufferingEnded();
        s.seekStarted();
        s.seekEnded();
        byte[] snapshot = s.snapshot();
        s.failed(4001);
        byte[] last = s.finish();

        File dir = Files.createTempDirectory("session-dump").toFile();
        try {
            File a = new File(dir, "snapshot.report");
            File b = new File(dir, "final.report");
            Files.write(a.toPath(), snapshot);
            Files.write(b.toPath(), last);
            Process p = new ProcessBuilder(dump, a.getPath(), b.getPath()).redirectErrorStream(true).start();
            p.getOutputStream().close();
            String out = readAll(p.getInputStream());
            assertTrue("sta-dump ended", p.waitFor(Waits.ms(30_000), TimeUnit.MILLISECONDS));
            assertEquals(out, 0, p.exitValue());
            long sound = out.lines().filter(line -> line.trim().equals("ok")).count();
            assertEquals(out, 2, sound);
        } finally {
            for (File f : dir.listFiles()) f.delete();
            dir.delete();
        }
    }

    private static String readAll(InputStream in) throws Exception {
        ByteArrayOutputStream b = new ByteArrayOutputStream();
        in.transferTo(b);
        return b.toString(StandardCharsets.UTF_8);
    }
}
