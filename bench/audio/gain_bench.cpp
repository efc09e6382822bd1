// bench/audio/gain_bench.cpp: KVTGain at level 60 beside the integer gain loop compiled for AVX2.
#include "KavroCommon.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr int32_t kCount = 10000000;

std::vector<int16_t> make_samples() {
  std::vector<int16_t> s(kCount);
  std::mt19937 rng(3);
  // The remainder is 0 to 20000, so samples span -10000 to 10000; the cast to a signed type comes
  // first because the generator's result is unsigned and the subtraction would wrap.
  for (auto& x : s) x = static_cast<int16_t>(static_cast<int32_t>(rng() % 20001) - 10000);
  return s;
}

[[gnu::target("avx2"), gnu::noinline]] void avx2_gain(int16_t* s, int32_t n, int32_t level) {
  for (int32_t i = 0; i < n; ++i) {
    // Division truncates toward zero: at level 60, 10000 gives 600000 / 50 = 12000, while 4 stays
    // 4. Samples change in place, so repeated calls raise them until the clamp.
    int32_t y = s[i] * level / 50;
    s[i] = static_cast<int16_t>(y > 32767 ? 32767 : (y < -32768 ? -32768 : y));
  }
}

void BM_GainAvx2Loop(benchmark::State& state) {
  // Must precede the first call of avx2_gain, whose instructions would fault on a processor
  // without AVX2.
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  std::vector<int16_t> s = make_samples();
  for (auto _ : state) {
    avx2_gain(s.data(), kCount, 60);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_GainAvx2Loop)->Unit(benchmark::kMillisecond);

void BM_KVTGain60(benchmark::State& state) {
  std::vector<int16_t> s = make_samples();
  KvtWave* w = KVTWaveAlloc(s.data(), kCount, 16000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(KVTGain(w, 60));
    benchmark::ClobberMemory();
  }
  // The vector s owns the samples and releases them itself, so the pointer is cleared before
  // KVTWaveFree sees the wave.
  w->samples = nullptr;
  KVTWaveFree(w);
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_KVTGain60)->Unit(benchmark::kMillisecond);

}  // namespace
