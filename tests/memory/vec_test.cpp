// tests/memory/vec_test.cpp: row-indexed arrays in one block.
#include <cstdlib>

#include "testing/hooks.h"
#include "tests/memory/memory_test_util.h"

namespace kvr::memory::test {
namespace {

// The layout is one block: a table of 3 row pointers, then 3 rows of 4 int32_t cells, so each row
// starts 4 * 4 = 16 bytes after the one before it. The cells must also start out as zero.
TEST_F(MemoryTest, VecAllocLaysRowsAfterTheTable) {
  int32_t** v = VecAlloc(3, 4);
  ASSERT_NE(v, nullptr);
  auto* base = reinterpret_cast<char*>(v);
  EXPECT_EQ(reinterpret_cast<char*>(v[0]), base + 3 * sizeof(void*));
  EXPECT_EQ(reinterpret_cast<char*>(v[1]) - reinterpret_cast<char*>(v[0]), 16);
  EXPECT_EQ(reinterpret_cast<char*>(v[2]) - reinterpret_cast<char*>(v[1]), 16);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(v[r][c], 0);
  }
  // Table and cells count as one request: 3 pointers plus 3 * 16 = 48 bytes.
  EXPECT_EQ(actual().current, need_for(3 * sizeof(void*) + 48));
  VecFree(v);
  EXPECT_EQ(actual().current, 0u);
}

TEST_F(MemoryTest, ArrayMakersSizeTheirBlocks) {
  // In the 32-bit layout: rows x (cols + 2) x 2 and rows x (cols + 1) x 4 bytes.
  int16_t** c = CoreVecAlloc(5, 7);
  // Each of the 5 rows costs 7 two-byte cells and one table pointer. With 4-byte pointers that is
  // 14 + 4 = 18 bytes a row, the same as 9 * 2.
  EXPECT_EQ(actual().current, need_for(5 * (7 * 2 + sizeof(void*))));
  if constexpr (!kWide) EXPECT_EQ(actual().current, need_for(5 * 9 * 2));
  c[4][6] = -1;
  // The last cell must end exactly where the block does, after the table and 5 * 7 * 2 = 70 bytes
  // of cells.
  EXPECT_EQ(reinterpret_cast<char*>(&c[4][6]) + 2,
            reinterpret_cast<char*>(c) + 5 * sizeof(void*) + 70);
  VecFree(c);
  void** n = NVecAlloc(2, 3, 10);
  EXPECT_EQ(actual().current, need_for(2 * (30 + sizeof(void*))));
  EXPECT_EQ(static_cast<char*>(n[1]) - static_cast<char*>(n[0]), 30);
  VecFree(n);
}

// With cells of 0 bytes the rows have no extent, so both row pointers hold the address just past
// the table.
TEST_F(MemoryTest, ZeroSizedElementsLeaveOnlyTheTable) {
  void** v = NVecAlloc(2, 5, 0);
  ASSERT_NE(v, nullptr);
  auto* end = reinterpret_cast<char*>(v) + 2 * sizeof(void*);
  EXPECT_EQ(v[0], end);
  EXPECT_EQ(v[1], end);
  VecFree(v);
}

TEST_F(MemoryTest, OneRowPointsRightAfterItself) {
  int32_t** v = VecAlloc(1, 9);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(reinterpret_cast<char*>(v[0]), reinterpret_cast<char*>(v) + sizeof(void*));
  VecFree(v);
}

TEST_F(MemoryTest, BadCountsAndOversizedArraysGetNull) {
  EXPECT_EQ(NVecAlloc(0, 5, 8), nullptr);
  EXPECT_EQ(VecAlloc(4, -1), nullptr);
  EXPECT_EQ(CoreVecAlloc(-2, 3), nullptr);
  EXPECT_EQ(VecAlloc(0, 0), nullptr);
  // Products that pass 32 bits would have wrapped to a short block.
  EXPECT_EQ(VecAlloc(0x10000, 0x4000), nullptr);
  EXPECT_EQ(CoreVecAlloc(0x7FFFFFFF, 0x7FFFFFFF), nullptr);
  // 0x10000 * 0x10000 is 2^32, which would become 0 in 32 bits and leave room for the table alone.
  EXPECT_EQ(NVecAlloc(1, 0x10000, 0x10000), nullptr);
  EXPECT_EQ(NVecAlloc(0x40000000, 1, 0), nullptr);  // the table alone passes 32 bits
  EXPECT_EQ(actual().current, 0u);
  // A peak of zero shows that the requests were refused before memory was taken, not taken and
  // given back.
  EXPECT_EQ(actual().peak, 0u);
}

TEST_F(MemoryTest, VecCopyIsIndependentOfItsSource) {
  int32_t** src = VecAlloc(3, 5);
  for (int r = 0; r < 3; ++r) {
    // With fewer than 100 columns, r * 100 + c gives each cell its own value, so a swapped row or
    // column would show.
    for (int c = 0; c < 5; ++c) src[r][c] = r * 100 + c;
  }
  int32_t** copy = VecCopy(src, 3, 5);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, src);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 5; ++c) EXPECT_EQ(copy[r][c], r * 100 + c);
  }
  // Row 1, column 2 of the source holds 1 * 100 + 2 = 102 and must keep it when the copy changes.
  copy[1][2] = -7;
  EXPECT_EQ(src[1][2], 102);
  VecFree(copy);
  VecFree(src);
  VecFree(nullptr);
  EXPECT_EQ(actual().current, 0u);
}

TEST_F(MemoryTest, VecCopyThatCannotMakeItsArrayCopiesNothing) {
  int32_t** src = VecAlloc(2, 2);
  EXPECT_EQ(VecCopy(src, 0, 2), nullptr);
  EXPECT_EQ(VecCopy(nullptr, 2, 2), nullptr);
  EXPECT_EQ(VecCopy(src, 2, -3), nullptr);
  EXPECT_EQ(VecCopy(src, 0x10000, 0x4000), nullptr);  // would copy far past the source
  const HeapOps refusing{[](std::size_t) -> void* { return nullptr; },
                         [](std::size_t, std::size_t) -> void* { return nullptr; },
                         [](void*, std::size_t) -> void* { return nullptr; },
                         [](void* p) { std::free(p); }};
  // The source is made first, while allocation still works. Only the three allocating entries
  // refuse; free goes on working.
  set_heap_for_test(&refusing);
  EXPECT_EQ(VecCopy(src, 500, 500), nullptr);  // needs a new chunk, which is refused
  // The heap setting outlives this test's local table, so it must be put back before the table
  // goes out of scope.
  set_heap_for_test(nullptr);
  VecFree(src);
  EXPECT_EQ(actual().current, 0u);
}

}  // namespace
}  // namespace kvr::memory::test
