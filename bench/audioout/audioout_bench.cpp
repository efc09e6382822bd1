// bench/audioout/audioout_bench.cpp: what a playback costs while it waits for the device, and how
// soon a close returns once the device is done. The simulated device runs in real time (each
// buffer done once it would have played), so a 10 s playback takes at least 10 s. Reported:
// wall time over the sound's length, processor time over the wall time (user + system) for the
// whole process (the device's own thread included) and for the player's thread alone, and how
// long after the last buffer was done the close returned.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "KavroCommon.h"
#include "testing/sim/sim_device.h"

namespace {

namespace sim = kvr::platform::sim;

constexpr int32_t kRate = 48000;
constexpr int32_t kSeconds = 10;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double thread_cpu_s() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Plays 10 s of 48 kHz 16-bit samples in blocks of `block` samples through the streaming calls
// (the whole sound in one KvrAudioOutPlayRawData call for 0), on a device that reports each
// buffer as it has played (period 0) or, as sound cards do, at the end of each period.
void BM_RealTimePlayback(benchmark::State& state) {
  const auto block = static_cast<int32_t>(state.range(0));
  const auto period_us = static_cast<std::uint32_t>(state.range(1));
  std::vector<int16_t> samples(static_cast<std::size_t>(kRate) * kSeconds);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 13);
  double cpu_share = 0, thread_share = 0, quit_lag_ms = 0, wall_s = 0;
  for (auto _ : state) {
    sim::install(sim::Mode::kRealTime, period_us);
    KvrAudioOut* object = KvrAudioOutCreate();
    const std::clock_t cpu0 = std::clock();
    const double thread0 = thread_cpu_s();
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
    const double thread1 = thread_cpu_s();
    const std::clock_t cpu1 = std::clock();
    quit_lag_ms = static_cast<double>(t1 - sim::last_done_ns()) / 1e6;
    wall_s = static_cast<double>(t1 - t0) / 1e9;
    cpu_share = static_cast<double>(cpu1 - cpu0) / CLOCKS_PER_SEC / wall_s;
    thread_share = (thread1 - thread0) / wall_s;
    KvrAudioOutDestroy(object);
    sim::uninstall();
    state.SetIterationTime(wall_s);
  }
  state.counters["wall_over_length"] = wall_s / kSeconds;
  state.counters["cpu_percent"] = cpu_share * 100.0;
  state.counters["player_cpu_percent"] = thread_share * 100.0;
  state.counters["quit_lag_ms"] = quit_lag_ms;
  state.counters["buffers"] = static_cast<double>(sim::written_count());
}

BENCHMARK(BM_RealTimePlayback)
    ->ArgNames({"block", "period_us"})
    ->Args({100, 0})
    ->Args({100, 10000})
    ->Args({0, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The close of a playback whose last buffer (20 ms of sound) the device is still playing: the
// time reported is from that buffer being done to the close's return.
void BM_QuitAfterLastDone(benchmark::State& state) {
  const std::vector<int16_t> samples(960, 100);  // 20 ms at 48 kHz
  sim::install(sim::Mode::kRealTime);
  KvrAudioOut* object = KvrAudioOutCreate();
  for (auto _ : state) {
    KvrAudioOutOpenStreaming(object, nullptr, kRate, 2, 1);
    KvrAudioOutPlayStreaming(object, samples.data(), static_cast<int32_t>(samples.size()));
    KvrAudioOutCloseStreaming(object);  // hands the gathered block on, then waits for it
    const std::int64_t returned = now_ns();
    state.SetIterationTime(static_cast<double>(returned - sim::last_done_ns()) / 1e9);
  }
  KvrAudioOutDestroy(object);
  sim::uninstall();
}

BENCHMARK(BM_QuitAfterLastDone)->Iterations(50)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
