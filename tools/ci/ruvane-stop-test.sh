#!/usr/bin/env bash
# `./ruvane test` ends everything it started when it stops: on Ctrl-C (SIGINT
# to its process group), on SIGTERM to the script and on a failed stage, in
# whichever stage that happens, within 10 s, with the right exit status and
# the stage times shown; and a run that ends by itself passes. The stages'
# commands are the stand-ins of tools/ci/ruvane-stop-stand-ins.sh; every
# process of a run carries the run's mark in its environment, which is how
# the test finds what is left.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
mark_prefix="ruvane-stop-test-$$-"

# The processes whose environment holds a mark that starts with $1.
marked_processes() {  # mark
  grep -lz "^STOP_TEST_MARK=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 || true
}
kill_marked() {  # mark
  marked_processes "$1" | xargs -r kill -KILL 2>/dev/null || true
}
clean_up() {
  kill_marked "$mark_prefix"
  rm -rf "$scratch"
}
trap clean_up EXIT

# Waits until the command succeeds; fails after $1 seconds.
wait_for() {  # seconds command...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}
running() {  # pid
  local state
  state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) && [ "$state" != Z ]
}
stopped() { ! running "$1"; }
# The run has reached the stage, and the stand-ins there have started.
at_stage() {  # dir stage log
  grep -qxF "==> $2" "$3" || return 1
  if [ "$2" != "fuzz run" ]; then [ -e "$1/ready" ] || return 1; fi
  case $2 in
    "tsan build" | "fuzz run") [ "$(find "$1" -name 'fuzzer-*' | wc -l)" -eq 5 ] ;;
  esac
}

cases=(
  # how it stops | in stage     | exit status
  "end||0"
  "INT|install|130"
  "INT|release build|130"
  "INT|fuzz build|130"
  "INT|tsan build|130"
  "INT|fuzz run|130"
  "INT|asan tests|130"
  "INT|ctest|130"
  "TERM|install (node)|143"
  "TERM|tsan build|143"
  "TERM|fuzz run|143"
  "fail|release build|1"
  "fail|tsan build|1"
  "fail|ctest|1"
)

failures=0
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r how at expected <<<"$c"
  n=$((n + 1))
  dir=$scratch/$n
  mkdir -p "$dir/stop" "$dir/build/release"
  cp "$source_dir/ruvane" "$dir/ruvane"
  log=$dir/out.log
  mark="$mark_prefix$n."
  # A process group of its own, with SIGINT not ignored (bash ignores it in
  # background commands, and so may whatever started this test), like a
  # command started from a terminal.
  env --default-signal=INT STOP_TEST_MARK="$mark" RUVANE_TEST_STAGES="$source_dir/tools/ci/ruvane-stop-stand-ins.sh" \
    STOP_TEST_AT="$at" STOP_TEST_DIR="$dir/stop" STOP_TEST_SOURCE="$source_dir" \
    setsid "$dir/ruvane" test >"$log" 2>&1 &
  pid=$!
  problem=
  session=
  started=$SECONDS
  if [ "$how" = end ]; then
    wait_for 60 stopped "$pid" || problem="still running after 60 s"
  elif ! wait_for 60 at_stage "$dir/stop" "$at" "$log"; then
    problem="did not reach the $at stage"
  else
    case $how in
      INT) kill -INT -- "-$pid" ;;
      TERM) kill -TERM "$pid" ;;
      fail) touch "$dir/stop/fail" ;;
    esac
    started=$SECONDS
    if ! wait_for 10 stopped "$pid"; then
      problem="still running 10 s after the $how"
    fi
  fi
  left=$(marked_processes "$mark")
  if [ -n "$problem" ]; then
    session=$(ps -o pid=,ppid=,pgid=,stat=,wchan:20=,args= -s "$pid" | sed "s/^/    /" || true)
    kill -KILL -- "-$pid" 2>/dev/null || true
  fi
  status=0
  wait "$pid" || status=$?
  [ -n "$problem" ] || [ "$status" -eq "$expected" ] || problem="exit status $status, not $expected"
  if [ -z "$problem" ] && [ -n "$left" ]; then problem="left running"; fi
  if [ -z "$problem" ] && ! grep -q '^Stage times:' "$log"; then problem="no stage times"; fi
  if [ -n "$problem" ]; then
    failures=$((failures + 1))
    echo "FAILED: $how${at:+ in the $at stage}: $problem"
    if [ -n "$left" ]; then
      echo "  left running:"
      ps -o pid=,pgid=,sid=,args= -p "$(echo "$left" | paste -sd,)" | sed 's/^/    /' || true
    fi
    if [ -n "${session:-}" ]; then
      echo "  processes in its session:"
      echo "$session"
    fi
    echo "  output of ./ruvane test:"
    sed 's/^/    /' "$log"
    kill_marked "$mark"
  else
    echo "ok: $how${at:+ in the $at stage}: exit status $status after $((SECONDS - started)) s, nothing left running"
  fi
done
if [ $failures -ne 0 ]; then
  echo "$failures of ${#cases[@]} cases failed"
  exit 1
fi
echo "all ${#cases[@]} cases passed"
