// tests/memfile/growth_figures_test.cpp: a growing memory stream on a fresh pool shows exactly
// the allocator's figures of its 512-byte steps. A program of its own, so that the pool is fresh.
#include <cstdint>
#include <string>

#include "memfile/memfile_internal.h"
#include "tests/memory/memory_test_util.h"

namespace kvr::memory::test {
namespace {

using kvr::memfile::StreamRecord;

// Each growth is a pooled Reallocate: the record and the new block stay live, and the peak holds
// the old block beside the new one, as the allocation before the release counts them.
TEST_F(MemoryTest, GrowingStreamCountsTheBlocksOfItsSteps) {
  KvrMemFileMapping map[] = {{0, 0, "f.bin", nullptr}, {0, 0, nullptr, nullptr}};
  MemFile* f = MemFileOpenPrivate(map, "f.bin", "wb");
  ASSERT_NE(f, nullptr);
  const std::uint32_t record = need_for(sizeof(StreamRecord));
  EXPECT_EQ(actual().current, record);
  struct Step {
    std::int32_t end, capacity;
  };
  const Step steps[] = {{10, 512},    {600, 1024},    {1025, 1536},  {5025, 5120},
                        {9001, 9216}, {16384, 16384}, {16385, 32768}};
  const std::string bytes(16385, 's');
  std::uint32_t previous = 0;
  for (const Step& step : steps) {
    const auto n = static_cast<std::uint32_t>(step.end - f->pos);
    ASSERT_EQ(MemFileWrite(bytes.data(), 1, n, f), n);
    ASSERT_EQ(f->capacity, step.capacity);
    const std::uint32_t block = need_for(static_cast<std::uint32_t>(step.capacity));
    EXPECT_EQ(actual().current, record + block) << step.end;
    EXPECT_EQ(actual().peak, record + previous + block) << step.end;
    EXPECT_EQ(system_bytes().current, static_cast<std::uint32_t>(kDefaultBlockSize - 8));
    previous = block;
  }
  MemFileClose(f);
  EXPECT_EQ(actual().current, previous) << "the buffer is the entry's now";
  Deallocate(map[0].data);
  EXPECT_EQ(actual().current, 0u);
  EXPECT_EQ(system_bytes().current, 0u);
}

}  // namespace
}  // namespace kvr::memory::test
