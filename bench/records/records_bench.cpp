// bench/records/records_bench.cpp: 10^7 ReadInt32NBO from a memory stream beside a plain pointer
// cursor that copies four bytes and swaps them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "KavroCommon.h"

namespace {

constexpr std::int32_t kValues = 10'000'000;

std::vector<char>& data() {
  static std::vector<char> bytes = [] {
    std::vector<char> b(std::size_t{kValues} * 4);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 7 + 1);
    return b;
  }();
  return bytes;
}

void BM_ReadInt32NBO(benchmark::State& state) {
  KvrMemFileMapping map[2] = {
      {MF_READONLY, static_cast<std::int32_t>(data().size()), "values", data().data()},
      {0, 0, nullptr, nullptr}};
  for (auto _ : state) {
    MemFile* f = MemFileOpenPrivate(map, "values", "rb");
    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < kValues; ++i) {
      std::int32_t v;
      if (ReadInt32NBO(f, &v) != 0) break;
      sum += static_cast<std::uint32_t>(v);
    }
    benchmark::DoNotOptimize(sum);
    MemFileClose(f);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_ReadInt32NBO)->Unit(benchmark::kMillisecond);

// The limit: a cursor over the same bytes, bounds-checked, one 4-byte copy and a swap per value.
void BM_CursorMemcpySwap(benchmark::State& state) {
  for (auto _ : state) {
    const char* p = data().data();
    const char* end = p + data().size();
    benchmark::DoNotOptimize(p);
    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < kValues; ++i) {
      if (end - p < 4) break;
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      p += 4;
      sum += __builtin_bswap32(v);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_CursorMemcpySwap)->Unit(benchmark::kMillisecond);

// The same cursor behind a function call, as every reader in a library is: the position then
// lives in memory between calls, as a stream's does.
struct Cursor {
  const char* p;
  const char* end;
};

[[gnu::noinline]] int read_cursor(Cursor* c, std::int32_t* value) {
  if (c->end - c->p < 4) return -1;
  std::uint32_t v;
  std::memcpy(&v, c->p, 4);
  c->p += 4;
  *value = static_cast<std::int32_t>(__builtin_bswap32(v));
  return 0;
}

void BM_CursorCall(benchmark::State& state) {
  for (auto _ : state) {
    Cursor c{data().data(), data().data() + data().size()};
    std::uint32_t sum = 0;
    for (std::int32_t i = 0; i < kValues; ++i) {
      std::int32_t v;
      if (read_cursor(&c, &v) != 0) break;
      sum += static_cast<std::uint32_t>(v);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_CursorCall)->Unit(benchmark::kMillisecond);

}  // namespace
