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
# The fuzz run is the real fuzz/run-fuzzers.sh (of STOP_TEST_SOURCE) on
# stand-in fuzzers, which run until they are stopped when the run is to stop
# in the tsan build or the fuzz run, and pass at once otherwise.

fuzz_targets=(parse_signal_message stun_response receiver_datagrams command_arguments socket_address)

stand_in() {  # stage
  [ "$1" = "$STOP_TEST_AT" ] || return 0
  timeout 300 sleep 300 &
  setsid sleep 300 &
  touch "$STOP_TEST_DIR/ready"
  bash -c 'trap "" INT; until [ -e "$0/fail" ]; do sleep 0.1; done' "$STOP_TEST_DIR"
  echo "stand-in for the $1 stage: failed"
  return 1
}

make_stand_in_fuzzers() {  # build_dir
  local name
  mkdir -p "$1"
  for name in "${fuzz_targets[@]}"; do
    cat >"$1/${name}_fuzz" <<'EOF'
#!/usr/bin/env bash
touch "$STOP_TEST_DIR/fuzzer-${0##*/}"
case $STOP_TEST_AT in
  "tsan build" | "fuzz run") exec sleep 300 ;;
esac
echo "#2 INITED cov: 1 ft: 1 corp: 1/1b"
echo "stat::number_of_executed_units: 1"
EOF
    chmod +x "$1/${name}_fuzz"
  done
}

install_packages() { stand_in install; }
install_node_packages() { stand_in "install (node)"; }
build() { stand_in "release build"; }
fuzzers() {  # --build|--run build_dir
  case $1 in
    --build) make_stand_in_fuzzers "$2" && stand_in "fuzz build" ;;
    --run) "$STOP_TEST_SOURCE/fuzz/run-fuzzers.sh" "$@" ;;
  esac
}
sanitizers() {  # build_root build|test tsan|asan
  if [ "$2" = build ]; then stand_in "$3 build"; else stand_in "$3 tests"; fi
}
ctest() { stand_in ctest; }
