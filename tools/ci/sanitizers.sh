#!/usr/bin/env bash
# Builds the engine with sanitizers and runs the tests that suit each build:
#
#   tsan  ThreadSanitizer: the programs whose tests start threads: the
#         ring, the buffer switch, the network threads, the peer hosts, the
#         latency test, the JACK host (on jackd and on PipeWire), the
#         signaling connection and the test host
#   asan  AddressSanitizer with UndefinedBehaviorSanitizer: the parsers'
#         and the commands' tests
#
#   tools/ci/sanitizers.sh [BUILD_ROOT]                 both builds, then their tests
#   tools/ci/sanitizers.sh BUILD_ROOT build|test NAME   one step of one build
#
# BUILD_ROOT defaults to build/sanitize. Builds go to BUILD_ROOT/tsan and
# BUILD_ROOT/asan, each with only the targets its tests need. Every
# sanitizer report of every process (the test programs and the test hosts
# and other programs they start) is written to a file under
# BUILD_ROOT/<build>-reports; a test step fails when a test fails or any
# report was written, and shows the reports. Run the tests on their own,
# not beside ctest: the JACK tests start JACK servers, which take turns.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build_root=${1:-$root/build/sanitize}
shift $(( $# > 0 ? 1 : 0 ))
mkdir -p "$build_root"
build_root=$(cd "$build_root" && pwd)

tsan_tests=(ringbuf direct_asio net_audio peer_hosts latency_test jack pipewire signaling_connection test_host)
asan_tests=(json net_text signaling stun app status_records log net_audio test_host)

# configure_and_build NAME SANITIZER TEST...
configure_and_build() {
  local name=$1 sanitizer=$2
  shift 2
  local dir=$build_root/$name targets=(ruvane-test-host)
  for t in "$@"; do targets+=("test_$t"); done
  echo "Building the $name build (${targets[*]})"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUVANE_SANITIZE="$sanitizer" \
    -DRUVANE_BENCH=OFF -DRUVANE_FRONTEND=OFF -DRUVANE_WINDOW=OFF >/dev/null
  cmake --build "$dir" --target "${targets[@]}"
}

# run_tests NAME TEST...: runs each program in the build's tests folder,
# with the reports going to BUILD_ROOT/NAME-reports. Returns non-zero when a
# program failed or a report exists.
run_tests() {
  local name=$1
  shift
  local dir=$build_root/$name reports=$build_root/$name-reports failed=0
  rm -rf "$reports"
  mkdir -p "$reports"
  # Without address-space randomisation the sanitizers' fixed memory layout
  # fits on kernels with many random bits (children inherit this).
  local launcher=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then launcher=(setarch "$(uname -m)" -R); fi
  for t in "$@"; do
    local started=$SECONDS
    if (cd "$dir" && timeout 900 "${launcher[@]}" "./tests/test_$t" >"$reports/test_$t.out" 2>&1); then
      echo "$name test_$t: passed ($((SECONDS - started)) s)"
    else
      echo "$name test_$t: FAILED ($((SECONDS - started)) s)"
      grep -E "^\[  FAILED  \]|Failure$" "$reports/test_$t.out" | head -n 20 || true
      tail -n 20 "$reports/test_$t.out"
      failed=1
    fi
  done
  local found
  found=$(find "$reports" -name 'report.*' -type f | sort)
  if [ -n "$found" ]; then
    echo "$name: sanitizer reports:"
    for f in $found; do
      echo "---- $f"
      head -n 80 "$f"
    done
    failed=1
  fi
  return $failed
}

build_step() {
  case $1 in
    tsan) configure_and_build tsan thread "${tsan_tests[@]}" ;;
    asan) configure_and_build asan address "${asan_tests[@]}" ;;
    *) echo "unknown sanitizer build '$1': tsan or asan" >&2; return 2 ;;
  esac
}

test_step() {
  local status=0
  case $1 in
    tsan)
      export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 history_size=4 suppressions=$root/tools/ci/tsan-suppressions.txt log_path=$build_root/tsan-reports/report"
      run_tests tsan "${tsan_tests[@]}" || status=1
      unset TSAN_OPTIONS
      ;;
    asan)
      export ASAN_OPTIONS="detect_leaks=1 strict_string_checks=1 detect_stack_use_after_return=1 log_path=$build_root/asan-reports/report"
      export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1 log_path=$build_root/asan-reports/report"
      run_tests asan "${asan_tests[@]}" || status=1
      unset ASAN_OPTIONS UBSAN_OPTIONS
      ;;
    *) echo "unknown sanitizer build '$1': tsan or asan" >&2; return 2 ;;
  esac
  if [ $status -eq 0 ]; then echo "$1 tests: passed"; else echo "$1 tests: FAILED"; fi
  return $status
}

if [ $# -ge 2 ]; then
  case $1 in
    build) build_step "$2" ;;
    test) test_step "$2" ;;
    *) echo "usage: tools/ci/sanitizers.sh [BUILD_ROOT] [build|test tsan|asan]" >&2; exit 2 ;;
  esac
  exit
fi

status=0
for name in tsan asan; do
  build_step "$name"
  test_step "$name" || status=1
done
if [ $status -eq 0 ]; then echo "sanitizers: passed"; else echo "sanitizers: FAILED"; fi
exit $status
