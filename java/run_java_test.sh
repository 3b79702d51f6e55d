#!/bin/sh
# run_java_test.sh LOG JAVA ARGS...: runs the JVM with its standard error
# in LOG (the native log lines land there for the test to read) and shows
# that file when the run fails.
log=$1
shift
"$@" 2>"$log"
status=$?
if [ $status -ne 0 ]; then
  echo "--- standard error of the JVM ---" >&2
  cat "$log" >&2
fi
exit $status
