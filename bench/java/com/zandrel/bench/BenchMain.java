package com.zandrel.bench;

import java.util.ArrayList;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Random;

/**
 * Runs the Java cases of the benchmarks in paired, alternating rounds: a
 * group holds the cases compared with each other; each case is warmed up
 * and its block sized (a batch taking about the block time), then every
 * round runs one block of each case of the group, in an order shuffled
 * afresh for the round, so that the blocks of one round ran next to each
 * other under the same load. Prints one JSON object a line: the group, the
 * case and its time per operation in each round (and the figures a
 * {@link NotingOp} notes, each round's); then what the push cases
 * counted per call.
 *
 * <p>The allocation cases run last: each native call alone, a fixed number
 * of times, with the allocation hook counting just around it; they print
 * the mean count per call and the runtime's part of it.
 *
 * <p>Usage: {@code BenchMain ROUNDS BLOCK_MS ALLOCMETER_SO SEED [FILTER]}: with a filter, only the
 * groups and allocation cases whose name contains it.
 */
public final class BenchMain {
    /** One operation of a case; its result is folded into a sink so that the loop cannot be dropped. */
    public interface Op {
        int run() throws Exception;
    }

    /**
     * An operation that notes figures of its own for each timed block of a
     * round, besides the time: printed with the case, one value a round.
     */
    public interface NotingOp extends Op {
        /** Just before a round's block. */
        void startBlock();

        /** Just after it, given the operations the block made: the figures, by name. */
        Map<String, Double> endBlock(long ops);
    }

    /** A named operation. */
    public static final class Case {
        final String name;
        final Op op;
        long batch = 1;
        final List<Double> nsPerOp = new ArrayList<>();
        final Map<String, List<Double>> notes = new LinkedHashMap<>();

        public Case(String name, Op op) {
            this.name = name;
            this.op = op;
        }
    }

    /** Cases compared with each other, run in the same rounds. */
    public static final class Group {
        final String name;
        final List<Case> cases;

        public Group(String name, Case... cases) {
            this.name = name;
            this.cases = List.of(cases);
        }
    }

    /** Calls counted per allocation case, after uncounted ones that warm it. */
    private static final int ALLOC_CALLS = 2000;
    private static final int ALLOC_WARM_CALLS = 20000;
    /** Each case's warm-up before its block is sized, for the JIT compiler. */
    private static final long WARM_MS = 1000;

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

    /** Warms the case up, then sizes its batch to take about ms milliseconds. */
    private static void size(Case c, double ms) throws Exception {
        long warmEnd = System.nanoTime() + WARM_MS * 1_000_000L;
        while (System.nanoTime() < warmEnd) time(c, 16);
        double limit = ms * 1e6;
        long n = 1;
        long ns;
        while ((ns = time(c, n)) < limit / 4) n *= 2;
        c.batch = Math.max(1, (long) ((double) n * limit / ns));
    }

    private static void run(Group g, int rounds, double ms, Random shuffle) throws Exception {
        System.err.println("java bench: " + g.name);
        for (Case c : g.cases) size(c, ms);
        List<Case> order = new ArrayList<>(g.cases);
        for (int r = 0; r < rounds; r++) {
            Collections.shuffle(order, shuffle);
            for (Case c : order) {
                NotingOp noting = c.op instanceof NotingOp ? (NotingOp) c.op : null;
                if (noting != null) noting.startBlock();
                c.nsPerOp.add((double) time(c, c.batch) / c.batch);
                if (noting == null) continue;
                for (Map.Entry<String, Double> e : noting.endBlock(c.batch).entrySet()) {
                    c.notes.computeIfAbsent(e.getKey(), k -> new ArrayList<>()).add(e.getValue());
                }
            }
        }
        for (Case c : g.cases) {
            StringBuilder line = new StringBuilder("{\"group\": \"").append(g.name).append("\", \"name\": \"")
                    .append(c.name).append("\", \"ns\": [");
            for (int i = 0; i < c.nsPerOp.size(); i++) line.append(i > 0 ? ", " : "").append(c.nsPerOp.get(i));
            line.append("]");
            for (Map.Entry<String, List<Double>> e : c.notes.entrySet()) {
                line.append(", \"").append(e.getKey()).append("\": [");
                for (int i = 0; i < e.getValue().size(); i++) line.append(i > 0 ? ", " : "").append(e.getValue().get(i));
                line.append("]");
            }
            System.out.println(line.append("}"));
        }
    }

    /** Prints the mean allocations per call of the case's operation, all of them and the runtime's. */
    private static void countAllocations(Case c) throws Exception {
        int s = 0;
        for (int i = 0; i < ALLOC_WARM_CALLS; i++) s += c.op.run();
        long total = 0;
        long runtime = 0;
        for (int i = 0; i < ALLOC_CALLS; i++) {
            AllocMeter.start();
            s += c.op.run();
            total += AllocMeter.stop();
            runtime += AllocMeter.runtime();
        }
        sink += s;
        System.out.println("{\"name\": \"" + c.name + "\", \"allocs\": " + (double) total / ALLOC_CALLS
                + ", \"runtime\": " + (double) runtime / ALLOC_CALLS + "}");
    }

    public static void main(String[] args) throws Exception {
        int rounds = Integer.parseInt(args[0]);
        double ms = Double.parseDouble(args[1]);
        AllocMeter.load(args[2]);
        Random shuffle = new Random(Long.parseLong(args[3]));
        String filter = args.length > 4 ? args[4] : "";
        try (StatBench stat = new StatBench(); QueueBench queue = new QueueBench(); PushBench push = new PushBench();
                TlsBench tls = new TlsBench()) {
            List<Group> groups = new ArrayList<>(stat.groups());
            groups.addAll(queue.groups());
            groups.addAll(push.groups());
            groups.addAll(tls.groups());
            for (Group g : groups) {
                if (g.name.contains(filter)) run(g, rounds, ms, shuffle);
            }
            for (String line : push.counts()) System.out.println(line);
            for (String line : stat.counts()) System.out.println(line);
            List<Case> counted = new ArrayList<>(stat.allocCases());
            counted.addAll(push.allocCases());
            for (Case c : counted) {
                if (c.name.contains(filter)) countAllocations(c);
            }
            // Last: the session's cases fill the process's record with a session's items.
            SessionBench session = new SessionBench();
            for (Group g : session.groups()) {
                if (g.name.contains(filter)) run(g, rounds, ms, shuffle);
            }
            for (String line : session.counts()) System.out.println(line);
        }
        if (sink == 42) System.err.println("sink");
    }
}
