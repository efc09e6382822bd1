// bench/audioout/audioout_bench.cpp: what a playback costs while it waits for the device. The
// simulated device runs in real time (each buffer done once it would have played), so a 10 s
// playback takes 10 s; reported are the processor time over the wall time (user + system, the
// whole process, the device's own thread included) and how long after the last buffer was done
// the close returned.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "KavroCommon.h"
#include "platform/sim/sim_device.h"

namespace {

namespace sim = kvr::platform::sim;

constexpr int32_t kRate = 8000;
constexpr int32_t kSeconds = 10;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Plays 10 s of 16-bit samples in blocks of `block` samples (the whole in one block for 0).
void BM_RealTimePlayback(benchmark::State& state) {
  const auto block = static_cast<int32_t>(state.range(0));
  std::vector<int16_t> samples(static_cast<std::size_t>(kRate) * kSeconds);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 13);
  double cpu_share = 0, quit_lag_ms = 0, wall_s = 0;
  for (auto _ : state) {
    sim::install(sim::Mode::kRealTime);
    KvrAudioOut* object = KvrAudioOutCreate();
    const std::clock_t cpu0 = std::clock();
    const std::int64_t t0 = now_ns();
    if (block == 0) {
      KvrAudioOutPlayRawData(object, samples.data(), static_cast<int32_t>(samples.size()), kRate);
    } else {
      KvrAudioOutOpenStreaming(object, nullptr, kRate, 2, 1);
      for (std::size_t at = 0; at < samples.size(); at += static_cast<std::size_t>(block)) {
        KvrAudioOutPlayStreaming(object, samples.data() + at, block);
      }
      KvrAudioOutCloseStreaming(object);
    }
    const std::int64_t t1 = now_ns();
    const std::clock_t cpu1 = std::clock();
    quit_lag_ms = static_cast<double>(t1 - sim::last_done_ns()) / 1e6;
    wall_s = static_cast<double>(t1 - t0) / 1e9;
    cpu_share = static_cast<double>(cpu1 - cpu0) / CLOCKS_PER_SEC / wall_s;
    KvrAudioOutDestroy(object);
    sim::uninstall();
    state.SetIterationTime(wall_s);
  }
  state.counters["cpu_percent"] = cpu_share * 100.0;
  state.counters["quit_lag_ms"] = quit_lag_ms;
  state.counters["wall_s"] = wall_s;
  state.counters["buffers"] = static_cast<double>(sim::written_count());
}

BENCHMARK(BM_RealTimePlayback)
    ->ArgName("block")
    ->Arg(400)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
