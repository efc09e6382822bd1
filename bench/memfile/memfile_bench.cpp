// bench/memfile/memfile_bench.cpp: memory streams beside glibc's fmemopen and a plain cursor
// (the limit): 10^7 single-character reads, 10^7 four-byte reads, and writing 1 MB in 4-byte and
// 16 MB in 4 KiB pieces to a growing stream beside a stream that needs no growth.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KavroCommon.h"
#include "memfile/memfile_internal.h"

namespace {

constexpr std::int64_t kReads = 10'000'000;
// 2^20 bytes in 4-byte items make 262144 writes per iteration.
constexpr std::size_t kWriteTotal = 1 << 20;
constexpr std::size_t kWriteItem = 4;

// Holds 40,000,000 bytes, enough for kReads four-byte reads; the single-character benchmarks use
// only the first kReads of them. It is filled once, on the first call, and then shared.
const std::vector<char>& read_bytes() {
  static const std::vector<char> bytes = [] {
    std::vector<char> b(kReads * 4);
    // 131 is odd, so any 256 bytes in a row take every value once, 0xFF included; a reader that
    // returned characters as signed would take that one for the end.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 131 + 7);
    return b;
  }();
  return bytes;
}

// The limit: a pointer, an end and a bounds check per character.
struct Cursor {
  const char* p;
  const char* end;
};
inline int cursor_getc(Cursor& c) {
  // The cast keeps byte 0xFF at 255, apart from the -1 that marks the end. The pointer moves only
  // when a byte is returned, so further calls at the end keep giving -1.
  return c.p < c.end ? static_cast<unsigned char>(*c.p++) : -1;
}
inline bool cursor_read(Cursor& c, void* out, std::size_t n) {
  // Compares against the bytes left, so p never passes end. A short remainder copies nothing and
  // leaves the cursor where it was.
  if (static_cast<std::size_t>(c.end - c.p) < n) return false;
  std::memcpy(out, c.p, n);
  c.p += n;
  return true;
}

void BM_Getc_Cursor(benchmark::State& state) {
  const auto& bytes = read_bytes();
  for (auto _ : state) {
    Cursor c{bytes.data(), bytes.data() + kReads};
    for (int ch; (ch = cursor_getc(c)) >= 0;) benchmark::DoNotOptimize(ch);
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}

void BM_Getc_MemFile(benchmark::State& state) {
  const auto& bytes = read_bytes();
  // The entry describes the shared bytes directly, with no copy. Its data field is not const,
  // hence the cast, and the stream is opened for reading only. The open call takes no count, so
  // the entry with a null name closes the table.
  KvrMemFileMapping map[] = {{KVR_MF_STATIC, static_cast<std::int32_t>(kReads), "bench.bin",
                              const_cast<char*>(bytes.data())},
                             {0, 0, nullptr, nullptr}};
  MemFile* f = MemFileOpenPrivate(map, "bench.bin", "rb");
  for (auto _ : state) {
    // The stream is opened once outside the timed loop, so each iteration must go back to the
    // start or it would find nothing left to read.
    MemFileRewind(f);
    for (std::int32_t ch; (ch = MemFileGetc(f)) >= 0;) benchmark::DoNotOptimize(ch);
  }
  MemFileClose(f);
  state.SetItemsProcessed(state.iterations() * kReads);
}

void BM_Getc_Fmemopen(benchmark::State& state) {
  auto& bytes = const_cast<std::vector<char>&>(read_bytes());
  std::FILE* f = fmemopen(bytes.data(), kReads, "rb");
  for (auto _ : state) {
    std::rewind(f);
    // ch is an int so that EOF stays distinct from the byte 0xFF.
    for (int ch; (ch = std::getc(f)) != EOF;) benchmark::DoNotOptimize(ch);
  }
  std::fclose(f);
  state.SetItemsProcessed(state.iterations() * kReads);
}

void BM_Read4_Cursor(benchmark::State& state) {
  const auto& bytes = read_bytes();
  for (auto _ : state) {
    Cursor c{bytes.data(), bytes.data() + bytes.size()};
    // Each word is byte-swapped after loading, as a reader of big-endian data does on a
    // little-endian machine: the first bytes 07 8A 0D 90 load as 0x900D8A07 and become 0x078A0D90.
    std::uint32_t v;
    while (cursor_read(c, &v, 4)) benchmark::DoNotOptimize(v = __builtin_bswap32(v));
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}

// One body for two benchmarks: true reads through read_items from the internal header, false
// through the MemFileRead call, so the difference between their times is the cost of going through
// that call. The choice is made at compile time and adds no test to the loop.
template <bool kInline>
void BM_Read4_MemFile(benchmark::State& state) {
  const auto& bytes = read_bytes();
  KvrMemFileMapping map[] = {{KVR_MF_STATIC, static_cast<std::int32_t>(bytes.size()), "b4.bin",
                              const_cast<char*>(bytes.data())},
                             {0, 0, nullptr, nullptr}};
  MemFile* f = MemFileOpenPrivate(map, "b4.bin", "rb");
  for (auto _ : state) {
    MemFileRewind(f);
    std::uint32_t v;
    if constexpr (kInline) {
      // Ends at the first read that does not deliver a whole item, which comes after kReads items.
      while (kvr::memfile::read_items(&v, 4, 1, f) == 1) {
        benchmark::DoNotOptimize(v = __builtin_bswap32(v));
      }
    } else {
      while (MemFileRead(&v, 4, 1, f) == 1) benchmark::DoNotOptimize(v = __builtin_bswap32(v));
    }
  }
  MemFileClose(f);
  state.SetItemsProcessed(state.iterations() * kReads);
}

void BM_Read4_Fmemopen(benchmark::State& state) {
  auto& bytes = const_cast<std::vector<char>&>(read_bytes());
  std::FILE* f = fmemopen(bytes.data(), bytes.size(), "rb");
  for (auto _ : state) {
    std::rewind(f);
    std::uint32_t v;
    while (std::fread(&v, 4, 1, f) == 1) benchmark::DoNotOptimize(v = __builtin_bswap32(v));
  }
  std::fclose(f);
  state.SetItemsProcessed(state.iterations() * kReads);
}

const char kItem[kWriteItem] = {'a', 'b', 'c', 'd'};

void BM_Write4_Cursor(benchmark::State& state) {
  std::vector<char> out(kWriteTotal);  // preallocated: the limit
  for (auto _ : state) {
    char* p = out.data();
    for (std::size_t i = 0; i < kWriteTotal / kWriteItem; ++i) {
      std::memcpy(p, kItem, kWriteItem);
      p += kWriteItem;
      // Makes the compiler treat memory as observed after every item, so the stores cannot be
      // merged into one large copy. The other write loops do the same, to stay comparable.
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kWriteTotal);
}

// The same writes into a cursor whose buffer grows by doubling through realloc: what growing
// costs (copies and the first touch of fresh pages) beside the preallocated cursor.
void BM_Write4_ReallocCursor(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t capacity = 512;
    char* out = static_cast<char*>(std::malloc(capacity));
    std::size_t used = 0;
    for (std::size_t i = 0; i < kWriteTotal / kWriteItem; ++i) {
      // Capacity doubles 11 times, from 512 to 1048576, first when used reaches 512. The last item
      // fills the buffer exactly, so no twelfth doubling happens.
      if (used + kWriteItem > capacity) {
        capacity *= 2;
        out = static_cast<char*>(std::realloc(out, capacity));
      }
      std::memcpy(out + used, kItem, kWriteItem);
      used += kWriteItem;
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(state.iterations() * kWriteTotal);
}

// Writes total bytes in pieces of item bytes into a stream over an empty entry, opened and
// closed (and its buffer released) each run.
void write_growing(benchmark::State& state, std::size_t total, std::size_t item) {
  const std::vector<char> piece(item, 'w');
  for (auto _ : state) {
    KvrMemFileMapping map[] = {{0, 0, "out.bin", nullptr}, {0, 0, nullptr, nullptr}};
    MemFile* f = MemFileOpenPrivate(map, "out.bin", "wb");
    for (std::size_t i = 0; i < total / item; ++i) {
      MemFileWrite(piece.data(), static_cast<std::uint32_t>(item), 1, f);
      benchmark::ClobberMemory();
    }
    MemFileClose(f);
    benchmark::DoNotOptimize(map[0].data);
    Deallocate(map[0].data);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total));
}

// The no-growth floor: the same writes over an entry whose buffer already holds total bytes.
void write_in_place(benchmark::State& state, std::size_t total, std::size_t item) {
  const std::vector<char> piece(item, 'w');
  KvrMemFileMapping map[] = {{0, 0, "out.bin", nullptr}, {0, 0, nullptr, nullptr}};
  map[0].data = static_cast<char*>(AllocateBlks(1, static_cast<std::uint32_t>(total)));
  map[0].size = static_cast<std::int32_t>(total);
  for (auto _ : state) {
    MemFile* f = MemFileOpenPrivate(map, "out.bin", "wb");
    for (std::size_t i = 0; i < total / item; ++i) {
      MemFileWrite(piece.data(), static_cast<std::uint32_t>(item), 1, f);
      benchmark::ClobberMemory();
    }
    MemFileClose(f);
  }
  Deallocate(map[0].data);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total));
}

// Pooled: blocks up to the block size come from the pool's chunks, larger ones from chunks of
// their own, which grow through the system's resize. Arguments: total bytes, piece size.
void BM_Write_MemFile(benchmark::State& state) {
  if (KvrMemGetBlockSize() == 0) state.SkipWithError("the pool is off");
  write_growing(state, static_cast<std::size_t>(state.range(0)),
                static_cast<std::size_t>(state.range(1)));
}

void BM_Write_MemFileNoGrowth(benchmark::State& state) {
  write_in_place(state, static_cast<std::size_t>(state.range(0)),
                 static_cast<std::size_t>(state.range(1)));
}

// Pass-through: every block straight from the runtime heap, so the buffer grows by realloc.
void BM_Write4_MemFilePassThrough(benchmark::State& state) {
  std::uint32_t live = 0;
  KvrMemGetActualBytes(nullptr, nullptr, &live);
  const std::int32_t saved = KvrMemGetBlockSize();
  if (live != 0 || KvrMemSetBlockSize(0) != 0) {
    state.SkipWithError("blocks are live: the mode cannot be switched");
    return;
  }
  write_growing(state, kWriteTotal, kWriteItem);
  KvrMemSetBlockSize(saved);
}

void BM_Write4_Fmemopen(benchmark::State& state) {
  std::vector<char> out(kWriteTotal);
  for (auto _ : state) {
    std::FILE* f = fmemopen(out.data(), out.size(), "wb");
    for (std::size_t i = 0; i < kWriteTotal / kWriteItem; ++i) {
      std::fwrite(kItem, kWriteItem, 1, f);
      benchmark::ClobberMemory();
    }
    // Stdio may still hold written bytes in its own buffer, so the close, which flushes them into
    // out, belongs inside the timed loop.
    std::fclose(f);
  }
  state.SetBytesProcessed(state.iterations() * kWriteTotal);
}

}  // namespace

BENCHMARK(BM_Getc_Cursor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Getc_MemFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Getc_Fmemopen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read4_Cursor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read4_MemFile<false>)->Name("BM_Read4_MemFileRead")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read4_MemFile<true>)->Name("BM_Read4_MemFileInline")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read4_Fmemopen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write4_Cursor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Write4_ReallocCursor)->Unit(benchmark::kMicrosecond);
// Growing against the no-growth floor, side by side: 1 MB in 4-byte and 16 MB in 4 KiB pieces.
BENCHMARK(BM_Write_MemFile)
    ->Args({1 << 20, 4})
    ->Args({16 << 20, 4096})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Write_MemFileNoGrowth)
    ->Args({1 << 20, 4})
    ->Args({16 << 20, 4096})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Write4_MemFilePassThrough)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Write4_Fmemopen)->Unit(benchmark::kMicrosecond);
