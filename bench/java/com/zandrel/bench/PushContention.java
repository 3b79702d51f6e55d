package com.zandrel.bench;

import com.zandrel.plorixcore.pushmessage.PMReciver;
import com.zandrel.plorixcore.pushmessage.PushClient;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.BrokenBarrierException;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.locks.ReentrantLock;

/**
 * Threads sharing one push connection from Java: 1, 4, 16, 64 and 256
 * threads make {@link PushClient#exchange} calls through one client (its
 * turn serves them in the order they asked), against the same exchanges
 * each made by {@code talkwithServer} under one non-fair
 * {@link ReentrantLock}, which lets the thread that has just let go take
 * it again. One operation is {@value #PER_THREAD} exchanges per thread,
 * each thread taking the next until all are claimed. Each block notes the
 * CPU time of the JVM's threads per exchange ({@code cpu_ns}) and the fewest
 * exchanges one thread made against the mean ({@code min_mean}).
 */
final class PushContention implements AutoCloseable {
    static final int[] THREADS = {1, 4, 16, 64, 256};
    private static final int PER_THREAD = 16;

    private final List<Contended> all = new ArrayList<>();

    /** The threads of one case, kept between operations. */
    private static final class Contended implements BenchMain.NotingOp {
        private final int threads;
        private final boolean plain;
        private final PushClient client;
        private final ReentrantLock plainLock = new ReentrantLock(false);
        private final CyclicBarrier start;
        private final CyclicBarrier done;
        private final AtomicLong claimed = new AtomicLong();
        private final long[] made;
        private final List<Thread> pool = new ArrayList<>();
        private volatile boolean stopping;
        private volatile int failed;
        private long cpuAtStart;
        private long[] madeAtStart;

        Contended(int threads, boolean plain, PushClient client) {
            this.threads = threads;
            this.plain = plain;
            this.client = client;
            made = new long[threads];
            start = new CyclicBarrier(threads + 1);
            done = new CyclicBarrier(threads + 1);
        }

        /** The threads start with the case's first operation: a group the filter leaves out starts none. */
        private void startThreads() {
            for (int t = 0; t < threads; t++) {
                final int me = t;
                Thread th = new Thread(() -> serve(me), "push-contention");
                th.setDaemon(true);
                pool.add(th);
                th.start();
            }
        }

        private void serve(int me) {
            byte[] response = new byte[4096];
            try {
                for (;;) {
                    start.await();
                    if (stopping) return;
                    while (claimed.getAndIncrement() < (long) threads * PER_THREAD) {
                        if (exchange(response) != PushBench.BODY.length) failed++;
                        made[me]++;
                    }
                    done.await();
                }
            } catch (InterruptedException | BrokenBarrierException e) {
                // closed
            }
        }

        private int exchange(byte[] response) {
            if (!plain) return client.exchange(PushBench.BODY, PushBench.BODY.length, response);
            plainLock.lock();
            try {
                return PMReciver.talkwithServer(PushBench.BODY, PushBench.BODY.length, response, response.length);
            } finally {
                plainLock.unlock();
            }
        }

        @Override
        public int run() throws Exception {
            if (pool.isEmpty()) startThreads();
            claimed.set(0);
            start.await();
            done.await();
            if (failed != 0) throw new IllegalStateException("an exchange failed");
            return threads;
        }

        @Override
        public void startBlock() {
            // The baseline's natives need the connection the client opens.
            client.exchange(PushBench.BODY, PushBench.BODY.length, new byte[4096]);
            madeAtStart = made.clone();
            cpuAtStart = cpuNs();
        }

        @Override
        public Map<String, Double> endBlock(long ops) {
            double exchanges = (double) ops * threads * PER_THREAD;
            double cpu = (cpuNs() - cpuAtStart) / exchanges;
            long fewest = Long.MAX_VALUE;
            for (int t = 0; t < threads; t++) fewest = Math.min(fewest, made[t] - madeAtStart[t]);
            return Map.of("cpu_ns", cpu, "min_mean", fewest / (exchanges / threads));
        }

        void stop() {
            stopping = true;
            for (Thread th : pool) th.interrupt();
        }
    }

    /**
     * The CPU time of all the JVM's threads, the server's included, to the
     * nanosecond (the process's total is kept in clock ticks).
     */
    private static long cpuNs() {
        ThreadMXBean threads = ManagementFactory.getThreadMXBean();
        long sum = 0;
        for (long id : threads.getAllThreadIds()) {
            long ns = threads.getThreadCpuTime(id);
            if (ns > 0) sum += ns;
        }
        return sum;
    }

    /** One group a thread count: the client's turn and the non-fair lock, in the same rounds. */
    List<BenchMain.Group> groups(PushClient client) {
        List<BenchMain.Group> groups = new ArrayList<>();
        for (int n : THREADS) {
            Contended turn = new Contended(n, false, client);
            Contended plain = new Contended(n, true, client);
            all.add(turn);
            all.add(plain);
            groups.add(new BenchMain.Group("push/java/contention/" + n,
                    new BenchMain.Case("push/java/contended/" + n, turn),
                    new BenchMain.Case("push/java/contendedlock/" + n, plain)));
        }
        return groups;
    }

    @Override
    public void close() {
        for (Contended c : all) c.stop();
    }
}
