// tests/memory/memory_test_util.h: the fixture and helpers that the memory tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "KavroCommon.h"
#include "memory/memory_internal.h"
#include "testing/hooks.h"

namespace kvr::memory::test {

// Every case starts from the state at start: pooled, block size 100000, all figures 0.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_heap_for_test(nullptr);
    ASSERT_TRUE(reset_for_test()) << "an earlier case left blocks live";
  }
  void TearDown() override {
    set_heap_for_test(nullptr);
    KvrMemSetBlockSize(kDefaultBlockSize);
  }
};

struct Figures {
  std::uint32_t peak, local, current;
};
inline Figures actual() {
  Figures f{};
  KvrMemGetActualBytes(&f.peak, &f.local, &f.current);
  return f;
}
inline Figures system_bytes() {
  Figures f{};
  KvrMemGetSystemBytes(&f.peak, &f.local, &f.current);
  return f;
}

// Length proper of the pooled block behind p.
inline std::uint32_t pooled_length(void* p) {
  return length_of(block_of(p));
}

// The free list's blocks, head first.
inline std::vector<Block*> free_list() {
  std::vector<Block*> out;
  for (Block* b = state().freeList; b != nullptr; b = links(b)->nextFree) out.push_back(b);
  return out;
}

inline std::uint32_t chunk_count() {
  std::uint32_t n = 0;
  for (Chunk* k = state().chunkList; k != nullptr; k = k->olderChunk) ++n;
  return n;
}

// Fills a caller's block with a pattern that names it, and checks it is still there.
inline void fill(void* p, std::uint32_t n, std::uint32_t tag) {
  auto* b = static_cast<unsigned char*>(p);
  for (std::uint32_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(tag * 31 + i);
}
inline bool intact(const void* p, std::uint32_t n, std::uint32_t tag) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (b[i] != static_cast<unsigned char>(tag * 31 + i)) return false;
  }
  return true;
}

// The checker's verdict on the whole pool, as an assertion.
inline ::testing::AssertionResult pool_sound(bool expect_actual) {
  CheckReport r = check_pool(expect_actual);
  if (r.ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << r.problem;
}

}  // namespace kvr::memory::test
