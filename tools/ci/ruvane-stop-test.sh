#!/usr/bin/env bash
# `./ruvane test` ends everything it started when it stops: on Ctrl-C (SIGINT
# to its process group, or ^C typed in its terminal), on SIGTERM to the
# script and on a failed stage, in whichever stage that happens, within 10 s,
# with the right exit status and the stage times shown; and a run that ends
# by itself passes. The stages' commands are the stand-ins of
# tools/ci/ruvane-stop-stand-ins.sh; every process of a run carries the run's
# mark in its environment, which is how the test finds what is left.
#
# Some cases look closer:
#   apt-get ...                  the package manager gets SIGINT and the run
#                                waits for it; it never gets another signal
#                                and is never killed. It finishes only once
#                                the run says that it waits for it: by then
#                                the run has listed the processes it ends,
#                                apt-get's among them if it carried the
#                                run's mark, and each signal the script
#                                sends is in a log.
#     as root, under sudo        as the script runs it: itself, or through
#                                sudo when the script is not root
#     in a terminal              the run is in front of a terminal of its
#                                own (script(1)), as from a shell: sudo asks
#                                for the password there and reads what the
#                                test types, and apt-get is in front of it.
#                                ^C there reaches the package manager alone,
#                                and the run stops as on Ctrl-C without a
#                                second SIGINT to it. Once the run has ended,
#                                the terminal is the group's that started it
#     started with SIGINT ignored  as a background job of a script: the
#                                package manager can still be interrupted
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

# shellcheck source=tools/ci/script-test-waits.sh
source "$(dirname "${BASH_SOURCE[0]}")/script-test-waits.sh"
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

# The run has reached the stage (at_stage), or it has ended.
at_stage_or_ended() {  # pid dir stage log variant
  stopped "$1" || at_stage "${@:2}"
}
# sudo has asked for the password in the terminal, or the run has ended.
asked_or_ended() {  # pid log
  stopped "$1" || grep -q 'password for' "$2"
}

# The lines of a signals log (kill's arguments, a line) that signal one of
# the ids, or the process group of that id; prints them.
signals_to() {  # file id...
  local ids
  ids=$(IFS='|' && echo "${*:2}")
  grep -sE "^-[A-Z]+( --)?( -?[0-9]+)* -?($ids)( |\$)" "$1" || true
}
# What the package manager went through (STOP_TEST_DIR/apt-get.log) and
# what the script sent it (STOP_TEST_DIR/signals), checked when the run has
# ended; prints what is wrong.
package_manager_problems() {  # dir how variant
  local stop=$1/stop apt_get group signals sent expected
  sed -n 's/^problem: //p' "$stop/apt-get.log" 2>/dev/null
  if [ ! -e "$stop/apt-get.pid" ]; then
    echo "apt-get install did not start"
    return
  fi
  read -r apt_get group <"$stop/apt-get.pid"
  signals=$(grep -xE 'INT|TERM|HUP|QUIT' "$stop/apt-get.log" | paste -sd' ')
  [ "$signals" = INT ] || echo "apt-get got '${signals:-no signal}', not INT alone"
  grep -qx finished "$stop/apt-get.log" || echo "apt-get had not finished when the run ended (or it was killed)"
  grep -q '^Waiting for the package manager' "$1/out.log" || echo "no message that the run waits for the package manager"
  # SIGINT to the group, once; none when ^C in the terminal gave it that.
  sent=$(signals_to "$stop/signals" "$group" "$apt_get" | sed 's/^/kill /' | paste -sd,)
  expected="kill -INT -- -$group"
  if [ "$2" = INT ] && [[ $3 = *"in a terminal" ]]; then expected=''; fi
  [ "$sent" = "$expected" ] ||
    echo "the script sent the package manager (group $group, apt-get $apt_get): ${sent:-nothing}; not ${expected:-nothing}"
  if [[ $3 = *"under sudo, in a terminal" ]] && [ "$(cat "$stop/sudo-password" 2>/dev/null)" != "$password" ]; then
    echo "sudo did not read the password typed in the terminal"
  fi
}
# The signals sent to the id the ended fuzz run had; prints them.
ended_fuzz_run_problems() {  # dir
  local fuzz_run
  fuzz_run=$(cat "$1/stop/fuzz-run.pid")
  signals_to "$1/stop/signals" "$fuzz_run" |
    sed "s/^/signal to $fuzz_run, the id of the fuzz run that had ended: kill /"
}

# How a shell in a terminal runs ./ruvane test (under script(1), which makes
# the terminal): in front of it, here in the group of the session's first
# process, which checks afterwards that the terminal is its group's again.
# The output reads as the piped cases' does: no carriage returns, and no
# echo of what the test types (^C, the password).
cat >"$scratch/in-terminal" <<'EOF'
stty -echo -onlcr
"$@"
status=$?
read -r line <"/proc/$$/stat"
read -ra stat <<<"${line##*) }"
if [ "${stat[2]}" != "${stat[5]}" ]; then echo "the terminal was not given back to the group that started the run"; fi
exit $status
EOF
password="stand-in password"

cases=(
  # how it stops | in stage | exit status | what runs there
  "end||0|"
  "INT|install|130|apt-get as root"
  "INT|install|130|apt-get under sudo"
  "TERM|install|143|apt-get as root"
  "TERM|install|143|apt-get under sudo"
  "INT|install|130|apt-get as root, in a terminal"
  "INT|install|130|apt-get under sudo, in a terminal"
  "TERM|install|143|apt-get as root, in a terminal"
  "TERM|install|143|apt-get as root, started with SIGINT ignored"
  "INT|release build|130|"
  "INT|fuzz build|130|"
  "INT|tsan build|130|"
  "INT|tsan build|130|a fuzz run that has ended"
  "INT|fuzz run|130|"
  "INT|asan tests|130|"
  "INT|ctest|130|"
  "INT|ctest|130|in a terminal"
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
  : >"$log"
  mark="$test_mark-$n"
  # A process group of its own, with SIGINT not ignored (bash ignores it in
  # background commands, and so may whatever started this test), like a
  # command started from a terminal; or with it ignored, like a background
  # job of a script.
  sigint=--default-signal=INT
  if [[ $variant = *"started with SIGINT ignored" ]]; then sigint=--ignore-signal=INT; fi
  run=(env "$sigint" STOP_TEST_MARK="$test_mark $mark" STOP_TEST_PID=$$
    RUVANE_TEST_STAGES="$source_dir/tools/ci/ruvane-stop-stand-ins.sh" STOP_TEST_SOURCE="$source_dir"
    STOP_TEST_AT="$at" STOP_TEST_VARIANT="$variant" STOP_TEST_DIR="$dir/stop" setsid)
  terminal=
  if [[ $variant = *"in a terminal" ]]; then
    # What the test types goes through a FIFO to script(1), which passes it
    # on to the terminal.
    terminal=1
    mkfifo "$dir/keys"
    exec {keys}<>"$dir/keys"
    "${run[@]}" script -qfec "$(printf '%q ' "$BASH" "$scratch/in-terminal" "$dir/ruvane" test)" /dev/null \
      <&"$keys" >"$log" 2>&1 &
  else
    "${run[@]}" "$dir/ruvane" test >"$log" 2>&1 &
  fi
  pid=$!
  problems=
  killed=
  started=$SECONDS
  if [ "$how" = end ]; then
    wait_for 60 stopped "$pid" || problem "still running after 60 s"
  else
    # sudo asks once, in the first of the package manager's commands.
    if [[ $variant = *"under sudo, in a terminal" ]] && wait_for 60 asked_or_ended "$pid" "$log" && running "$pid"; then
      printf '%s\n' "$password" >&"$keys"
    fi
    if ! wait_for 60 at_stage_or_ended "$pid" "$dir" "$at" "$log" "$variant" || stopped "$pid"; then
      problem "did not reach the $at stage"
    else
      case $how in
        INT)
          if [ -n "$terminal" ]; then printf '\003' >&"$keys"; else kill -INT -- "-$pid"; fi
          ;;
        TERM) kill -TERM "$(cat "$dir/stop/script.pid")" ;;
        fail) touch "$dir/stop/fail" ;;
      esac
      started=$SECONDS
      if [[ $variant = apt-get* ]]; then
        # apt-get finishes once the run says that it waits for it (or that
        # does not come), and the run must not have ended before.
        wait_for 10 grep -q '^Waiting for the package manager' "$log" || true
        running "$pid" || problem "the run ended before its package manager had finished"
        touch "$dir/stop/finish"
      fi
      wait_for 10 stopped "$pid" || problem "still running 10 s after the $how"
    fi
  fi
  left=$(marked_processes STOP_TEST_MARK "$mark")
  processes=
  if running "$pid"; then
    if [ -n "$left" ]; then
      processes=$(ps -o pid=,ppid=,pgid=,stat=,wchan:20=,args= -p "$(echo "$left" | paste -sd,)" | sed "s/^/    /" || true)
    fi
    kill -KILL -- "-$pid" 2>/dev/null || true
    killed=1
  fi
  status=0
  wait "$pid" || status=$?
  if [ -n "$terminal" ]; then exec {keys}>&-; fi
  [ -n "$killed" ] || [ "$status" -eq "$expected" ] || problem "exit status $status, not $expected"
  [ -z "$left" ] || [ -n "$killed" ] || problem "left running"
  grep -q '^Stage times:' "$log" || problem "no stage times"
  if grep -q '^the terminal was not given back' "$log"; then problem "the terminal was not given back to the group that started the run"; fi
  if [[ $variant = apt-get* ]]; then problem "$(package_manager_problems "$dir" "$how" "$variant")"; fi
  if [ "$variant" = "a fuzz run that has ended" ]; then problem "$(ended_fuzz_run_problems "$dir")"; fi
  if [ -n "$problems" ]; then
    failures=$((failures + 1))
    echo "FAILED: $name:"
    echo "  ${problems//$'\n'/$'\n'  }"
    if [ -n "$processes" ]; then
      echo "  its processes, still running:"
      echo "$processes"
    elif [ -n "$left" ]; then
      echo "  left running:"
      ps -o pid=,pgid=,sid=,args= -p "$(echo "$left" | paste -sd,)" | sed 's/^/    /' || true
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
