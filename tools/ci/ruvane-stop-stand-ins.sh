# shellcheck shell=bash
# Stand-ins for the commands of the stages of `./ruvane test`, for
# tools/ci/ruvane-stop-test.sh: ./ruvane reads this file when
# RUVANE_TEST_STAGES names it.
#
# Every stage returns at once but the one that STOP_TEST_AT names. That one
# starts what a real stage can leave behind when it is cut short: a guard
# under GNU timeout (a process group of its own, like the fuzzers' guards)
# and a service in a session of its own (like the tests' servers). Then it
# says it is ready (STOP_TEST_DIR/ready) and runs a step that carries on
# through Ctrl-C, as cmake's configure step can; the stage fails once
# STOP_TEST_DIR/fail exists.
#
# The install stage is the script's own, on stand-ins for dpkg-query (every
# package is missing), sudo, debconf-set-selections and apt-get
# (ruvane-stop-package-manager.sh, first on PATH: the real ones never run);
# there `apt-get install` is the step.
# The fuzz run is the real fuzz/run-fuzzers.sh (of STOP_TEST_SOURCE) on
# stand-in fuzzers, which run until they are stopped when the run is to stop
# in the tsan build or the fuzz run, and pass at once otherwise.
#
# STOP_TEST_VARIANT changes a stage:
#   apt-get under sudo...      the install stage runs as if not root
#   a fuzz run that has ended  the stand-in fuzzers pass at once
#   a nested run               the stage starts another ./ruvane test inside
#                              this one, with SIGINT and SIGTERM ignored, so
#                              that only the outer run can end it, and that
#                              run stops in its release build
# Every signal the script sends goes to STOP_TEST_DIR/signals ("kill"'s
# arguments, a line), the fuzz run's id to STOP_TEST_DIR/fuzz-run.pid, and
# the script's own to STOP_TEST_DIR/script.pid.

fuzz_targets=(parse_signal_message stun_response receiver_datagrams command_arguments socket_address)

stand_in() {  # stage
  [ "$1" = "$STOP_TEST_AT" ] || return 0
  timeout 300 sleep 300 &
  setsid sleep 300 &
  if [ "$STOP_TEST_VARIANT" = "a nested run" ]; then start_nested_run; fi
  touch "$STOP_TEST_DIR/ready"
  bash -c 'trap "" INT; until [ -e "$0/fail" ]; do sleep 0.1; done' "$STOP_TEST_DIR"
  echo "stand-in for the $1 stage: failed"
  return 1
}

# Starts the nested run on the same copy of the script (root: the script's
# directory) and waits until it is ready; its output goes to
# STOP_TEST_DIR/nested/out.log.
start_nested_run() {
  local dir=$STOP_TEST_DIR/nested deadline=$((SECONDS + 30))
  mkdir -p "$dir"
  # shellcheck disable=SC2154
  STOP_TEST_AT="release build" STOP_TEST_DIR=$dir STOP_TEST_VARIANT='' \
    env --ignore-signal=INT,TERM "$root/ruvane" test >"$dir/out.log" 2>&1 &
  until [ -e "$dir/ready" ]; do
    if [ $SECONDS -ge $deadline ]; then echo "the nested run did not get ready in 30 s" >&2; return 1; fi
    sleep 0.05
  done
}

make_stand_in_fuzzers() {  # build_dir
  local name
  mkdir -p "$1"
  for name in "${fuzz_targets[@]}"; do
    cat >"$1/${name}_fuzz" <<'EOF'
#!/usr/bin/env bash
touch "$STOP_TEST_DIR/fuzzer-${0##*/}"
if [ "$STOP_TEST_VARIANT" != "a fuzz run that has ended" ]; then
  case $STOP_TEST_AT in
    "tsan build" | "fuzz run") exec sleep 300 ;;
  esac
fi
echo "#2 INITED cov: 1 ft: 1 corp: 1/1b"
echo "stat::number_of_executed_units: 1"
EOF
    chmod +x "$1/${name}_fuzz"
  done
}

echo "$$" >"$STOP_TEST_DIR/script.pid"
mkdir -p "$STOP_TEST_DIR/bin"
for command in sudo debconf-set-selections apt-get; do
  ln -sf "$STOP_TEST_SOURCE/tools/ci/ruvane-stop-package-manager.sh" "$STOP_TEST_DIR/bin/$command"
done
PATH=$STOP_TEST_DIR/bin:$PATH
dpkg-query() { :; }
id() {
  if [ "$*" = -u ] && [[ $STOP_TEST_VARIANT = "apt-get under sudo"* ]]; then echo 1000; else command id "$@"; fi
}
kill() {
  echo "$*" >>"$STOP_TEST_DIR/signals"
  builtin kill "$@"
}

install_node_packages() { stand_in "install (node)"; }
build() { stand_in "release build"; }
fuzzers() {  # --build|--run build_dir
  case $1 in
    --build) make_stand_in_fuzzers "$2" && stand_in "fuzz build" ;;
    --run)
      echo "$BASHPID" >"$STOP_TEST_DIR/fuzz-run.pid"
      "$STOP_TEST_SOURCE/fuzz/run-fuzzers.sh" "$@"
      ;;
  esac
}
sanitizers() {  # build_root build|test tsan|asan
  if [ "$2" = build ]; then stand_in "$3 build"; else stand_in "$3 tests"; fi
}
ctest() { stand_in ctest; }
