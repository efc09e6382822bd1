// bench/speechfile/speech_read_bench.cpp: SpeechRead of a 100 MB 16-bit mono WAVE file, beside
// libsndfile's sf_readf_short into a new buffer and a plain fread into a buffer allocated
// beforehand.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "speechfile/speechfile_internal.h"

#if KVR_HAVE_SNDFILE
#include <sndfile.h>
#endif

namespace {

constexpr std::uint32_t kDataBytes = 100u * 1024u * 1024u;
constexpr std::uint32_t kSamples = kDataBytes / 2;

// The file is made once per run, in the temporary folder, and removed at exit.
class BigWave {
 public:
  BigWave() {
    path_ = (std::filesystem::temp_directory_path() /
             ("kvr_speechfile_bench_" + std::to_string(std::random_device{}()) + ".wav"))
                .string();
    unsigned char header[44] = {'R', 'I', 'F', 'F', 0,   0,   0,   0, 'W', 'A', 'V',
                                'E', 'f', 'm', 't', ' ', 16,  0,   0, 0,   1,   0,
                                1,   0,   0,   0,   0,   0,   0,   0, 0,   0,   2,
                                0,   16,  0,   'd', 'a', 't', 'a', 0, 0,   0,   0};
    kvr::speechfile::store_le32(header + 4, kDataBytes + 36);
    kvr::speechfile::store_le32(header + 24, 16000);
    kvr::speechfile::store_le32(header + 28, 32000);
    kvr::speechfile::store_le32(header + 40, kDataBytes);
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(header, 1, sizeof header, f);
    std::vector<std::int16_t> block(1u << 16);
    std::uint32_t x = 12345;
    for (std::uint32_t done = 0; done < kSamples; done += block.size()) {
      for (auto& s : block) s = static_cast<std::int16_t>((x = x * 1103515245u + 12345u) >> 16);
      std::fwrite(block.data(), 2, block.size(), f);
    }
    ok_ = std::fclose(f) == 0;
  }
  ~BigWave() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const char* path() const { return ok_ ? path_.c_str() : nullptr; }

 private:
  std::string path_;
  bool ok_ = false;
};

const char* big_wave() {
  static BigWave wave;
  return wave.path();
}

void BM_SpeechRead(benchmark::State& state) {
  const char* path = big_wave();
  if (path == nullptr) return state.SkipWithError("cannot make the file");
  std::uint32_t worst_peak = 0;
  for (auto _ : state) {
    std::uint32_t before = 0;
    KvrMemGetActualBytes(nullptr, nullptr, &before);
    KvrMemResetLocalBytes();
    std::int16_t* samples = nullptr;
    std::int32_t rate = 0;
    const std::int32_t n = SpeechRead(path, 0, -1, &samples, &rate, nullptr);
    if (n != static_cast<std::int32_t>(kSamples)) state.SkipWithError("short read");
    benchmark::DoNotOptimize(samples);
    std::uint32_t local_peak = 0;
    KvrMemGetActualBytes(nullptr, &local_peak, nullptr);
    if (local_peak - before > worst_peak) worst_peak = local_peak - before;
    Deallocate(samples);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kDataBytes);
  state.counters["peak_over_data"] = static_cast<double>(worst_peak) / kDataBytes;
}

#if KVR_HAVE_SNDFILE
void BM_SndfileReadShort(benchmark::State& state) {
  const char* path = big_wave();
  if (path == nullptr) return state.SkipWithError("cannot make the file");
  for (auto _ : state) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (f == nullptr) return state.SkipWithError("sf_open failed");
    auto* samples = static_cast<short*>(std::malloc(static_cast<std::size_t>(info.frames) * 2));
    const sf_count_t n = sf_readf_short(f, samples, info.frames);
    if (n != kSamples) state.SkipWithError("short read");
    benchmark::DoNotOptimize(samples);
    sf_close(f);
    std::free(samples);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kDataBytes);
}
BENCHMARK(BM_SndfileReadShort)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// The I/O limit: the file's bytes into a buffer that exists already.
void BM_FreadPreallocated(benchmark::State& state) {
  const char* path = big_wave();
  if (path == nullptr) return state.SkipWithError("cannot make the file");
  std::vector<unsigned char> buffer(kDataBytes + 44);
  for (auto _ : state) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return state.SkipWithError("fopen failed");
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
    if (n != buffer.size()) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kDataBytes);
}

}  // namespace

BENCHMARK(BM_SpeechRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreadPreallocated)->Unit(benchmark::kMillisecond)->UseRealTime();

// --pass_through runs the library's allocator in pass-through mode (blocks straight from the
// runtime heap), set before anything is allocated.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--pass_through") KvrMemSetBlockSize(0);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
