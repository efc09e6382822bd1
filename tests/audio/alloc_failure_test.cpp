// tests/audio/alloc_failure_test.cpp: what each allocating audio function does when memory is
// refused: a clear failure result, outputs cleared, the caller's samples untouched.
#include "KavroCommon.h"
#include "testing/hooks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace {

using kvr::memory::HeapOps;
using kvr::memory::set_heap_for_test;

// Only the three allocating calls refuse. The free entry stays the runtime's, and the page entries
// keep their null defaults.
const HeapOps kRefusingHeap{
    [](std::size_t) -> void* { return nullptr; },
    [](std::size_t, std::size_t) -> void* { return nullptr; },
    [](void*, std::size_t) -> void* { return nullptr; },
    [](void* p) { std::free(p); },
};

// Pass-through mode with a runtime heap that refuses every request.
class RefusedMemory : public ::testing::Test {
 protected:
  // GoogleTest runs TearDown even after a skip; saved_block_size_ is then still 0, so TearDown
  // does not touch a mode that was never switched. The heap is replaced last, once block size 0 is
  // in force.
  void SetUp() override {
    uint32_t live = 0;
    KvrMemGetActualBytes(nullptr, nullptr, &live);
    if (live != 0) GTEST_SKIP() << "blocks are live: the mode cannot be switched";
    saved_block_size_ = KvrMemGetBlockSize();
    ASSERT_EQ(KvrMemSetBlockSize(0), 0);
    set_heap_for_test(&kRefusingHeap);
  }
  void TearDown() override {
    set_heap_for_test(nullptr);
    if (saved_block_size_ != 0) KvrMemSetBlockSize(saved_block_size_);
  }
  int32_t saved_block_size_ = 0;
};

// Level 60 would turn 1000 into 1200 and -1000 into -1200, so unchanged samples show that the
// refusal came before any were written back.
TEST_F(RefusedMemory, ChangeVolumeLeavesSamplesAndSaysNoMemory) {
  int16_t s[2] = {1000, -1000};
  EXPECT_EQ(LinearInPlaceChangeVolume(s, 2, 2, 1, 60), -4);
  EXPECT_EQ(s[0], 1000);
  EXPECT_EQ(s[1], -1000);
}

TEST_F(RefusedMemory, WaveAllocReturnsNull) {
  EXPECT_EQ(KVTWaveAlloc(nullptr, 10, 8000), nullptr);
  EXPECT_EQ(KVTWaveAlloc2(nullptr, 10, 8000, 1, 7, 1), nullptr);
}

// The odd start value -7 shows that a failed call does not write the size.
TEST_F(RefusedMemory, UlawBufferReturnsNullAndLeavesSize) {
  uint8_t codes[3] = {0xFF, 0x80, 0x00};
  int32_t size = -7;
  EXPECT_EQ(ulawTolinearbuf(codes, 3, &size), nullptr);
  EXPECT_EQ(size, -7);
}

// Both outputs start with values other than null and 0, so the test can tell clearing from leaving
// alone.
TEST_F(RefusedMemory, ResampleClearsOutputs) {
  int16_t s[4] = {0, 100, 200, 300};
  void* out = s;
  int32_t n = 9;
  EXPECT_EQ(LinearConvertSampleRate(s, 4, &out, &n, 8000, 16000, 2), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(n, 0);
}

}  // namespace
