// tests/memory/accounting_test.cpp: the allocation interface and its statistics in both modes.

#include <cstdlib>
#include <string>

#include "platform/runtime.h"
#include "testing/hooks.h"
#include "tests/memory/memory_test_util.h"

namespace kvr::memory::test {
namespace {

TEST_F(MemoryTest, StartsPooledWithZeroFigures) {
  EXPECT_EQ(KvrMemGetBlockSize(), 100000);
  Figures a = actual(), s = system_bytes();
  EXPECT_EQ(a.peak + a.local + a.current, 0u);
  EXPECT_EQ(s.peak + s.local + s.current, 0u);
}

// One row pairs the size handed to KvrMemSetBlockSize with the size expected afterwards, both as
// its return value and from KvrMemGetBlockSize.
struct BlockSizeCase {
  const char* name;
  int32_t asked;
  int32_t in_force;
};
// GoogleTest finds this by argument-dependent lookup, so a failing case is reported by its name
// and not as raw bytes.
void PrintTo(const BlockSizeCase& c, std::ostream* os) {
  *os << c.name;
}
// Sizes are clamped to 32768 through 524288: 32767 is raised by one and 524289 lowered by one.
// Zero is exempt from the clamp and selects pass-through mode, while -5 counts as merely too small
// and gives 32768. Inside the range nothing is rounded, so 40001 stays as it is.
constexpr BlockSizeCase kBlockSizeCases[] = {
    {"one", 1, 32768},         {"negative", -5, 32768},      {"just_below", 32767, 32768},
    {"lowest", 32768, 32768},  {"odd_kept", 40001, 40001},   {"highest", 524288, 524288},
    {"above", 524289, 524288}, {"million", 1000000, 524288}, {"zero_is_pass_through", 0, 0},
};
class BlockSize : public MemoryTest, public ::testing::WithParamInterface<BlockSizeCase> {};
TEST_P(BlockSize, IsHeldInRange) {
  EXPECT_EQ(KvrMemSetBlockSize(GetParam().asked), GetParam().in_force);
  EXPECT_EQ(KvrMemGetBlockSize(), GetParam().in_force);
}
// The row's name becomes the test's suffix, so names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Memory, BlockSize, ::testing::ValuesIn(kBlockSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The setter returns the size in force, so a refusal shows as the old value. One live 10-byte
// block is enough to hold the mode in either direction: 100000 stays against 0 and 50000, and
// later 0 stays against 50000. Each release lets the next change through.
TEST_F(MemoryTest, BlockSizeIsRefusedWhileBytesAreLive) {
  void* p = Allocate(10);
  EXPECT_EQ(KvrMemSetBlockSize(0), 100000);
  EXPECT_EQ(KvrMemSetBlockSize(50000), 100000);
  Deallocate(p);
  EXPECT_EQ(KvrMemSetBlockSize(0), 0);
  p = Allocate(10);
  EXPECT_EQ(KvrMemSetBlockSize(50000), 0);
  Deallocate(p);
  EXPECT_EQ(KvrMemSetBlockSize(50000), 50000);
}

TEST_F(MemoryTest, PooledBlocksCountRoundedLengths) {
  // The 32-bit figures fit rounding the request up to 4, adding 12 and never going below 20: 9
  // becomes 12 + 12 = 24, 101 becomes 104 + 12 = 116, and 1 would give 16 but is held at 20.
  struct {
    uint32_t n, counted_ilp32;
  } const cases[] = {{0, 20}, {1, 20}, {8, 20}, {9, 24}, {100, 112}, {101, 116}};
  for (const auto& c : cases) {
    void* p = Allocate(c.n);
    ASSERT_NE(p, nullptr);
    uint32_t want = need_for(c.n);
    if constexpr (!kWide) EXPECT_EQ(want, c.counted_ilp32) << c.n;
    EXPECT_EQ(actual().current, want) << c.n;
    std::memset(p, 0xA5, want);  // the whole payload is the caller's
    Deallocate(p);
    EXPECT_EQ(actual().current, 0u);
  }
  if constexpr (kWide) {
    EXPECT_EQ(need_for(1), 32u);  // payloads keep malloc's 16-byte alignment
    EXPECT_EQ(need_for(17), 48u);
  }
}

TEST_F(MemoryTest, PassThroughCountsUsableSize) {
  ASSERT_EQ(KvrMemSetBlockSize(0), 0);
  void* zero = Allocate(0);
  ASSERT_NE(zero, nullptr);  // what the runtime heap gives for 0 bytes
  void* p = Allocate(100);
  // The heap may hand out more than was asked, so the expected figure is read from the two live
  // blocks and not computed from 0 and 100.
  uint32_t want = static_cast<uint32_t>(kvr::platform::heap_usable_size(zero) +
                                        kvr::platform::heap_usable_size(p));
  EXPECT_EQ(actual().current, want);
  // Without pooling no chunk is held beyond the blocks themselves, so the system figures must
  // equal the actual ones.
  Figures a = actual(), s = system_bytes();
  EXPECT_EQ(s.peak, a.peak);
  EXPECT_EQ(s.local, a.local);
  EXPECT_EQ(s.current, a.current);
  Deallocate(p);
  Deallocate(zero);
  EXPECT_EQ(actual().current, 0u);
  EXPECT_EQ(actual().peak, want);
}

TEST_F(MemoryTest, AllocateBlksZeroCountDiffersByMode) {
  void* pooled = AllocateBlks(0, 10);
  ASSERT_NE(pooled, nullptr);
  EXPECT_EQ(actual().current, need_for(0));  // a minimal block, nothing cleared
  Deallocate(pooled);

  // This switch is accepted only because the pooled block was released just before.
  ASSERT_EQ(KvrMemSetBlockSize(0), 0);
  auto* p = static_cast<unsigned char*>(AllocateBlks(0, 10));  // the count is taken as 1
  ASSERT_NE(p, nullptr);
  ASSERT_GE(kvr::platform::heap_usable_size(p), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0) << i;
  Deallocate(p);
}

TEST_F(MemoryTest, AllocateBlksClearsEveryByteInBothModes) {
  // Every block is released within its round, otherwise the mode change at the start of the next
  // one would be refused.
  for (int32_t mode : {kDefaultBlockSize, 0}) {
    ASSERT_EQ(KvrMemSetBlockSize(mode), mode);
    // Dirty a block first so that a reused one would show old bytes.
    void* dirty = Allocate(300);
    std::memset(dirty, 0xFF, 300);
    Deallocate(dirty);
    // 30 x 10 asks for the same 300 bytes that were just dirtied, which makes reuse of that block
    // likely.
    auto* p = static_cast<unsigned char*>(AllocateBlks(30, 10));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(p[i], 0) << "mode " << mode << " byte " << i;
    Deallocate(p);
  }
}

// The parameter is the block size itself, so 0 runs a test in pass-through mode and any other
// value in pooled mode.
class BothModes : public MemoryTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    ASSERT_EQ(KvrMemSetBlockSize(GetParam()), GetParam());
  }
  // Gives the length the statistics should hold for p in the current mode. Call it while p is
  // still live, since the size is read from the block.
  static uint32_t counted(void* p) {
    return GetParam() == 0 ? static_cast<uint32_t>(kvr::platform::heap_usable_size(p))
                           : pooled_length(p);
  }
};

TEST_P(BothModes, PeaksAndLocalReset) {
  void* a = Allocate(100);
  void* b = Allocate(200);
  uint32_t sa = counted(a), sb = counted(b);
  Deallocate(a);
  Figures f = actual();
  EXPECT_EQ(f.current, sb);
  EXPECT_EQ(f.peak, sa + sb);
  EXPECT_EQ(f.local, sa + sb);
  KvrMemResetLocalBytes();  // restarts from the current figure, not from 0
  EXPECT_EQ(actual().local, sb);
  EXPECT_EQ(actual().peak, sa + sb);
  void* c = Allocate(50);
  uint32_t sc = counted(c);
  EXPECT_EQ(actual().local, sb + sc);
  Deallocate(b);
  Deallocate(c);
  f = actual();
  EXPECT_EQ(f.current, 0u);
  // Two high points compete: a with b, then b with c. The larger is taken because the heap's
  // usable sizes are not known beforehand.
  EXPECT_EQ(f.peak, sa + sb > sb + sc ? sa + sb : sb + sc);
  KvrMemResetLocalBytes();
  EXPECT_EQ(actual().local, 0u);
  EXPECT_EQ(actual().peak, f.peak);
}

TEST_P(BothModes, StatisticsSkipNullAddresses) {
  void* p = Allocate(40);
  Figures all = actual();
  Figures sys = system_bytes();
  for (int mask = 0; mask < 8; ++mask) {
    uint32_t v[3] = {7, 7, 7};
    uint32_t* at[3];
    // Bit i of the mask decides whether figure i gets an address. Mask 5 passes the first and
    // third, so the middle variable must still hold its 7.
    for (int i = 0; i < 3; ++i) at[i] = (mask >> i & 1) ? &v[i] : nullptr;
    EXPECT_EQ(KvrMemGetActualBytes(at[0], at[1], at[2]), 0);
    EXPECT_EQ(v[0], at[0] ? all.peak : 7u);
    EXPECT_EQ(v[1], at[1] ? all.local : 7u);
    EXPECT_EQ(v[2], at[2] ? all.current : 7u);
    uint32_t w[3] = {7, 7, 7};
    for (int i = 0; i < 3; ++i) at[i] = (mask >> i & 1) ? &w[i] : nullptr;
    EXPECT_EQ(KvrMemGetSystemBytes(at[0], at[1], at[2]), 0);
    EXPECT_EQ(w[0], at[0] ? sys.peak : 7u);
    EXPECT_EQ(w[2], at[2] ? sys.current : 7u);
  }
  Deallocate(p);
}

// The block kept live makes the current figure nonzero, so a null release that altered it would
// show. FreeAndClear is tried with a null address and with the address of a null pointer.
TEST_P(BothModes, NullReleasesChangeNothing) {
  void* keep = Allocate(24);
  Figures before = actual();
  Deallocate(nullptr);
  FreeAndClear(nullptr);
  void* none = nullptr;
  FreeAndClear(&none);
  EXPECT_EQ(none, nullptr);
  Figures after = actual();
  EXPECT_EQ(after.current, before.current);
  EXPECT_EQ(after.peak, before.peak);
  char* text = static_cast<char*>(Allocate(16));
  FreeAndClear(&text);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(actual().current, before.current);
  Deallocate(keep);
}

TEST_P(BothModes, ReallocateKeepsContentsAndCounts) {
  void* p = Reallocate(nullptr, 40);  // a null block allocates
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(actual().current, counted(p));
  fill(p, 40, 9);
  void* q = Reallocate(p, 1000);
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(intact(q, 40, 9));
  EXPECT_EQ(actual().current, counted(q));
  // q is gone after this call, so the null result is no failure here and q must not be released
  // again.
  EXPECT_EQ(Reallocate(q, 0), nullptr);  // resizing to 0 releases
  EXPECT_EQ(actual().current, 0u);
}

// The runtime heap refuses everything from here on; releases still go through.
const HeapOps kRefusingHeap{
    [](std::size_t) -> void* { return nullptr; },
    [](std::size_t, std::size_t) -> void* { return nullptr; },
    [](void*, std::size_t) -> void* { return nullptr; },
    [](void* p) { std::free(p); },
};

TEST_P(BothModes, RefusedHeapLeavesEverythingAsItWas) {
  void* p = Allocate(64);
  fill(p, 64, 5);
  Figures before = actual();
  Figures sys_before = system_bytes();
  set_heap_for_test(&kRefusingHeap);
  // 200000 bytes exceed the default block size, so the pool has to turn to the refusing heap.
  EXPECT_EQ(Allocate(200000), nullptr);  // needs a chunk of its own in pooled mode
  EXPECT_EQ(AllocateBlks(1000, 400), nullptr);
  // A failed resize leaves p valid and still owned by the caller, which is why its contents are
  // checked and it is released below.
  EXPECT_EQ(Reallocate(p, 300000), nullptr);
  // Null puts the normal heap back. Only EXPECT checks stand between the two calls, since a
  // failing ASSERT would return early and leave the refusing heap installed.
  set_heap_for_test(nullptr);
  EXPECT_TRUE(intact(p, 64, 5));
  Figures after = actual(), sys_after = system_bytes();
  EXPECT_EQ(after.current, before.current);
  EXPECT_EQ(after.peak, before.peak);
  EXPECT_EQ(sys_after.current, sys_before.current);
  EXPECT_EQ(sys_after.peak, sys_before.peak);
  if (GetParam() != 0) EXPECT_TRUE(pool_sound(true));
  Deallocate(p);
  EXPECT_EQ(actual().current, 0u);
}

// Requests whose rounding or whose count x size would pass 32 bits get null, not a short block.
TEST_P(BothModes, OversizedRequestsGetNull) {
  void* keep = Allocate(64);
  fill(keep, 64, 3);
  Figures before = actual();
  EXPECT_EQ(Allocate(0xFFFFFFF0u), nullptr);
  EXPECT_EQ(Allocate(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(Reallocate(keep, 0xFFFFFFF0u), nullptr);
  EXPECT_EQ(Reallocate(nullptr, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(AllocateBlks(0x10000u, 0x10000u), nullptr);  // exactly 2^32
  // The product is 2^32 - 1, which still fits 32 bits, so it is the rounding that must be caught
  // here.
  EXPECT_EQ(AllocateBlks(0x10001u, 0xFFFFu), nullptr);
  // The product 0x120000000 would wrap to 0x20000000, a plausible size far shorter than the caller
  // asked for.
  EXPECT_EQ(AllocateBlks(3u, 0x60000000u), nullptr);
  EXPECT_TRUE(intact(keep, 64, 3));
  Figures after = actual();
  EXPECT_EQ(after.current, before.current);
  EXPECT_EQ(after.peak, before.peak);
  Deallocate(keep);
}

INSTANTIATE_TEST_SUITE_P(Memory, BothModes, ::testing::Values(kDefaultBlockSize, 0),
                         [](const auto& info) {
                           return std::string(info.param == 0 ? "PassThrough" : "Pooled");
                         });

}  // namespace
}  // namespace kvr::memory::test
