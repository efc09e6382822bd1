// bench/generator/generator_bench.cpp: generating a file map of one 20 MB file, in process and as
// the kvr embed command, beside xxd -i on the same file (whole processes, through the shell).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "KavroCommon.h"

namespace {

constexpr std::size_t kInputSize = 20u << 20;

struct Files {
  std::filesystem::path folder;
  std::string input;   // folder/big.bin
  std::string output;  // folder/out.c
};

// The folder and the input are made on the first call and shared by every later one. main also
// calls this to find the folder to remove, so a run that selects no benchmark still creates it
// first.
const Files& files() {
  static const Files f = [] {
    Files f;
    f.folder = std::filesystem::temp_directory_path() / "kvr_generator_bench";
    std::filesystem::create_directories(f.folder);
    f.input = (f.folder / "big.bin").string();
    f.output = (f.folder / "out.c").string();
    std::vector<char> bytes(kInputSize);
    std::uint32_t x = 12345;
    for (auto& c : bytes) {  // every byte value, in no simple order
      // Unsigned arithmetic wraps modulo 2^32, and the top byte is the one kept: the low bits of
      // such a generator repeat quickly, the lowest byte every 256 steps.
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(f.input, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return f;
  }();
  return f;
}

// Keeps the shell from splitting or expanding a path. The string must hold no single quote of its
// own, since that would end the quoting.
std::string quoted(const std::string& s) {
  return "'" + s + "'";
}

void BM_WriteArbitraryMemFile(benchmark::State& state) {
  const Files& f = files();
  // A copy of its own, because dirs needs a writable char pointer and the shared Files object is
  // const.
  std::string folder = f.folder.string();
  for (auto _ : state) {
    char name[] = "big.bin";
    char* names[] = {name};
    char* dirs[] = {folder.data()};
    if (WriteArbitraryMemFile(f.output.c_str(), 1, names, dirs, nullptr, 0) != 0) {
      state.SkipWithError("generator failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInputSize));
}
BENCHMARK(BM_WriteArbitraryMemFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Each iteration times a shell as well as the command it starts. A non-zero status covers both a
// command that failed and a shell that could not run, and either ends the benchmark.
void run_command(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInputSize));
}

#ifdef KVR_TOOL_PATH
void BM_KvrEmbedProcess(benchmark::State& state) {
  const Files& f = files();
  run_command(state, quoted(KVR_TOOL_PATH) + " embed -o " + quoted(f.output) + " -C " +
                         quoted(f.folder.string()) + " big.bin");
}
// Wall time is needed here: the work happens in a child process, whose processor time is not
// counted as this one's.
BENCHMARK(BM_KvrEmbedProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
#endif

#ifdef KVR_XXD
void BM_XxdI(benchmark::State& state) {
  const Files& f = files();
  // xxd writes to standard output, so the shell redirects it to the same output file that the
  // other benchmarks write.
  run_command(state, quoted(KVR_XXD) + " -i " + quoted(f.input) + " > " + quoted(f.output));
}
BENCHMARK(BM_XxdI)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
#endif

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the temporary folder can be removed after the
// last benchmark.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // With an error code remove_all reports a failure here instead of throwing, and the result is
  // ignored.
  std::error_code ec;
  std::filesystem::remove_all(files().folder, ec);
  return 0;
}
