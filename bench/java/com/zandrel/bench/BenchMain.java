package com.zandrel.bench;

import java.util.ArrayList;
import java.util.List;

/**
 * Runs the Java cases of the benchmarks: warm loops timed with
 * {@link System#nanoTime}. Each case is first run for the repetition time
 * to warm it up and to size its batch; then every repetition runs each case
 * once, round-robin, so that noise falls on all cases alike. Prints one JSON
 * object a line: the case's name and its time per operation in each
 * repetition. The allocation cases run last: each native call alone, a
 * fixed number of times, with the allocation hook counting just around it;
 * they print the mean count per call.
 *
 * <p>Usage: {@code BenchMain REPETITIONS REPETITION_MS ALLOCMETER_SO}
 */
public final class BenchMain {
    /** One operation of a case; its result is folded into a sink so that the loop cannot be dropped. */
    public interface Op {
        int run() throws Exception;
    }

    /** A named operation. */
    public static final class Case {
        final String name;
        final Op op;
        long batch = 1;
        final List<Double> nsPerOp = new ArrayList<>();

        public Case(String name, Op op) {
            this.name = name;
            this.op = op;
        }
    }

    /** Calls counted per allocation case, after uncounted ones that warm it. */
    private static final int ALLOC_CALLS = 2000;
    private static final int ALLOC_WARM_CALLS = 10000;

    private static int sink;

    private BenchMain() {}

    private static long time(Case c, long n) throws Exception {
        int s = 0;
        long start = System.nanoTime();
        for (long i = 0; i < n; i++) s += c.op.run();
        long ns = System.nanoTime() - start;
        sink += s;
        return ns;
    }

    /** Warms the case up for about ms milliseconds and sizes its batch to take about as long. */
    private static void warm(Case c, long ms) throws Exception {
        long limit = ms * 1_000_000L;
        long n = 1;
        long ns;
        while ((ns = time(c, n)) < limit / 4) n *= 2;
        c.batch = Math.max(1, (long) ((double) n * limit / ns));
    }

    /** Mean allocations per call of the case's operation. */
    private static double allocations(Case c) throws Exception {
        int s = 0;
        for (int i = 0; i < ALLOC_WARM_CALLS; i++) s += c.op.run();
        long total = 0;
        for (int i = 0; i < ALLOC_CALLS; i++) {
            AllocMeter.start();
            s += c.op.run();
            total += AllocMeter.stop();
        }
        sink += s;
        return (double) total / ALLOC_CALLS;
    }

    public static void main(String[] args) throws Exception {
        int repetitions = Integer.parseInt(args[0]);
        long ms = Long.parseLong(args[1]);
        AllocMeter.load(args[2]);
        try (StatBench stat = new StatBench(); PushBench push = new PushBench()) {
            List<Case> cases = new ArrayList<>(stat.cases());
            cases.addAll(push.cases());
            for (Case c : cases) warm(c, ms);
            for (int r = 0; r < repetitions; r++) {
                for (Case c : cases) c.nsPerOp.add((double) time(c, c.batch) / c.batch);
            }
            for (Case c : cases) {
                StringBuilder line = new StringBuilder("{\"name\": \"").append(c.name).append("\", \"ns\": [");
                for (int i = 0; i < c.nsPerOp.size(); i++) line.append(i > 0 ? ", " : "").append(c.nsPerOp.get(i));
                System.out.println(line.append("]}"));
            }
            List<Case> counted = new ArrayList<>(stat.allocCases());
            counted.addAll(push.allocCases());
            for (Case c : counted) {
                System.out.println("{\"name\": \"" + c.name + "\", \"allocs\": " + allocations(c) + "}");
            }
        }
        if (sink == 42) System.err.println("sink");
    }
}
