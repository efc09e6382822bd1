// bench/speechfile/speech_read_bench.cpp: SpeechRead of a 100 MB 16-bit mono WAVE file, beside
// libsndfile's sf_readf_short into a new buffer, a fresh malloc of the file's size with one fread
// and a free each time, and a plain fread into a buffer allocated beforehand. Each reports the
// page faults of a read and the system's compaction stalls meanwhile (a fault that waits for the
// kernel to make a huge page is one).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// One payload size ties the run together: 104857600 bytes, or 52428800 16-bit samples, are written
// once, read whole in every timed pass, checked for length and used for the throughput figures.
// The benchmarks share the file through big_wave(), so whichever runs first makes it.
constexpr std::uint32_t kDataBytes = 100u * 1024u * 1024u;
constexpr std::uint32_t kSamples = kDataBytes / 2;

// The file is made once per run, in the temporary folder, and removed at exit.
class BigWave {
 public:
  BigWave() {
    path_ = (std::filesystem::temp_directory_path() /
             ("kvr_speechfile_bench_" + std::to_string(std::random_device{}()) + ".wav"))
                .string();
    // Fixed fields of a 44-byte PCM header: format 1, one channel, 2 bytes per frame, 16 bits. The
    // zero runs at offsets 4, 24, 28 and 40 are filled in below.
    unsigned char header[44] = {'R', 'I', 'F', 'F', 0,   0,   0,   0, 'W', 'A', 'V',
                                'E', 'f', 'm', 't', ' ', 16,  0,   0, 0,   1,   0,
                                1,   0,   0,   0,   0,   0,   0,   0, 0,   0,   2,
                                0,   16,  0,   'd', 'a', 't', 'a', 0, 0,   0,   0};
    // The RIFF size leaves out its own 8-byte chunk head: 44 + 104857600 - 8 = 104857636.
    kvr::speechfile::store_le32(header + 4, kDataBytes + 36);
    kvr::speechfile::store_le32(header + 24, 16000);
    // Byte rate: 16000 frames a second times 2 bytes per frame.
    kvr::speechfile::store_le32(header + 28, 32000);
    kvr::speechfile::store_le32(header + 40, kDataBytes);
    FILE* f = std::fopen(path_.c_str(), "wb");
    // ok_ stays false here, so path() returns null and the benchmarks skip with an error.
    if (f == nullptr) return;
    std::fwrite(header, 1, sizeof header, f);
    std::vector<std::int16_t> block(1u << 16);
    std::uint32_t x = 12345;
    // The sample count must stay a multiple of the block: 52428800 / 65536 is exactly 800 writes,
    // so the data matches the size in the header.
    for (std::uint32_t done = 0; done < kSamples; done += block.size()) {
      // The product wraps modulo 2^32. The upper 16 bits become the sample because the low bits of
      // such a generator repeat quickly; the fixed seed gives the same samples in each run.
      for (auto& s : block) s = static_cast<std::int16_t>((x = x * 1103515245u + 12345u) >> 16);
      std::fwrite(block.data(), 2, block.size(), f);
    }
    ok_ = std::fclose(f) == 0;
  }
  ~BigWave() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which a destructor must not do.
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

// The kernel's count of faults that stalled for compaction, machine-wide: other processes add to
// it too, so a figure above 0 only says a stall may have been this one's.
double compaction_stalls() {
  FILE* f = std::fopen("/proc/vmstat", "r");
  if (f == nullptr) return 0;
  char name[64];
  unsigned long long value = 0;
  double found = 0;
  while (std::fscanf(f, "%63s %llu", name, &value) == 2) {
    if (std::strcmp(name, "compact_stall") == 0) found = static_cast<double>(value);
  }
  std::fclose(f);
  return found;
}

double minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
}

// Faults per read and stalls over the whole run, as counters of the benchmark.
class FaultCount {
 public:
  FaultCount() : faults_(minor_faults()), stalls_(compaction_stalls()) {}
  void report(benchmark::State& state) const {
    const double reads = static_cast<double>(state.iterations());
    state.counters["faults_per_read"] = reads > 0 ? (minor_faults() - faults_) / reads : 0;
    state.counters["compact_stalls"] = compaction_stalls() - stalls_;
  }

 private:
  double faults_;
  double stalls_;
};

void BM_SpeechRead(benchmark::State& state) {
  const char* path = big_wave();
  if (path == nullptr) return state.SkipWithError("cannot make the file");
  std::uint32_t worst_peak = 0;
  FaultCount faults;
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
  faults.report(state);
}

#if KVR_HAVE_SNDFILE
void BM_SndfileReadShort(benchmark::State& state) {
  const char* path = big_wave();
  if (path == nullptr) return state.SkipWithError("cannot make the file");
  FaultCount faults;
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
  faults.report(state);
}
BENCHMARK(BM_SndfileReadShort)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

// What a reader that owns no memory of its own pays: a fresh buffer of the file's size from
// malloc (new pages, faulted in as the read fills them), one fread, and the buffer freed again.
void BM_FreshMallocFread(benchmark::State& state) {
  const char* path = big_wave();
  if (path == nullptr) return state.SkipWithError("cannot make the file");
  FaultCount faults;
  for (auto _ : state) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return state.SkipWithError("fopen failed");
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    auto* buffer = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size)));
    const std::size_t n = buffer != nullptr ? std::fread(buffer, 1, size, f) : 0;
    if (n != static_cast<std::size_t>(size)) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer);
    std::fclose(f);
    std::free(buffer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kDataBytes);
  faults.report(state);
}

// The I/O limit: the file's bytes into a buffer that exists already.
void BM_FreadPreallocated(benchmark::State& state) {
  const char* path = big_wave();
  if (path == nullptr) return state.SkipWithError("cannot make the file");
  // The vector zero-fills its 104857644 bytes, header included, before timing starts, so the loop
  // pays for no allocation or first touch.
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
BENCHMARK(BM_FreshMallocFread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreadPreallocated)->Unit(benchmark::kMillisecond)->UseRealTime();

// --pass_through runs the library's allocator in pass-through mode (blocks straight from the
// runtime heap), set before anything is allocated.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--pass_through") KvrMemSetBlockSize(0);
  }
  // The --pass_through flag is still in argv here; unrecognised arguments are not reported, so it
  // does not stop the run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
