#!/usr/bin/env bash
# `./ruvane test` ends everything it started when it stops: on Ctrl-C (SIGINT
# to its process group), on SIGTERM to the script and on a failed stage, in
# whichever stage that happens, within 10 s, with the right exit status and
# the stage times shown; and a run that ends by itself passes. The stages'
# commands are the stand-ins of tools/ci/ruvane-stop-stand-ins.sh; every
# process of a run carries the run's mark in its environment, which is how
# the test finds what is left.
#
# Some cases look closer:
#   apt-get as root, under sudo  the package manager gets SIGINT and the run
#                                waits for it; it never gets another signal
#                                and is never killed
#   a fuzz run that has ended    no signal goes to the id its process had
#   a nested run                 the outer run ends the processes of a run
#                                inside it, which cannot end them itself
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
source "$source_dir/tools/ci/marked-processes.sh"
scratch=$(mktemp -d)
# Every process of the test carries this mark in STOP_TEST_MARK, and those
# of case n also "$test_mark-$n".
test_mark="ruvane-stop-test-$$"

kill_marked() {  # mark
  marked_processes STOP_TEST_MARK "$1" | xargs -r kill -KILL 2>/dev/null || true
}
clean_up() {
  kill_marked "$test_mark"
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
# The run has reached the stage, and the stand-ins there have started; an
# ended fuzz run has gone, its process too.
at_stage() {  # dir stage log variant
  grep -qxF "==> $2" "$3" || return 1
  if [ "$2" != "fuzz run" ]; then [ -e "$1/stop/ready" ] || return 1; fi
  case $2 in
    "tsan build" | "fuzz run") [ "$(find "$1/stop" -name 'fuzzer-*' | wc -l)" -eq 5 ] || return 1 ;;
  esac
  if [ "$4" = "a fuzz run that has ended" ]; then
    [ -e "$1/build/fuzz/run.status" ] && [ ! -e "/proc/$(cat "$1/stop/fuzz-run.pid")" ]
  fi
}

# What the package manager went through (STOP_TEST_DIR/apt-get.log), checked
# when the run has ended; prints what is wrong.
package_manager_problems() {  # dir
  local log=$1/stop/apt-get.log signals
  signals=$(grep -vxE 'started|finished' "$log" | paste -sd' ')
  [ "$signals" = INT ] || echo "apt-get got '${signals:-no signal}', not INT alone"
  grep -qx finished "$log" || echo "apt-get had not finished when the run ended (or it was killed)"
  grep -q '^Waiting for the package manager' "$1/out.log" || echo "no message that the run waits for the package manager"
}
# The signals sent to the id the ended fuzz run had; prints them.
ended_fuzz_run_problems() {  # dir
  local fuzz_run
  fuzz_run=$(cat "$1/stop/fuzz-run.pid")
  grep -E "^-[A-Z]+( --)?( -?[0-9]+)* -?$fuzz_run( |\$)" "$1/stop/signals" |
    sed "s/^/signal to $fuzz_run, the id of the fuzz run that had ended: kill /" || true
}

cases=(
  # how it stops | in stage | exit status | what runs there
  "end||0|"
  "INT|install|130|apt-get as root"
  "INT|install|130|apt-get under sudo"
  "TERM|install|143|apt-get as root"
  "TERM|install|143|apt-get under sudo"
  "INT|release build|130|"
  "INT|fuzz build|130|"
  "INT|tsan build|130|"
  "INT|tsan build|130|a fuzz run that has ended"
  "INT|fuzz run|130|"
  "INT|asan tests|130|"
  "INT|ctest|130|"
  "TERM|install (node)|143|"
  "TERM|tsan build|143|"
  "TERM|fuzz run|143|"
  "TERM|ctest|143|a nested run"
  "fail|release build|1|"
  "fail|tsan build|1|"
  "fail|ctest|1|"
)

# Adds lines to what is wrong in this case.
problem() {  # text
  [ -z "$1" ] || problems+="${problems:+$'\n'}$1"
}

failures=0
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r how at expected variant <<<"$c"
  n=$((n + 1))
  name="$how${at:+ in the $at stage}${variant:+ ($variant)}"
  dir=$scratch/$n
  mkdir -p "$dir/stop" "$dir/build/release" "$dir/tools/ci"
  cp "$source_dir/ruvane" "$dir/ruvane"
  cp "$source_dir/tools/ci/marked-processes.sh" "$dir/tools/ci/"
  log=$dir/out.log
  mark="$test_mark-$n"
  # A process group of its own, with SIGINT not ignored (bash ignores it in
  # background commands, and so may whatever started this test), like a
  # command started from a terminal.
  env --default-signal=INT STOP_TEST_MARK="$test_mark $mark" \
    RUVANE_TEST_STAGES="$source_dir/tools/ci/ruvane-stop-stand-ins.sh" STOP_TEST_SOURCE="$source_dir" \
    STOP_TEST_AT="$at" STOP_TEST_VARIANT="$variant" STOP_TEST_DIR="$dir/stop" \
    setsid "$dir/ruvane" test >"$log" 2>&1 &
  pid=$!
  problems=
  session=
  started=$SECONDS
  if [ "$how" = end ]; then
    wait_for 60 stopped "$pid" || problem "still running after 60 s"
  elif ! wait_for 60 at_stage "$dir" "$at" "$log" "$variant"; then
    problem "did not reach the $at stage"
  else
    case $how in
      INT) kill -INT -- "-$pid" ;;
      TERM) kill -TERM "$pid" ;;
      fail) touch "$dir/stop/fail" ;;
    esac
    started=$SECONDS
    if ! wait_for 10 stopped "$pid"; then
      problem "still running 10 s after the $how"
    elif [[ $variant = apt-get* ]]; then
      problem "$(package_manager_problems "$dir")"
    fi
  fi
  left=$(marked_processes STOP_TEST_MARK "$mark")
  if [ -n "$problems" ]; then
    session=$(ps -o pid=,ppid=,pgid=,stat=,wchan:20=,args= -s "$pid" | sed "s/^/    /" || true)
    kill -KILL -- "-$pid" 2>/dev/null || true
  fi
  status=0
  wait "$pid" || status=$?
  [ -n "$problems" ] || [ "$status" -eq "$expected" ] || problem "exit status $status, not $expected"
  [ -z "$left" ] || problem "left running"
  grep -q '^Stage times:' "$log" || problem "no stage times"
  if [ "$variant" = "a fuzz run that has ended" ]; then problem "$(ended_fuzz_run_problems "$dir")"; fi
  if [ -n "$problems" ]; then
    failures=$((failures + 1))
    echo "FAILED: $name:"
    echo "  ${problems//$'\n'/$'\n'  }"
    if [ -n "$left" ]; then
      echo "  left running:"
      ps -o pid=,pgid=,sid=,args= -p "$(echo "$left" | paste -sd,)" | sed 's/^/    /' || true
    fi
    if [ -n "$session" ]; then
      echo "  processes in its session:"
      echo "$session"
    fi
    echo "  output of ./ruvane test:"
    sed 's/^/    /' "$log"
    kill_marked "$mark"
  else
    echo "ok: $name: exit status $status after $((SECONDS - started)) s, nothing left running"
  fi
done
if [ $failures -ne 0 ]; then
  echo "$failures of ${#cases[@]} cases failed"
  exit 1
fi
echo "all ${#cases[@]} cases passed"
