// tests/memory/fit_test.cpp: the mirrored best-fit search picks exactly the block that the plain
// walk over the first 129 free-list entries picks.
#include <random>

#include "memory/free_list.h"
#include "testing/hooks.h"
#include "tests/memory/memory_test_util.h"

namespace kvr::memory::test {
namespace {

// Runs a random sequence and, before every allocation, asks both searches for every size class
// in use; they must agree on the block, not only on its length.
// Returns the most entries the mirror held, which is past kFitWalk once the list outgrew it.
uint32_t compare_on_sequence(uint32_t seed, uint32_t max_size, int steps) {
  std::mt19937 rng(seed);
  std::vector<void*> live;
  uint32_t compared = 0, most = 0;
  for (int step = 0; step < steps; ++step) {
    if (state().fit.count > most) most = state().fit.count;
    if (live.empty() || rng() % 100 < 55) {
      uint32_t n = 1 + rng() % max_size;
      for (uint32_t probe : {need_for(n), need_for(n / 2), need_for(n * 3), need_for(1)}) {
        Block* walk = best_fit_walk(state(), probe);
        Block* fast = best_fit(state(), probe);
        EXPECT_EQ(fast, walk) << "seed " << seed << " step " << step << " need " << probe;
        if (fast != walk) return most;
        ++compared;
      }
      live.push_back(Allocate(n));
    } else {
      std::size_t i = rng() % live.size();
      if (rng() % 10 == 0) {
        live[i] = Reallocate(live[i], 1 + rng() % max_size);
      } else {
        Deallocate(live[i]);
        live[i] = live.back();
        live.pop_back();
      }
    }
    if (step % 64 == 0 && !pool_sound(true)) {
      ADD_FAILURE() << "pool broken at step " << step;
      return most;
    }
  }
  EXPECT_GT(compared, 1000u);
  EXPECT_GT(state().fit.count, 0u);
  for (void* p : live) Deallocate(p);
  EXPECT_EQ(chunk_count(), 0u);
  return most;
}

// The vector scan against a plain loop, on lengths drawn from few values so that ties across
// lanes and in the tail are common.
TEST(FitScan, FindsTheFirstLeastGap) {
  std::mt19937 rng(5);
  std::vector<uint32_t> l(kFitWalk);
  for (int round = 0; round < 3000; ++round) {
    auto count = static_cast<uint32_t>(16 + rng() % (kFitWalk - 15));
    for (uint32_t& x : l) x = (1 + rng() % 12) * 16;
    uint32_t need = (1 + rng() % 13) * 16;
    uint32_t want = 0, best = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count; ++i) {
      if (l[i] - need < best) {
        best = l[i] - need;
        want = i;
      }
    }
    ASSERT_EQ(closest_wide(l.data(), count, need), want) << "round " << round;
  }
}

TEST_F(MemoryTest, MirroredFitMatchesTheWalkOnSmallBlocks) {
  // Long free lists: the 129-entry limit matters.
  EXPECT_GT(compare_on_sequence(1, 256, 20000), kFitWalk);
}

TEST_F(MemoryTest, MirroredFitMatchesTheWalkOnMixedBlocks) {
  compare_on_sequence(2, 4096, 12000);
  compare_on_sequence(3, 60000, 4000);  // many chunks come and go
}

TEST_F(MemoryTest, MirroredFitMatchesTheWalkWithASmallBlockSize) {
  ASSERT_EQ(KvrMemSetBlockSize(32768), 32768);
  compare_on_sequence(4, 2048, 12000);
}

// The free list grows past the length at which its mirror is made and shrinks below the one at
// which it is dropped, again and again; both searches agree all along, and the pool stays sound.
TEST_F(MemoryTest, MirrorComesAndGoesWithTheListLength) {
  std::mt19937 rng(9);
  bool was_active = false, was_inactive = false;
  for (int round = 0; round < 12; ++round) {
    std::vector<void*> blocks;
    const int n = 20 + static_cast<int>(rng() % 100);  // 10 to 60 holes
    for (int i = 0; i < n; ++i) blocks.push_back(Allocate(16 + rng() % 200));
    for (int i = 0; i < n; i += 2) Deallocate(blocks[i]);  // holes between blocks in use
    for (int i = 1; i < n; i += 2) {
      for (uint32_t probe : {need_for(8), need_for(100), need_for(150), need_for(400)}) {
        ASSERT_EQ(best_fit(state(), probe), best_fit_walk(state(), probe))
            << "round " << round << " need " << probe;
      }
      (state().fit.active ? was_active : was_inactive) = true;
      Deallocate(blocks[i]);  // the holes merge away, the list shrinks
      ASSERT_TRUE(pool_sound(true)) << "round " << round << " block " << i;
    }
    EXPECT_EQ(chunk_count(), 0u);
  }
  EXPECT_TRUE(was_active);
  EXPECT_TRUE(was_inactive);
}

}  // namespace
}  // namespace kvr::memory::test
