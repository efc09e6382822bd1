// bench/audio/resample_bench.cpp: LinearConvertSampleRate beside libsamplerate's linear
// converter, which a user of 16-bit samples calls with the short/float conversions around it.
#include "KavroCommon.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#if defined(KVR_BENCH_SAMPLERATE)
#include <samplerate.h>
#endif

namespace {

constexpr int32_t kCount = 10000000;

const std::vector<int16_t>& speech() {
  static const std::vector<int16_t> v = [] {
    std::vector<int16_t> s(kCount);
    std::mt19937 rng(4);
    int32_t x = 0;
    for (auto& y : s) {
      x = (x * 7 + static_cast<int32_t>(rng() % 4001) - 2000) / 8;  // a smooth-ish wave
      y = static_cast<int16_t>(x * 8);
    }
    return s;
  }();
  return v;
}

void BM_LinearConvertSampleRate(benchmark::State& state) {
  const auto& s = speech();
  const auto from = static_cast<int32_t>(state.range(0));
  const auto to = static_cast<int32_t>(state.range(1));
  for (auto _ : state) {
    void* out = nullptr;
    int32_t n = 0;
    benchmark::DoNotOptimize(LinearConvertSampleRate(s.data(), kCount, &out, &n, from, to, 2));
    Deallocate(out);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_LinearConvertSampleRate)
    ->Args({11025, 8000})
    ->Args({8000, 16000})
    ->Unit(benchmark::kMillisecond);

#if defined(KVR_BENCH_SAMPLERATE)
void BM_SrcSimpleLinear(benchmark::State& state) {
  const auto& s = speech();
  const auto from = static_cast<double>(state.range(0));
  const auto to = static_cast<double>(state.range(1));
  const double ratio = to / from;
  const auto out_frames = static_cast<long>(kCount * ratio) + 16;
  std::vector<float> in(kCount);
  std::vector<float> out(static_cast<size_t>(out_frames));
  std::vector<int16_t> result(static_cast<size_t>(out_frames));
  for (auto _ : state) {
    src_short_to_float_array(s.data(), in.data(), kCount);
    SRC_DATA d{};
    d.data_in = in.data();
    d.input_frames = kCount;
    d.data_out = out.data();
    d.output_frames = out_frames;
    d.src_ratio = ratio;
    if (src_simple(&d, SRC_LINEAR, 1) != 0) {
      state.SkipWithError("src_simple failed");
      break;
    }
    src_float_to_short_array(out.data(), result.data(), static_cast<int>(d.output_frames_gen));
    benchmark::DoNotOptimize(result.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_SrcSimpleLinear)->Args({11025, 8000})->Args({8000, 16000})->Unit(benchmark::kMillisecond);
#endif

}  // namespace
