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
// 16-bit samples to floats, src_simple with SRC_LINEAR, floats back to 16-bit samples. With
// fresh buffers each call the peer pays the same page faults as a new output buffer does; with
// buffers kept across calls it pays none, which is its best case.
void src_linear(benchmark::State& state, bool fresh_buffers) {
  const auto& s = speech();
  const double ratio = static_cast<double>(state.range(1)) / static_cast<double>(state.range(0));
  const auto out_frames = static_cast<long>(kCount * ratio) + 16;
  std::vector<float> kept_in(fresh_buffers ? 0 : kCount);
  std::vector<float> kept_out(fresh_buffers ? 0 : static_cast<size_t>(out_frames));
  std::vector<int16_t> kept_result(fresh_buffers ? 0 : static_cast<size_t>(out_frames));
  for (auto _ : state) {
    float* in = fresh_buffers ? new float[kCount] : kept_in.data();
    float* out = fresh_buffers ? new float[out_frames] : kept_out.data();
    int16_t* result = fresh_buffers ? new int16_t[out_frames] : kept_result.data();
    src_short_to_float_array(s.data(), in, kCount);
    SRC_DATA d{};
    d.data_in = in;
    d.input_frames = kCount;
    d.data_out = out;
    d.output_frames = out_frames;
    d.src_ratio = ratio;
    int rc = src_simple(&d, SRC_LINEAR, 1);
    if (rc == 0) src_float_to_short_array(out, result, static_cast<int>(d.output_frames_gen));
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
    if (fresh_buffers) {
      delete[] in;
      delete[] out;
      delete[] result;
    }
    if (rc != 0) {
      state.SkipWithError("src_simple failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
void BM_SrcSimpleLinear(benchmark::State& state) {
  src_linear(state, true);
}
void BM_SrcSimpleLinearKeptBuffers(benchmark::State& state) {
  src_linear(state, false);
}
BENCHMARK(BM_SrcSimpleLinear)
    ->Args({11025, 8000})
    ->Args({8000, 16000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SrcSimpleLinearKeptBuffers)
    ->Args({11025, 8000})
    ->Args({8000, 16000})
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
