#!/bin/sh
# run_java_test.sh DIR NAME JAVA ARGS...: runs the JVM with its standard
# error in a new file DIR/NAME.XXXXXX.stderr of this run's own, so that runs
# at the same time do not write into each other's (the native log lines land
# there for the test to read: every @LOG@ in the arguments is replaced by
# the file's path). The file is removed when the run passes; when it fails,
# the file is shown and kept. A passing run in which a test printed a line
# "SKIPPED: why" (it could not run here) exits 77, which CTest shows as
# skipped; a failing run stays a failure whatever it printed.
dir=$1
name=$2
shift 2
log=$(mktemp "$dir/$name.XXXXXX.stderr") || exit 1
out=$(mktemp "$dir/$name.XXXXXX.stdout") || exit 1
for arg do
  shift
  case $arg in
    *@LOG@*) arg="${arg%%@LOG@*}$log${arg#*@LOG@}" ;;
  esac
  set -- "$@" "$arg"
done
"$@" >"$out" 2>"$log"
status=$?
cat "$out"
if [ $status -eq 0 ] && grep -q '^SKIPPED: ' "$out"; then
  status=77
fi
rm -f "$out"
if [ $status -ne 0 ] && [ $status -ne 77 ]; then
  echo "--- standard error of the JVM ($log) ---" >&2
  cat "$log" >&2
else
  rm -f "$log"
fi
exit $status
