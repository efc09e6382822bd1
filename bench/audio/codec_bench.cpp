// bench/audio/codec_bench.cpp: the mu-law buffer decoder beside memcpy of its output, and every
// exported converter called once per sample through the shared library.
#include "KavroCommon.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

extern "C" int kvr_bench_identity(int x);

namespace {

constexpr int32_t kCount = 10000000;

const std::vector<uint8_t>& codes() {
  static const std::vector<uint8_t> v = [] {
    std::vector<uint8_t> c(kCount);
    std::mt19937 rng(1);
    for (auto& b : c) b = static_cast<uint8_t>(rng());
    return c;
  }();
  return v;
}

void BM_MemcpyOutput(benchmark::State& state) {
  std::vector<int16_t> src(kCount, 1);
  std::vector<int16_t> dst(kCount);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kCount * sizeof(int16_t));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_MemcpyOutput)->Unit(benchmark::kMillisecond);

// memcpy into a new buffer each time: the page faults that a fresh output pays too.
void BM_MemcpyOutputFresh(benchmark::State& state) {
  std::vector<int16_t> src(kCount, 1);
  for (auto _ : state) {
    void* dst = std::malloc(kCount * sizeof(int16_t));
    std::memcpy(dst, src.data(), kCount * sizeof(int16_t));
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
    std::free(dst);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_MemcpyOutputFresh)->Unit(benchmark::kMillisecond);

void BM_ulawTolinearbuf(benchmark::State& state) {
  const auto& c = codes();
  for (auto _ : state) {
    int32_t size = 0;
    int16_t* out = ulawTolinearbuf(c.data(), kCount, &size);
    benchmark::DoNotOptimize(out);
    Deallocate(out);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ulawTolinearbuf)->Unit(benchmark::kMillisecond);

const std::vector<int16_t>& samples16() {
  static const std::vector<int16_t> v = [] {
    std::vector<int16_t> s(kCount);
    std::mt19937 rng(2);
    for (auto& x : s) x = static_cast<int16_t>(rng());
    return s;
  }();
  return v;
}

// One call of the converter per input, straight through the shared library's interface.
template <typename Input, auto Convert>
void converter(benchmark::State& state, const std::vector<Input>& in) {
  using Result = decltype(Convert(0));
  std::vector<Result> out(kCount);
  const Input* src = in.data();
  Result* dst = out.data();
  for (auto _ : state) {
    for (int32_t i = 0; i < kCount; ++i) dst[i] = Convert(src[i]);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kCount,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <auto Convert>
void BM_FromSample(benchmark::State& state) {
  converter<int16_t, Convert>(state, samples16());
}
template <auto Convert>
void BM_FromCode(benchmark::State& state) {
  converter<uint8_t, Convert>(state, codes());
}

BENCHMARK(BM_FromSample<Lin16_to_Lin8>)->Name("Lin16_to_Lin8")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCode<Lin8_to_Lin16>)->Name("Lin8_to_Lin16")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromSample<Lin16_to_Alaw>)->Name("Lin16_to_Alaw")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCode<Alaw_to_Lin16>)->Name("Alaw_to_Lin16")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromSample<Lin16_to_Ulaw>)->Name("Lin16_to_Ulaw")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCode<Ulaw_to_Lin16>)->Name("Ulaw_to_Lin16")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCode<Ulaw_to_Lin8>)->Name("Ulaw_to_Lin8")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCode<Lin8_to_Ulaw>)->Name("Lin8_to_Ulaw")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromSample<linearToulaw>)->Name("linearToulaw")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCode<ulawTolinear>)->Name("ulawTolinear")->Unit(benchmark::kMillisecond);

// The floors under every figure above: a call that only returns its argument, made the same way
// into a shared library of its own, and into a function of this executable that is not inlined.
[[gnu::noinline]] int32_t local_identity(int32_t x) {
  benchmark::DoNotOptimize(x);
  return x;
}
void BM_SharedLibraryCallFloor(benchmark::State& state) {
  converter<int16_t, kvr_bench_identity>(state, samples16());
}
BENCHMARK(BM_SharedLibraryCallFloor)->Unit(benchmark::kMillisecond);
void BM_LocalCallFloor(benchmark::State& state) {
  converter<int16_t, local_identity>(state, samples16());
}
BENCHMARK(BM_LocalCallFloor)->Unit(benchmark::kMillisecond);

}  // namespace
