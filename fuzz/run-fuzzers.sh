#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (ASan + UBSan, leak checks on)
# and runs each for a bounded time on a copy of its seed corpus.
#
#   fuzz/run-fuzzers.sh [BUILD_DIR]     FUZZ_SECONDS=60 by default
#
# A crash, leak or undefined behaviour ends the run with a non-zero status;
# the failing input is kept in BUILD_DIR/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${1:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-60}
mkdir -p "$build_dir/artifacts"

src=$root/src
flags=(-std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -include "$root/fuzz/expected_for_clang14.hpp" -I "$src")

# parse_signal_message: the reader of signaling frames and the code it uses.
signal_message_sources=(
  "$src/signaling/signal_message_reader.cpp" "$src/signaling/signal_message_writer.cpp"
  "$src/json/cursor.cpp" "$src/json/reader.cpp" "$src/json/writer.cpp" "$src/json/float_text.cpp"
  "$src/net_text/socket_address.cpp" "$src/common/unicode.cpp"
)
echo "Building fuzz target parse_signal_message"
clang++-14 "${flags[@]}" "$root/fuzz/parse_signal_message_fuzz.cpp" "${signal_message_sources[@]}" \
  -o "$build_dir/parse_signal_message_fuzz"

run() {
  local name=$1
  local corpus="$build_dir/corpus-$name"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp "$root/fuzz/corpus/$name/"* "$corpus/"
  echo "Fuzzing $name for ${seconds}s"
  # The outer timeout only guards against a hang of the fuzzer itself.
  timeout $((seconds + 120)) "$build_dir/${name}_fuzz" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build_dir/artifacts/" "$corpus" \
    > "$build_dir/$name.log" 2>&1 || { tail -n 60 "$build_dir/$name.log"; echo "fuzz $name: FAILED"; return 1; }
  grep -E "^(Done|stat::number_of_executed_units)" "$build_dir/$name.log" || true
  echo "fuzz $name: passed"
}

run parse_signal_message
