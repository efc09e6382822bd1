// bench/audio/codec_bench.cpp: the mu-law buffer decoder beside memcpy of its output, and every
// exported converter called once per sample through the shared library.
#include "KavroCommon.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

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

const std::vector<int32_t>& samples() {
  static const std::vector<int32_t> v = [] {
    std::vector<int32_t> s(kCount);
    std::mt19937 rng(2);
    for (auto& x : s) x = static_cast<int16_t>(rng());
    return s;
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

template <typename Result>
void run_converter(benchmark::State& state, Result (*f)(int32_t), bool code_input) {
  const auto& s = samples();
  const auto& c = codes();
  std::vector<Result> out(kCount);
  for (auto _ : state) {
    if (code_input) {
      for (int32_t i = 0; i < kCount; ++i) out[i] = f(c[i]);
    } else {
      for (int32_t i = 0; i < kCount; ++i) out[i] = f(s[i]);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  state.counters["ns_per_sample"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kCount,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#define KVR_CONVERTER_BENCH(name, is_code)                                                     \
  void BM_##name(benchmark::State& state) { run_converter(state, name, is_code); }            \
  BENCHMARK(BM_##name)->Unit(benchmark::kMillisecond)

KVR_CONVERTER_BENCH(Lin16_to_Lin8, false);
KVR_CONVERTER_BENCH(Lin8_to_Lin16, true);
KVR_CONVERTER_BENCH(Lin16_to_Alaw, false);
KVR_CONVERTER_BENCH(Alaw_to_Lin16, true);
KVR_CONVERTER_BENCH(Lin16_to_Ulaw, false);
KVR_CONVERTER_BENCH(Ulaw_to_Lin16, true);
KVR_CONVERTER_BENCH(Ulaw_to_Lin8, true);
KVR_CONVERTER_BENCH(Lin8_to_Ulaw, true);
KVR_CONVERTER_BENCH(linearToulaw, false);
KVR_CONVERTER_BENCH(ulawTolinear, true);

}  // namespace
