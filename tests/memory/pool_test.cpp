// tests/memory/pool_test.cpp: the pooled allocator's exact figures, split, merge, best fit and
// chunk rules, and a long random sequence checked after every step.
#include <algorithm>
#include <cstdlib>
#include <random>

#include "testing/hooks.h"
#include "tests/memory/memory_test_util.h"

namespace kvr::memory::test {
namespace {

constexpr uint32_t kL = 100000;  // first-block length of a default chunk (a multiple of 16)
constexpr uint32_t kRestMin = kBlockHeader + kMinPayload;  // a split needs this much to spare

// A request whose block length is exactly len.
constexpr uint32_t request_for(uint32_t len) {
  return len - kBlockHeader;
}
constexpr bool exact(uint32_t len) {
  return need_for(request_for(len)) == len;
}
static_assert(exact(64) && exact(96) && exact(208) && exact(224) && exact(400) &&
              exact(96 + kBlockHeader + 96));

// Records the sizes the pool asks of the runtime heap.
std::vector<std::size_t>* g_asked = nullptr;
const HeapOps kRecordingHeap{
    [](std::size_t n) -> void* {
      g_asked->push_back(n);
      return std::malloc(n);
    },
    [](std::size_t c, std::size_t n) { return std::calloc(c, n); },
    [](void* p, std::size_t n) { return std::realloc(p, n); },
    [](void* p) { std::free(p); },
};

TEST_F(MemoryTest, FirstAllocationTakesOneChunk) {
  std::vector<std::size_t> asked;
  g_asked = &asked;
  set_heap_for_test(&kRecordingHeap);
  void* p = Allocate(10);
  set_heap_for_test(nullptr);
  ASSERT_NE(p, nullptr);
  uint32_t need = need_for(10);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], kL + kChunkOverhead);
  EXPECT_EQ(system_bytes().current, kL - 8);
  EXPECT_EQ(system_bytes().peak, kL - 8);
  EXPECT_EQ(actual().current, need);
  std::vector<Block*> list = free_list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(length_of(list[0]), kL - need - kBlockHeader);
  if constexpr (!kWide) {
    EXPECT_EQ(asked[0], 100024u);
    EXPECT_EQ(need, 24u);
    EXPECT_EQ(length_of(list[0]), 99964u);
    EXPECT_EQ(system_bytes().current, 99992u);
  }
  EXPECT_EQ(state().lockCreated.load(), 1u);
  EXPECT_TRUE(pool_sound(true));

  Deallocate(p);  // merges with the rest, spans the chunk, and the chunk goes back
  EXPECT_EQ(chunk_count(), 0u);
  EXPECT_EQ(system_bytes().current, 0u);
  EXPECT_EQ(system_bytes().peak, kL - 8);
  EXPECT_EQ(state().freeList, nullptr);
  EXPECT_TRUE(pool_sound(true));
}

TEST_F(MemoryTest, LargeRequestGetsAChunkOfItsOwn) {
  void* small = Allocate(10);
  void* big = Allocate(200000);
  uint32_t len = need_for(200000);
  if constexpr (!kWide) EXPECT_EQ(len, 200012u);
  EXPECT_EQ(pooled_length(big), len);  // no rest is split off
  EXPECT_EQ(chunk_count(), 2u);
  EXPECT_EQ(system_bytes().current, (kL - 8) + (len - 8));
  EXPECT_EQ(free_list().size(), 1u);
  Deallocate(big);
  EXPECT_EQ(chunk_count(), 1u);
  EXPECT_EQ(system_bytes().current, kL - 8);
  Deallocate(small);
  EXPECT_EQ(chunk_count(), 0u);
}

TEST_F(MemoryTest, OddBlockSizeIsRoundedToTheGrain) {
  ASSERT_EQ(KvrMemSetBlockSize(40001), 40001);
  void* p = Allocate(10);
  uint32_t l = (40001 + kGrain - 1) / kGrain * kGrain;
  EXPECT_EQ(system_bytes().current, l - 8);
  EXPECT_TRUE(pool_sound(true));
  Deallocate(p);
  EXPECT_EQ(chunk_count(), 0u);
}

constexpr uint32_t kSep = need_for(1);  // a block that stays in use between holes

// Blocks of exactly these lengths, one after another from the chunk's free rest.
std::vector<void*> layout(std::initializer_list<uint32_t> lengths) {
  std::vector<void*> out;
  for (uint32_t len : lengths) {
    void* p = Allocate(request_for(len));
    EXPECT_EQ(pooled_length(p), len);
    if (!out.empty()) {
      EXPECT_EQ(static_cast<char*>(p),
                static_cast<char*>(out.back()) + pooled_length(out.back()) + kBlockHeader);
    }
    out.push_back(p);
  }
  return out;
}

void release_all(const std::vector<void*>& blocks, std::initializer_list<std::size_t> skip = {}) {
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (std::find(skip.begin(), skip.end(), i) == skip.end()) Deallocate(blocks[i]);
  }
  EXPECT_EQ(chunk_count(), 0u);
}

TEST_F(MemoryTest, SmallRestIsHandedOutWithTheBlock) {
  const uint32_t hole = 400;
  std::vector<void*> b = layout({kSep, hole, kSep});
  Deallocate(b[1]);
  // The largest need that leaves too little to split off: the caller gets the whole hole.
  const uint32_t whole = hole - kRestMin + kGrain;
  if constexpr (!kWide) EXPECT_EQ(whole, hole - 16);
  void* p = Allocate(request_for(whole));
  EXPECT_EQ(p, b[1]);
  EXPECT_EQ(pooled_length(p), hole);
  EXPECT_EQ(actual().current, 2 * kSep + hole);  // counted with the whole length
  Deallocate(p);

  // One grain less, and the rest is split off with exactly a smallest payload.
  void* q = Allocate(request_for(whole - kGrain));
  EXPECT_EQ(q, b[1]);
  EXPECT_EQ(pooled_length(q), whole - kGrain);
  EXPECT_EQ(length_of(free_list().front()), kMinPayload);
  if constexpr (!kWide) EXPECT_EQ(length_of(free_list().front()), 8u);
  EXPECT_TRUE(pool_sound(true));
  release_all(b);
}

TEST_F(MemoryTest, EqualFitsGoToTheOneNearerTheHead) {
  std::vector<void*> b = layout({kSep, 208, kSep, 208, kSep});
  Deallocate(b[1]);
  Deallocate(b[3]);
  EXPECT_EQ(Allocate(request_for(208)), b[3]);
  EXPECT_EQ(Allocate(request_for(208)), b[1]);
  release_all(b);
}

TEST_F(MemoryTest, SmallestFitBeatsEarlierLargerOnes) {
  std::vector<void*> b = layout({kSep, 224, kSep, 400, kSep});
  Deallocate(b[1]);
  Deallocate(b[3]);  // nearer the head, but larger
  EXPECT_EQ(Allocate(request_for(208)), b[1]);
  EXPECT_EQ(free_list().front(), block_of(b[3]));
  release_all(b, {3});
}

// A block merged into its free predecessor keeps the predecessor's place in the list.
TEST_F(MemoryTest, MergedBlockKeepsItsPredecessorsPlace) {
  const uint32_t joined = 96 + kBlockHeader + 96;
  std::vector<void*> b = layout({kSep, 96, 96, kSep, joined, kSep});
  Deallocate(b[1]);
  Deallocate(b[4]);  // now nearer the head than b[1]
  Deallocate(b[2]);  // joins b[1], which stays behind b[4]
  std::vector<Block*> list = free_list();
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(list[0], block_of(b[4]));
  EXPECT_EQ(list[1], block_of(b[1]));
  EXPECT_EQ(length_of(block_of(b[1])), joined);
  EXPECT_TRUE(pool_sound(true));
  EXPECT_EQ(Allocate(request_for(joined)), b[4]);  // the tie goes to the head side
  release_all(b, {1, 2});
}

// `small` free blocks too small for the request, in front of one that fits.
std::vector<void*> walk_case(uint32_t small) {
  std::vector<void*> b = layout({kSep, 400, kSep});
  for (uint32_t i = 0; i < small; ++i) {
    std::vector<void*> pair = layout({64, kSep});
    b.insert(b.end(), pair.begin(), pair.end());
  }
  Deallocate(b[1]);
  for (std::size_t i = 3; i < b.size(); i += 2) Deallocate(b[i]);
  return b;
}

void release_walk_case(const std::vector<void*>& b) {
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 1 || (i >= 3 && i % 2 == 1)) continue;
    Deallocate(b[i]);
  }
  EXPECT_EQ(chunk_count(), 0u);
}

TEST_F(MemoryTest, FitWithinTheFirst129IsFound) {
  std::vector<void*> b = walk_case(kFitWalk - 1);
  uint32_t chunks = chunk_count();
  void* p = Allocate(request_for(400));
  EXPECT_EQ(p, b[1]);
  EXPECT_EQ(chunk_count(), chunks);
  Deallocate(p);
  release_walk_case(b);
}

TEST_F(MemoryTest, FitBeyondThe129thIsNotFound) {
  std::vector<void*> b = walk_case(kFitWalk);
  uint32_t chunks = chunk_count();
  uint32_t sys = system_bytes().current;
  void* p = Allocate(request_for(400));
  EXPECT_NE(p, b[1]);
  EXPECT_EQ(chunk_count(), chunks + 1);
  EXPECT_EQ(system_bytes().current, sys + kL - 8);
  EXPECT_TRUE(pool_sound(true));
  Deallocate(p);
  release_walk_case(b);
}

TEST_F(MemoryTest, ReallocateGrowsInPlaceUpToTheWholePayload) {
  auto* p = static_cast<unsigned char*>(Allocate(8));
  const uint32_t len = need_for(8);
  if constexpr (!kWide) EXPECT_EQ(len, 20u);
  fill(p, len, 4);
  for (uint32_t n = 1; n <= len; ++n) ASSERT_EQ(Reallocate(p, n), p) << n;
  void* keep = Allocate(16);  // so that the grown block cannot take p's own place
  void* q = Reallocate(p, len + 1);
  EXPECT_NE(q, p);
  EXPECT_TRUE(intact(q, len, 4));
  EXPECT_EQ(actual().current, pooled_length(q) + pooled_length(keep));
  Deallocate(q);
  Deallocate(keep);
  EXPECT_EQ(chunk_count(), 0u);
}

TEST_F(MemoryTest, ReleasingInAnyOrderGivesEveryChunkBack) {
  std::mt19937 rng(7);
  std::vector<void*> blocks;
  for (int i = 0; i < 600; ++i) blocks.push_back(Allocate(1u + rng() % 3000));
  blocks.push_back(Allocate(150000));
  EXPECT_GT(chunk_count(), 2u);
  std::shuffle(blocks.begin(), blocks.end(), rng);
  for (void* b : blocks) Deallocate(b);
  EXPECT_EQ(chunk_count(), 0u);
  EXPECT_EQ(system_bytes().current, 0u);
  EXPECT_EQ(actual().current, 0u);
  EXPECT_EQ(state().freeList, nullptr);
}

// Thousands of allocate, release and resize steps with a fixed seed; after each one the pool
// must be sound and every live block must still hold what its owner wrote.
TEST_F(MemoryTest, RandomSequenceKeepsThePoolSound) {
  struct Live {
    void* p;
    uint32_t n;
    uint32_t tag;
  };
  std::mt19937 rng(20240611);
  std::vector<Live> live;
  uint32_t tag = 0;
  auto size = [&] {
    uint32_t r = rng() % 100;
    if (r < 2) return 100000u + rng() % 150000;  // a chunk of its own
    if (r < 60) return rng() % 64;
    return rng() % 4000;
  };
  for (int step = 0; step < 6000; ++step) {
    uint32_t op = rng() % 100;
    if (live.empty() || (op < 50 && live.size() < 400)) {
      uint32_t n = size();
      void* p = (op % 2) ? AllocateBlks(1, n) : Allocate(n);
      ASSERT_NE(p, nullptr);
      fill(p, n, ++tag);
      live.push_back({p, n, tag});
    } else if (op < 85) {
      std::size_t i = rng() % live.size();
      ASSERT_TRUE(intact(live[i].p, live[i].n, live[i].tag)) << "step " << step;
      Deallocate(live[i].p);
      live[i] = live.back();
      live.pop_back();
    } else {
      Live& b = live[rng() % live.size()];
      uint32_t n = size();
      void* q = Reallocate(b.p, n);
      if (n == 0) {
        ASSERT_EQ(q, nullptr);
        b = live.back();
        live.pop_back();
      } else {
        ASSERT_NE(q, nullptr);
        ASSERT_TRUE(intact(q, std::min(n, b.n), b.tag)) << "step " << step;
        fill(q, n, b.tag);
        b.p = q;
        b.n = n;
      }
    }
    CheckReport r = check_pool(true);
    ASSERT_TRUE(r.ok) << "step " << step << ": " << r.problem;
  }
  for (const Live& b : live) Deallocate(b.p);
  EXPECT_EQ(chunk_count(), 0u);
  EXPECT_EQ(actual().current, 0u);
}

}  // namespace
}  // namespace kvr::memory::test
