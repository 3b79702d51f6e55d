#!/usr/bin/env bash
# demo.sh BUILD_DIR: plays out a video player's session with libsta_jni.
#
# Starts report collectors (sta-dump) and a push server (sta-pushd) on free
# ports of 127.0.0.1, runs the Java program PlayerSession against them with
# the library built in BUILD_DIR, then shows what the Java side got back,
# what the collectors decoded and what the push server was asked. `make
# demo` builds what this needs and runs it.
#
# Every process started here runs under a time limit and is stopped when
# the demo ends, also when it is interrupted. Exit status: 0 when every
# call returned what it should and every packet arrived and decoded, 1
# otherwise, 2 for wrong arguments or a missing build.
set -u -o pipefail

readonly CHILD_LIMIT=30   # seconds any started process may run at all
readonly WAIT_LIMIT=10    # seconds any one wait for a line may take
# Seconds a started process has to end once it is told to stop (timeout
# passes the signal on), after which it is killed: a JVM that is told while
# it is still starting up, before it handles the signal, misses it.
readonly STOP_GRACE=2
# Milliseconds after which the push server closes an idle connection:
# longer than the session's two exchanges in a row take, so that the demo
# shows the client opening again for the third.
readonly PUSH_IDLE_MS=1000

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd) || exit 2
lib_dir=$build
sta_dump=$build/tools/sta-dump
sta_pushd=$build/tools/sta-pushd
classpath=$build/java/sta_java.jar:$build/java/sta_demo.jar
for f in "$lib_dir/libsta_jni.so" "$sta_dump" "$sta_pushd" "$build/java/sta_java.jar" "$build/java/sta_demo.jar"; do
    if [ ! -e "$f" ]; then
        echo "demo: $f is missing: run make demo" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sta-demo.XXXXXX") || exit 2
# Every packet sta-dump decodes is kept here, for the session's page.
db=$work/sessions.db
pids=()
declare -A err_fd=()

# Stops what was started. A signal can come between starting a process
# and noting its pid, so the shell's own list of jobs counts too. Each
# child is a timeout process that leads a process group of its own, with
# the program it runs in it: the group is signalled as well, because a
# timeout signalled after it forked its program but before it noted the
# program's pid exits without passing the signal on.
cleanup() {
    trap - EXIT INT TERM HUP
    local pid all
    all=("${pids[@]}" $(jobs -p))
    for pid in "${all[@]}"; do kill -TERM -- "-$pid" "$pid" 2>/dev/null; done
    for pid in "${all[@]}"; do wait "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap 'cleanup; exit 129' HUP

fail() {
    echo "demo: $*" >&2
    exit 1
}

# start NAME PROGRAM ARGS...: runs the program in the background under the
# time limit, standard output into $work/NAME.out and standard error into a
# pipe that this script reads (err_fd[NAME]). The pid goes to pids and
# last_pid.
start() {
    local name=$1 fd
    shift
    mkfifo "$work/$name.err" || exit 1
    # Opened for reading and writing, so that neither side waits for the other.
    exec {fd}<>"$work/$name.err"
    err_fd[$name]=$fd
    timeout -k "$STOP_GRACE" "$CHILD_LIMIT" "$@" >"$work/$name.out" 2>&"$fd" &
    last_pid=$!
    pids+=("$last_pid")
}

# listening_port NAME: reads NAME's standard error up to its line
# "... listening on [udp|tcp] ADDR:PORT" and prints PORT.
listening_port() {
    local line
    while IFS= read -r -t "$WAIT_LIMIT" -u "${err_fd[$1]}" line; do
        case $line in
            *"listening on "*) echo "${line##*:}"; return 0 ;;
            *) echo "$line" >&2 ;;
        esac
    done
    fail "$1 did not start listening within $WAIT_LIMIT seconds"
}

# rest_of_stderr NAME: what NAME wrote to standard error after its first line.
rest_of_stderr() {
    local line
    while read -r -t 0 -u "${err_fd[$1]}" && IFS= read -r -t "$WAIT_LIMIT" -u "${err_fd[$1]}" line; do
        echo "$line"
    done
}

# show TITLE FILE: a section of the demo's output, the file's lines indented.
show() {
    echo
    echo "== $1"
    sed 's/^/  /' "$2"
}

# ---- collectors ---------------------------------------------------------------
# Each collector decodes one packet and ends.
start udp "$sta_dump" --db "$db" --count 1 --udp 0
start tcp "$sta_dump" --db "$db" --count 1 --tcp 0
# The push server echoes each request's body, and closes a connection that
# has been idle for PUSH_IDLE_MS, until it is stopped.
start push "$sta_pushd" --idle-close "$PUSH_IDLE_MS" 0
push_pid=$last_pid
udp_port=$(listening_port udp) || exit 1
tcp_port=$(listening_port tcp) || exit 1
push_port=$(listening_port push) || exit 1
echo "demo: collectors listening on udp 127.0.0.1:$udp_port and tcp 127.0.0.1:$tcp_port," \
    "push server on 127.0.0.1:$push_port"

# ---- the Java session -----------------------------------------------------------
# PlayerSession prints each call and its result. "@queued PATH" names the
# file its report queue saved, which sta-dump decodes at once (the flush
# deletes it). When it prints "@collector tcp PORT" it waits for "ready" on
# its standard input, which comes once a collector listens on that port.
# When it prints "@idle push" it waits for "ready" again, which comes once
# the push server has logged that it closed an idle connection.
echo "demo: running the Java session"
echo
echo "== Java: the calls of PlayerSession and what they returned"
coproc JAVA {
    exec timeout -k "$STOP_GRACE" "$CHILD_LIMIT" java -Djava.library.path="$lib_dir" -cp "$classpath" \
        com.zandrel.plorix.demo.PlayerSession --udp "$udp_port" --tcp "$tcp_port" --push "$push_port" \
        --dir "$work" \
        2>"$work/java.err"
}
pids+=("$JAVA_PID")
java_pid=$JAVA_PID
exec {java_out}<&"${JAVA[0]}" {java_in}>&"${JAVA[1]}"

resend_port=
queued_file=
while :; do
    IFS= read -r -t "$WAIT_LIMIT" -u "$java_out" line
    status=$?
    [ $status -eq 0 ] || break
    case $line in
        "@queued "*)
            "$sta_dump" --db "$db" "${line#@queued }" >"$work/file.out" 2>&1
            queued_file=${line#@queued }
            ;;
        "@collector tcp "*)
            resend_port=${line##* }
            start resend "$sta_dump" --db "$db" --count 1 --tcp "$resend_port"
            listening_port resend >/dev/null || exit 1
            echo "  (a collector now listens on tcp 127.0.0.1:$resend_port)"
            echo ready >&"$java_in"
            ;;
        "@idle push")
            # A bounded wait on the server's log, a file: no line, no ready.
            answer="no idle close within $WAIT_LIMIT seconds"
            for ((i = 0; i < WAIT_LIMIT * 20; i++)); do
                if grep -q ': idle for .* closing$' "$work/push.out"; then
                    answer=ready
                    break
                fi
                sleep 0.05
            done
            echo "$answer" >&"$java_in"
            ;;
        *) printf '%s\n' "$line" ;;
    esac
done
[ $status -gt 128 ] && fail "the Java session printed nothing for $WAIT_LIMIT seconds"
wait "$java_pid"
java_status=$?

# ---- what the collectors decoded ------------------------------------------------------
# With the session over, each collector that got its packet has ended;
# one that did not is stopped, and so is the push server.
kill -TERM "$push_pid" 2>/dev/null
if [ $java_status -ne 0 ]; then
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
fi
for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done

show "sta-dump --udp $udp_port: the UDP report as the collector decoded it" "$work/udp.out"
show "sta-dump --tcp $tcp_port: the TCP report" "$work/tcp.out"
if [ -n "$queued_file" ]; then
    show "sta-dump ${queued_file#"$work"/}: the queued file, before the flush" "$work/file.out"
fi
if [ -n "$resend_port" ]; then
    show "sta-dump --tcp $resend_port: the queued report, flushed" "$work/resend.out"
fi
show "sta-pushd: what the push server was asked and answered" "$work/push.out"
grep -v '^$' "$work/java.err" >"$work/java.log"
show "the library's log lines (standard error of the JVM)" "$work/java.log"
for name in "${!err_fd[@]}"; do
    rest_of_stderr "$name" >"$work/$name.rest"
    [ -s "$work/$name.rest" ] && show "standard error of $name" "$work/$name.rest"
done

echo
status=0
[ $java_status -eq 0 ] || { echo "demo: the Java session ended with status $java_status"; status=1; }
for name in udp tcp resend; do
    if ! grep -qx 'ok' "$work/$name.out" 2>/dev/null; then
        echo "demo: collector $name decoded no sound packet"
        status=1
    fi
done
[ $status -eq 0 ] && echo "demo: done; every call returned what it should and every packet decoded"

# ---- the session's page ----------------------------------------------------------------
# Every packet the collectors and the file decoding kept, as one page that
# opens offline, beside the build.
page=$build/demo/session.html
mkdir -p "$build/demo" && "$sta_dump" --html "$page" --db "$db" || status=1
[ -s "$page" ] && echo "demo: the session's page: $page"
exit $status
