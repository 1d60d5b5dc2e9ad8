// reveal_string at the program's message length and at the buffer's full length, beside memcpy
// of the same sizes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "hidden_string.h"

namespace {

// Only the count is set; the bytes stay zero, because reveal_string XORs each counted byte
// whatever its value.
template <std::size_t N>
constexpr HiddenRecord<N> Record() {
  HiddenRecord<N> record{};
  record.header.length = N;
  return record;
}

HiddenRecord<28> record_28 = Record<28>();
HiddenRecord<kRevealBufferSize> record_256 = Record<kRevealBufferSize>();

void BM_reveal_string(benchmark::State& state) {
  // Any argument but 28 selects the full-size record, so another size needs a record and a choice
  // of its own here.
  const HiddenString* record = state.range(0) == 28 ? &record_28.header : &record_256.header;
  char out[kRevealBufferSize];
  for (auto _ : state) {
    reveal_string(out, record);
    // Together these two calls make the stores to out observable, so the compiler cannot drop the
    // work being timed.
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}

void BM_memcpy(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  char in[kRevealBufferSize] = {};
  char out[kRevealBufferSize];
  // Hides the known zeros from the compiler, which could otherwise replace the copy with a plain
  // fill.
  benchmark::DoNotOptimize(in);
  for (auto _ : state) {
    std::memcpy(out, in, size);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_reveal_string)->Arg(28)->Arg(kRevealBufferSize);
BENCHMARK(BM_memcpy)->Arg(28)->Arg(kRevealBufferSize);

}  // namespace

BENCHMARK_MAIN();
