// bench/python/python_peer_bench.cpp: the C calls that the kavro package's figures are measured
// against. The WAV file comes from KVR_BENCH_WAV (kavro_speed.py writes it).
#include "KavroCommon.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr int32_t kCount = 10000000;

// The same codes kavro_speed.py decodes: bytes i * 7 + 3 (mod 256).
const std::vector<uint8_t>& codes() {
  static const std::vector<uint8_t> v = [] {
    std::vector<uint8_t> c(kCount);
    for (int32_t i = 0; i < kCount; ++i) c[i] = static_cast<uint8_t>(i * 7 + 3);
    return c;
  }();
  return v;
}

void BM_UlawToLinearBuf(benchmark::State& state) {
  const auto& c = codes();
  for (auto _ : state) {
    int16_t* out = ulawTolinearbuf(c.data(), kCount, nullptr);
    benchmark::DoNotOptimize(out);
    Deallocate(out);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_UlawToLinearBuf)->Unit(benchmark::kMillisecond);

void BM_SpeechRead(benchmark::State& state) {
  const char* path = std::getenv("KVR_BENCH_WAV");
  if (path == nullptr) {
    state.SkipWithError("KVR_BENCH_WAV names no file");
    return;
  }
  for (auto _ : state) {
    int16_t* samples = nullptr;
    int32_t rate = 0;
    int32_t n = SpeechRead(path, 0, -1, &samples, &rate, nullptr);
    if (n < 0) {
      state.SkipWithError("SpeechRead failed");
      break;
    }
    benchmark::DoNotOptimize(samples);
    Deallocate(samples);
  }
}
BENCHMARK(BM_SpeechRead)->Unit(benchmark::kMillisecond);

}  // namespace
