// tests/memory/large_test.cpp: chunks of 2 MiB and more come from mapped pages advised for huge
// pages, a block alone in its chunk is grown through the system's resize, and the figures move as
// for any chunk; more than 4 GiB live keeps its totals and holds the mode switch off.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/pages.h"
#include "testing/hooks.h"
#include "tests/common/emulator.h"
#include "tests/memory/memory_test_util.h"

namespace kvr::memory::test {
namespace {

constexpr uint32_t kMiB = 1u << 20;

// The request whose chunk is exactly bytes long (the block takes the whole chunk).
constexpr uint32_t request_with_chunk(std::size_t bytes) {
  return static_cast<uint32_t>(bytes - kChunkOverhead - kBlockHeader);
}
static_assert(need_for(request_with_chunk(kMapFrom)) + kChunkOverhead == kMapFrom);

std::size_t page_rounded(std::size_t n) {
  std::size_t page = platform::mapping_granule();
  return (n + page - 1) / page * page;
}

// What the pool asks of the system, recorded; the calls themselves are the system's.
struct Calls {
  std::vector<std::size_t> mallocs, reallocs, maps, remaps, unmaps;
  bool refuse_map = false, refuse_remap = false, move_on_remap = false;
  bool refuse_realloc = false, move_on_realloc = false;
};
Calls* g_calls = nullptr;

const HeapOps kRecording{
    [](std::size_t n) -> void* {
      g_calls->mallocs.push_back(n);
      return std::malloc(n);
    },
    [](std::size_t c, std::size_t n) { return std::calloc(c, n); },
    [](void* p, std::size_t n) -> void* {
      g_calls->reallocs.push_back(n);
      if (g_calls->refuse_realloc) return nullptr;
      if (!g_calls->move_on_realloc) return std::realloc(p, n);
      void* q = std::malloc(n);  // always somewhere else, holding what the heap's resize would
      void* r = q != nullptr ? std::realloc(p, n) : nullptr;
      if (r == nullptr) {
        std::free(q);
        return nullptr;
      }
      std::memcpy(q, r, n);
      std::free(r);
      return q;
    },
    [](void* p) { std::free(p); },
    [](std::size_t n) -> void* {
      g_calls->maps.push_back(n);
      return g_calls->refuse_map ? nullptr : platform::pages_map(n);
    },
    [](void* p, std::size_t old_size, std::size_t new_size) -> void* {
      g_calls->remaps.push_back(new_size);
      if (g_calls->refuse_remap) return nullptr;
      if (!g_calls->move_on_remap) return platform::pages_remap(p, old_size, new_size);
      void* q = platform::pages_map(new_size);  // always somewhere else
      if (q == nullptr) return nullptr;
      std::memcpy(q, p, old_size);
      platform::pages_unmap(p, old_size);
      return q;
    },
    [](void* p, std::size_t n) {
      g_calls->unmaps.push_back(n);
      platform::pages_unmap(p, n);
    },
};

class LargeBlocks : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    g_calls = &calls_;
    set_heap_for_test(&kRecording);
  }
  void TearDown() override {
    set_heap_for_test(nullptr);
    g_calls = nullptr;
    MemoryTest::TearDown();
  }
  Calls calls_;
};

// True when the mapping that holds p is marked for huge pages ("hg" among its VmFlags).
bool advised_for_huge_pages(const void* p, bool* known) {
  *known = false;
  std::FILE* f = std::fopen("/proc/self/smaps", "r");
  if (f == nullptr) return false;
  auto at = reinterpret_cast<std::uintptr_t>(p);
  char line[512];
  bool inside = false, found = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long lo = 0, hi = 0;
    if (std::sscanf(line, "%llx-%llx ", &lo, &hi) == 2 && std::strchr(line, '-') != nullptr &&
        std::strncmp(line, "VmFlags", 7) != 0) {
      inside = lo <= at && at < hi;
    } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
      *known = true;
      found = std::strstr(line, " hg") != nullptr;
      break;
    }
  }
  std::fclose(f);
  return found;
}

// Whether the system's defrag policy lets a fault in a range advised for huge pages compact
// memory on the spot (every policy but "defer" and "never"; unknown counts as stalling).
bool advice_may_stall() {
  std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/defrag", "r");
  if (f == nullptr) return true;
  char line[128] = {};
  bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  return !read ||
         (std::strstr(line, "[defer]") == nullptr && std::strstr(line, "[never]") == nullptr);
}

// Free 2 MiB blocks of the system now (orders 9 and 10 of /proc/buddyinfo), -1 when unknown.
long free_huge_blocks() {
  std::FILE* f = std::fopen("/proc/buddyinfo", "r");
  if (f == nullptr) return -1;
  long total = 0;
  char zone[32];
  long order[11];
  while (std::fscanf(f, " Node %*d, zone %31s %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld", zone,
                     &order[0], &order[1], &order[2], &order[3], &order[4], &order[5], &order[6],
                     &order[7], &order[8], &order[9], &order[10]) == 12) {
    total += order[9] + 2 * order[10];
  }
  std::fclose(f);
  return total;
}

struct SourceCase {
  const char* name;
  std::size_t chunk;  // bytes of the chunk that the request makes
  bool mapped;
};
const SourceCase kSourceCases[] = {
    {"one_grain_below_2_mib", kMapFrom - kGrain, false},
    {"exactly_2_mib", kMapFrom, true},
    {"three_mib_and_a_bit", 3 * kMiB + 100 * kGrain, true},
};
class ChunkSource : public LargeBlocks, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(ChunkSource, MappedFromTwoMiBWithTheFiguresOfAnyChunk) {
  const SourceCase& c = GetParam();
  const uint32_t n = request_with_chunk(c.chunk);
  const uint32_t need = need_for(n);
  ASSERT_EQ(need + kChunkOverhead, c.chunk);
  void* small = Allocate(10);  // a chunk from the heap first, so both kinds are on the list
  void* p = Allocate(n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(pooled_length(p), need);
  EXPECT_EQ(actual().current, need_for(10) + need);
  EXPECT_EQ(system_bytes().current, (kDefaultBlockSize - 8) + (need - 8));
  EXPECT_EQ(system_bytes().peak, system_bytes().current);
  if (c.mapped) {
    EXPECT_EQ(calls_.maps, std::vector<std::size_t>{page_rounded(c.chunk)});
    EXPECT_EQ(calls_.mallocs.size(), 1u);  // the small chunk's
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block_of(p)->chunk) % kMapFrom, 0u);
    // Advised for huge pages where the advice cannot stall a fault: under a policy that never
    // compacts on a fault, or while far more huge pages are free than the chunk takes; never
    // where they are scarce (between the two it depends on what other processes take meanwhile).
    bool known = false;
    bool advised = advised_for_huge_pages(p, &known);
    if (known && kvr::test::kUnderQemu) {
      // The rest of the case still runs there.
      std::printf("huge-page advice not checked: qemu-user ignores madvise\n");
    } else if (known) {
      const long free_blocks = free_huge_blocks();
      if (!advice_may_stall() || free_blocks > 1000) EXPECT_TRUE(advised);
      if (advice_may_stall() && free_blocks >= 0 && free_blocks < 4) EXPECT_FALSE(advised);
    }
  } else {
    EXPECT_TRUE(calls_.maps.empty());
    EXPECT_EQ(calls_.mallocs.back(), c.chunk);
  }
  std::memset(p, 0x5A, need);  // the whole payload is the caller's
  EXPECT_TRUE(pool_sound(true));
  Deallocate(p);
  EXPECT_EQ(calls_.unmaps.size(), c.mapped ? 1u : 0u);
  if (c.mapped) EXPECT_EQ(calls_.unmaps[0], page_rounded(c.chunk));
  EXPECT_EQ(system_bytes().current, kDefaultBlockSize - 8);
  EXPECT_EQ(chunk_count(), 1u);
  Deallocate(small);
  EXPECT_EQ(chunk_count(), 0u);
}
INSTANTIATE_TEST_SUITE_P(Memory, ChunkSource, ::testing::ValuesIn(kSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct Figures6 {
  Figures actual, system;
};
Figures6 figures() {
  return {test::actual(), system_bytes()};
}
void expect_same(const Figures6& a, const Figures6& b, const char* what) {
  EXPECT_EQ(a.actual.current, b.actual.current) << what;
  EXPECT_EQ(a.actual.peak, b.actual.peak) << what;
  EXPECT_EQ(a.actual.local, b.actual.local) << what;
  EXPECT_EQ(a.system.current, b.system.current) << what;
  EXPECT_EQ(a.system.peak, b.system.peak) << what;
  EXPECT_EQ(a.system.local, b.system.local) << what;
}

// The chunk list, newest first, as the sizes of its chunks.
std::vector<uint32_t> chunk_order() {
  std::vector<uint32_t> out;
  for (Chunk* k = state().chunkList; k != nullptr; k = k->olderChunk)
    out.push_back(k->recordedSize);
  return out;
}

// One run of a growing sequence: a block of first bytes, made between a heap chunk and a newer
// one of its own from the heap, grows to each of sizes in turn.
struct GrowthRun {
  std::vector<Figures6> after_each;
  std::vector<std::vector<uint32_t>> order_after_each;
  bool contents_kept = true;
};
GrowthRun grow_sequence(Calls& calls, uint32_t first, std::initializer_list<uint32_t> sizes) {
  GrowthRun run;
  void* older = Allocate(10);
  uint32_t n = first;
  auto* p = static_cast<unsigned char*>(Allocate(n));
  void* newer = Allocate(200000);
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return run;
  fill(p, n, 7);
  KvrMemResetLocalBytes();
  for (uint32_t grown : sizes) {
    auto* q = static_cast<unsigned char*>(Reallocate(p, grown));
    EXPECT_NE(q, nullptr) << grown;
    if (q == nullptr) break;
    run.contents_kept = run.contents_kept && intact(q, n, 7);
    fill(q, grown, 7);
    p = q;
    n = grown;
    EXPECT_EQ(pooled_length(p), need_for(grown));
    EXPECT_TRUE(pool_sound(true)) << grown;
    run.after_each.push_back(figures());
    run.order_after_each.push_back(chunk_order());
  }
  calls.unmaps.clear();
  Deallocate(p);
  Deallocate(newer);
  Deallocate(older);
  EXPECT_EQ(chunk_count(), 0u);
  run.after_each.push_back(figures());
  run.order_after_each.push_back(chunk_order());
  return run;
}

void expect_same_runs(const GrowthRun& resized, const GrowthRun& copied, const char* what) {
  EXPECT_TRUE(resized.contents_kept) << what;
  ASSERT_EQ(resized.after_each.size(), copied.after_each.size()) << what;
  for (std::size_t i = 0; i < copied.after_each.size(); ++i) {
    expect_same(resized.after_each[i], copied.after_each[i], what);
    EXPECT_EQ(resized.order_after_each[i], copied.order_after_each[i]) << what << " call " << i;
  }
}

// Resizing in place, moving the pages, or allocating, copying and releasing: the same figures,
// and the grown chunk stands where the fresh chunk of a copy would, at the head of the list.
TEST_F(LargeBlocks, ResizeInPlaceMovesTheFiguresAsACopyWould) {
  const auto sizes = {3 * kMiB + 1000, 5 * kMiB, 40 * kMiB};
  calls_.refuse_remap = true;  // every growth allocates, copies and releases
  GrowthRun copied = grow_sequence(calls_, 3 * kMiB, sizes);
  EXPECT_TRUE(copied.contents_kept);
  ASSERT_EQ(copied.after_each.size(), 4u);
  EXPECT_EQ(copied.order_after_each[0].front(), need_for(3 * kMiB + 1000) - 8);

#if defined(_WIN32)
  const bool kinds[] = {true};  // Windows cannot resize a mapping where it lies
#else
  const bool kinds[] = {false, true};
#endif
  for (bool move : kinds) {
    ASSERT_TRUE(reset_for_test());
    calls_ = Calls{};
    calls_.move_on_remap = move;
    GrowthRun resized = grow_sequence(calls_, 3 * kMiB, sizes);
    // 3 MiB + 1000 still fits the pages the chunk has (whole pages, or huge ones where mappings
    // are resized); the other two resize them.
    EXPECT_EQ(calls_.remaps.size(), 2u) << move;
    EXPECT_EQ(calls_.maps.size(), 1u) << move;  // only the first allocation mapped pages
    expect_same_runs(resized, copied, move ? "moved" : "in place");
  }
  // The figures themselves, from the rules: the last growth counts the old and the new chunk at
  // its peak, as the allocation before the release would.
  const Figures6& last = copied.after_each[2];
  const uint32_t l5 = need_for(5 * kMiB), l40 = need_for(40 * kMiB);
  const uint32_t others = need_for(10) + need_for(200000);
  const uint32_t other_chunks = (kDefaultBlockSize - 8) + (need_for(200000) - 8);
  EXPECT_EQ(last.actual.current, others + l40);
  EXPECT_EQ(last.actual.peak, others + l5 + l40);
  EXPECT_EQ(last.system.current, other_chunks + (l40 - 8));
  EXPECT_EQ(last.system.peak, other_chunks + (l5 - 8) + (l40 - 8));
}

// A block alone in a heap chunk (first one that fills a chunk of the block size) grows through
// the heap's resize while both chunks stay below 2 MiB; crossing 2 MiB copies into mapped pages.
TEST_F(LargeBlocks, HeapChunkResizesBelowTwoMiBAsACopyWould) {
  const uint32_t fills_chunk = kDefaultBlockSize - kBlockHeader;
  ASSERT_EQ(need_for(fills_chunk), static_cast<uint32_t>(kDefaultBlockSize));
  const auto sizes = {150000u, kMiB, 3 * kMiB, 5 * kMiB};
  calls_.refuse_realloc = calls_.refuse_remap = true;
  GrowthRun copied = grow_sequence(calls_, fills_chunk, sizes);
  ASSERT_EQ(copied.after_each.size(), 5u);
  EXPECT_TRUE(copied.contents_kept);

  for (bool move : {false, true}) {
    ASSERT_TRUE(reset_for_test());
    calls_ = Calls{};
    calls_.move_on_realloc = move;
    calls_.refuse_remap = true;  // the mapped growth is the other test's
    GrowthRun resized = grow_sequence(calls_, fills_chunk, sizes);
    // 150000 and 1 MiB resize the heap chunk; 3 MiB crosses 2 MiB and is copied.
    EXPECT_EQ(calls_.reallocs, (std::vector<std::size_t>{chunk_bytes(need_for(150000)),
                                                         chunk_bytes(need_for(kMiB))}))
        << move;
    EXPECT_EQ(calls_.maps.size(), 2u) << move;  // 3 MiB, then 5 MiB with the resize refused
    // The first three chunks came from the heap: the small one, the grown block's, the newer one.
    EXPECT_EQ(calls_.mallocs.size(), 3u) << move;
    expect_same_runs(resized, copied, move ? "moved" : "in place");
  }
  // From the rules: the growth to 1 MiB counts both chunks at its peak, and the grown chunk is
  // the newest.
  const Figures6& second = copied.after_each[1];
  const uint32_t l150 = need_for(150000), l1 = need_for(kMiB);
  const uint32_t others = need_for(10) + need_for(200000);
  const uint32_t other_chunks = (kDefaultBlockSize - 8) + (need_for(200000) - 8);
  EXPECT_EQ(second.actual.current, others + l1);
  EXPECT_EQ(second.actual.peak, others + l150 + l1);
  EXPECT_EQ(second.system.current, other_chunks + (l1 - 8));
  EXPECT_EQ(second.system.peak, other_chunks + (l150 - 8) + (l1 - 8));
  EXPECT_EQ(copied.order_after_each[1],
            (std::vector<uint32_t>{l1 - 8, need_for(200000) - 8, kDefaultBlockSize - 8}));
}

// A block that shares its chunk is never grown by resizing the chunk.
TEST_F(LargeBlocks, BlockSharingItsChunkIsCopied) {
  void* p = Allocate(10);
  void* q = Reallocate(p, 150000);
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(calls_.reallocs.empty());
  EXPECT_EQ(chunk_count(), 1u) << "the small chunk went back with its block";
  EXPECT_TRUE(pool_sound(true));
  Deallocate(q);
  EXPECT_EQ(chunk_count(), 0u);
}

TEST_F(LargeBlocks, RefusedPagesLeaveEverythingAsItWas) {
  void* p = Allocate(3 * kMiB);
  ASSERT_NE(p, nullptr);
  fill(p, 3 * kMiB, 4);
  Figures6 before = figures();
  calls_.refuse_map = calls_.refuse_remap = true;
  EXPECT_EQ(Allocate(4 * kMiB), nullptr);
  EXPECT_EQ(Reallocate(p, 8 * kMiB), nullptr);  // neither resized nor copied
  EXPECT_EQ(AllocateBlks(kMiB, 5), nullptr);
  expect_same(figures(), before, "after refusals");
  EXPECT_TRUE(intact(p, 3 * kMiB, 4));
  EXPECT_TRUE(pool_sound(true));
  calls_.refuse_map = calls_.refuse_remap = false;
  Deallocate(p);
  EXPECT_EQ(chunk_count(), 0u);
}

TEST_F(LargeBlocks, ReallocateNeverShrinksALargeBlock) {
  void* p = Allocate(3 * kMiB);
  ASSERT_NE(p, nullptr);
  const uint32_t len = pooled_length(p);
  EXPECT_EQ(Reallocate(p, 100), p);
  EXPECT_EQ(Reallocate(p, len), p);
  EXPECT_EQ(pooled_length(p), len);
  EXPECT_TRUE(calls_.remaps.empty());
  Deallocate(p);
}

// 4 GiB live: the totals keep counting (the queries show their low 32 bits, here 0), the mode
// switch stays refused, and every block goes back. The pages are mapped but never touched.
TEST_F(MemoryTest, FourGiBLiveKeepsCountingAndHoldsTheSwitch) {
  if constexpr (!kWide) GTEST_SKIP() << "a 32-bit process cannot hold 4 GiB";
  const uint32_t n = 0x80000000u - kBlockHeader;  // a block of exactly 2 GiB
  ASSERT_EQ(need_for(n), 0x80000000u);
  void* a = Allocate(n);
  void* b = a != nullptr ? Allocate(n) : nullptr;
  if (b == nullptr) {
    Deallocate(a);
    GTEST_SKIP() << "the system would not map 4 GiB";
  }
  EXPECT_EQ(state().actualBytes.load(), 0x100000000ull);
  EXPECT_EQ(actual().current, 0u);  // the low 32 bits of 2^32
  EXPECT_EQ(state().actualPeak.load(), 0x100000000ull);
  EXPECT_EQ(state().systemBytes.load(), 0x100000000ull - 16);
  EXPECT_EQ(system_bytes().current, 0xFFFFFFF0u);
  EXPECT_EQ(KvrMemSetBlockSize(0), kDefaultBlockSize);  // bytes are live, whatever 32 bits say
  EXPECT_EQ(KvrMemGetBlockSize(), kDefaultBlockSize);

  Deallocate(b);
  EXPECT_EQ(actual().current, 0x80000000u);
  Deallocate(a);  // pooled, as it was made
  EXPECT_EQ(state().actualBytes.load(), 0u);
  EXPECT_EQ(state().systemBytes.load(), 0u);
  EXPECT_EQ(chunk_count(), 0u);
  EXPECT_EQ(KvrMemSetBlockSize(0), 0);
}

}  // namespace
}  // namespace kvr::memory::test
