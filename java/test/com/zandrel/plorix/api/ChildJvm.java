package com.zandrel.plorix.api;

import static org.junit.Assert.assertNotNull;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * A child JVM running ReportQueueChild, its output lines read on a thread
 * of their own; killed when closed.
 */
final class ChildJvm implements AutoCloseable {
    /** What next() gives once the child's output has ended. */
    static final String END = "";

    final Process process;
    private final BlockingQueue<String> lines = new LinkedBlockingQueue<>();

    /** The child with these arguments. */
    ChildJvm(String... args) throws IOException {
        this(new ArrayList<>(), args);
    }

    /** The child, started through the command prefix (which ends by exec'ing the rest). */
    ChildJvm(List<String> prefix, String... args) throws IOException {
        // Under an emulator the runner names it (sta.child.launcher): the
        // child JVM runs through it, as this one does.
        List<String> command = new ArrayList<>(prefix);
        String launcher = System.getProperty("sta.child.launcher", "");
        if (!launcher.isEmpty()) command.addAll(Arrays.asList(launcher.split(" ")));
        command.addAll(Arrays.asList(
                Paths.get(System.getProperty("java.home"), "bin", "java").toString(),
                "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", System.getProperty("java.class.path"), ReportQueueChild.class.getName()));
        command.addAll(Arrays.asList(args));
        process = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.DISCARD).start();
        Thread reader = new Thread(() -> {
            try (BufferedReader in = new BufferedReader(
                    new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
                for (String l; (l = in.readLine()) != null; ) lines.add(l);
            } catch (IOException e) {
                // The end of the output, as at its close.
            }
            lines.add(END);
        });
        reader.setDaemon(true);
        reader.start();
    }

    /** The next line the child printed, waited for at most Loopback.WAIT_MS. */
    String next() throws InterruptedException {
        String l = lines.poll(Loopback.WAIT_MS, TimeUnit.MILLISECONDS);
        assertNotNull("the child printed nothing within " + Loopback.WAIT_MS + " ms", l);
        return l;
    }

    /** Gives the child one line on its standard input. */
    void send(String line) throws IOException {
        OutputStream out = process.getOutputStream();
        out.write((line + "\n").getBytes(StandardCharsets.UTF_8));
        out.flush();
    }

    @Override
    public void close() {
        process.destroyForcibly();
        try {
            process.waitFor(Loopback.WAIT_MS, TimeUnit.MILLISECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
