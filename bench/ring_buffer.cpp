// Sample-ring throughput: one push plus one pop of a block on one thread,
// against a plain memcpy of the same bytes and against the two memcpys that
// a ring's push and pop make. bytes_per_second counts the block's payload
// once per iteration in every case.
//
// Block sizes that divide the 4096-sample capacity never split a copy; 960
// (20 ms of mono at 48000 Hz) splits now and then at the ring's end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "ringbuf/ring_buffer.hpp"

namespace {

using ruvane::ringbuf::RingBuffer;

constexpr std::uint64_t ring_capacity = 4096;

std::vector<float> block_of(std::int64_t samples) {
  std::vector<float> v(static_cast<std::size_t>(samples));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) * 0.001F;
  return v;
}

void set_bytes(benchmark::State& bench, std::int64_t samples) {
  bench.SetBytesProcessed(bench.iterations() * samples *
                          static_cast<std::int64_t>(sizeof(float)));
}

void BM_RingPushPop(benchmark::State& bench) {
  const auto input = block_of(bench.range(0));
  std::vector<float> output(input.size());
  auto [producer, consumer] = RingBuffer::create(ring_capacity);
  for (auto _ : bench) {
    benchmark::DoNotOptimize(producer.push(input));
    benchmark::DoNotOptimize(consumer.pop(output));
    benchmark::ClobberMemory();
  }
  set_bytes(bench, bench.range(0));
}

void BM_Memcpy(benchmark::State& bench) {
  const auto input = block_of(bench.range(0));
  std::vector<float> output(input.size());
  for (auto _ : bench) {
    std::memcpy(output.data(), input.data(), input.size() * sizeof(float));
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  set_bytes(bench, bench.range(0));
}

// The copies a push and a pop make, through a middle buffer of the ring's
// size at the same moving offsets, without the positions.
void BM_MemcpyTwice(benchmark::State& bench) {
  const auto input = block_of(bench.range(0));
  std::vector<float> output(input.size());
  std::vector<float> middle(ring_capacity);
  const std::size_t n = input.size();
  std::size_t offset = 0;
  for (auto _ : bench) {
    const std::size_t first = std::min(n, ring_capacity - offset);
    std::memcpy(middle.data() + offset, input.data(), first * sizeof(float));
    std::memcpy(middle.data(), input.data() + first, (n - first) * sizeof(float));
    std::memcpy(output.data(), middle.data() + offset, first * sizeof(float));
    std::memcpy(output.data() + first, middle.data(), (n - first) * sizeof(float));
    offset = (offset + n) % ring_capacity;
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  set_bytes(bench, bench.range(0));
}

BENCHMARK(BM_RingPushPop)->ArgName("samples")->Arg(64)->Arg(256)->Arg(960)->Arg(2048);
BENCHMARK(BM_Memcpy)->ArgName("samples")->Arg(64)->Arg(256)->Arg(960)->Arg(2048);
BENCHMARK(BM_MemcpyTwice)->ArgName("samples")->Arg(64)->Arg(256)->Arg(960)->Arg(2048);

}  // namespace
