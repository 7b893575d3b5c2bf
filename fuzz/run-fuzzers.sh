#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (ASan + UBSan, leak checks on;
# fuzz/CMakeLists.txt) and runs each for a bounded time on a copy of its
# seed corpus in fuzz/corpus/<target> (and its dictionary fuzz/<target>.dict,
# if there is one), side by side.
#
#   fuzz/run-fuzzers.sh [BUILD_DIR]      build, then run every target
#   fuzz/run-fuzzers.sh --build|--run [BUILD_DIR]
#                                        one of the two steps (./ruvane test
#                                        runs the targets while it builds
#                                        the sanitizer builds)
#
#   FUZZ_SECONDS=600 fuzz/run-fuzzers.sh                    a longer run of every target
#   FUZZ_SECONDS=600 fuzz/run-fuzzers.sh build/fuzz stun_response receiver_datagrams
#                                                           a longer run of some targets
#
# Targets and their CI times (FUZZ_SECONDS, when set, replaces them all):
#   parse_signal_message  60 s   signaling frames
#   stun_response         45 s   the answer to a STUN Binding request
#   receiver_datagrams    45 s   the receiver thread's step for each datagram
#   command_arguments     45 s   command names and argument texts
#   socket_address        45 s   the socket-address text form, read and written back
# The targets run at the same time, up to FUZZ_JOBS at once (default: the
# number of processors), so the wall time is about the longest target's
# plus the build.
#
# A crash, leak, time-out, undefined behaviour or failed check ends the run
# with a non-zero status; the failing input is kept in BUILD_DIR/artifacts.
# Reproduce one with: BUILD_DIR/<target>_fuzz BUILD_DIR/artifacts/<file>
# Once its cause is fixed, the input joins fuzz/corpus/<target>/ under a name
# that starts with "regression-", so that every later run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
step=all
case ${1:-} in
  --build) step=build; shift ;;
  --run) step=run; shift ;;
esac
build_dir=${1:-$root/build/fuzz}
shift $(( $# > 0 ? 1 : 0 ))
mkdir -p "$build_dir/artifacts"

declare -A ci_seconds=(
  [parse_signal_message]=60
  [stun_response]=45
  [receiver_datagrams]=45
  [command_arguments]=45
  [socket_address]=45
)
# The longest input each target takes (the STUN client's receive buffer;
# a run of datagrams; an argument text).
declare -A max_len=(
  [parse_signal_message]=4096
  [stun_response]=512
  [receiver_datagrams]=8192
  [command_arguments]=4096
  [socket_address]=128
)
all_targets=(parse_signal_message stun_response receiver_datagrams command_arguments socket_address)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for name in "${targets[@]}"; do
  [ -n "${ci_seconds[$name]:-}" ] || { echo "unknown fuzz target '$name'; targets: ${all_targets[*]}" >&2; exit 2; }
done
jobs=${FUZZ_JOBS:-$(nproc)}

if [ "$step" != run ]; then
  echo "Building fuzz targets: ${targets[*]}"
  build_start=$SECONDS
  cmake -S "$root/fuzz" -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >"$build_dir/cmake.log" 2>&1 \
    || { cat "$build_dir/cmake.log"; exit 1; }
  cmake --build "$build_dir" --target "${targets[@]/%/_fuzz}" >"$build_dir/build.log" 2>&1 \
    || { tail -n 80 "$build_dir/build.log"; exit 1; }
  echo "Built in $((SECONDS - build_start)) s"
  [ "$step" = all ] || exit 0
fi

run() {
  local name=$1
  local seconds=${FUZZ_SECONDS:-${ci_seconds[$name]}}
  local corpus="$build_dir/corpus-$name"
  local log="$build_dir/$name.log"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp "$root/fuzz/corpus/$name/"* "$corpus/"
  local dict=()
  [ -f "$root/fuzz/$name.dict" ] && dict=(-dict="$root/fuzz/$name.dict")
  # The outer timeout only guards against a hang of the fuzzer itself. In the
  # foreground: it and the fuzzer stay in this script's process group, so
  # that Ctrl-C reaches them (without it, timeout moves to a group of its
  # own).
  timeout --foreground $((seconds + 120)) "$build_dir/${name}_fuzz" -max_total_time="$seconds" -timeout=25 \
    -max_len="${max_len[$name]}" -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$build_dir/artifacts/$name-" "$corpus" >"$log" 2>&1
}

# Prints a target's outcome: its statistics, or the end of its log.
report() {
  local name=$1 status=$2 log="$build_dir/$1.log"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" || true
    echo "fuzz $name: FAILED (see $log)"
    return
  fi
  local runs cov ft
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  cov=$(grep -oE "cov: [0-9]+" "$log" | tail -n 1 | cut -d' ' -f2)
  ft=$(grep -oE "ft: [0-9]+" "$log" | tail -n 1 | cut -d' ' -f2)
  echo "fuzz $name: passed ($runs runs, coverage $cov edges, $ft features)"
}

echo "Fuzzing ${targets[*]} (up to $jobs at once)"
declare -A pids=()
failed=0
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  run "$name" &
  pids[$name]=$!
done
for name in "${targets[@]}"; do
  status=0
  wait "${pids[$name]}" || status=$?
  report "$name" "$status"
  [ "$status" -eq 0 ] || failed=1
done
exit "$failed"
