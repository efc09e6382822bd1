// tests/audioout/alloc_failure_test.cpp: the audio-out object and the default write when memory
// is refused: a failed create changes nothing, a block's buffer is tried 21 times and then skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "audioout/audioout_internal.h"
#include "testing/sim/sim_device.h"
#include "testing/hooks.h"
#include "tests/audioout/recording_drivers.h"

namespace kvr::test {
namespace {

namespace sim = kvr::platform::sim;
using kvr::memory::HeapOps;
using kvr::memory::set_heap_for_test;

// A runtime heap that refuses the next `refuse_mallocs` malloc calls, and every calloc while
// `refuse_calloc` is set; it counts the malloc calls.
std::atomic<int> g_mallocs{0};
std::atomic<int> g_refuse_mallocs{0};
std::atomic<bool> g_refuse_calloc{false};

const HeapOps kRefusingHeap{
    [](std::size_t n) -> void* {
      g_mallocs.fetch_add(1);
      if (g_refuse_mallocs.load() > 0) {
        g_refuse_mallocs.fetch_sub(1);
        return nullptr;
      }
      return std::malloc(n);
    },
    [](std::size_t count, std::size_t size) -> void* {
      return g_refuse_calloc.load() ? nullptr : std::calloc(count, size);
    },
    [](void* p, std::size_t n) -> void* { return std::realloc(p, n); },
    [](void* p) { std::free(p); },
};

// Pass-through mode, so that every request reaches the heap above; the thread's common record
// is made and held before any refusal.
class AudioOutRefused : public ::testing::Test {
 protected:
  void SetUp() override {
    if (live_bytes() != 0) GTEST_SKIP() << "blocks are live: the memory mode cannot be switched";
    saved_block_size_ = KvrMemGetBlockSize();
    ASSERT_EQ(KvrMemSetBlockSize(0), 0);
    g_mallocs = 0;
    g_refuse_mallocs = 0;
    g_refuse_calloc = false;
    sim::install(sim::Mode::kManual);
    common_ = GetGlobalCommonPtr();
    ASSERT_NE(common_, nullptr);
    IncrementCommonTlsCount();
    set_heap_for_test(&kRefusingHeap);
  }
  void TearDown() override {
    set_heap_for_test(nullptr);
    if (common_ != nullptr) DeleteCommonTlsValue();
    EXPECT_EQ(sim::violations(), 0);
    EXPECT_EQ(sim::open_devices(), 0);
    sim::uninstall();
    if (saved_block_size_ != 0) KvrMemSetBlockSize(saved_block_size_);
  }
  GlobalCommon* common_ = nullptr;
  int32_t saved_block_size_ = 0;
};

struct CreateCase {
  const char* name;
  bool refuseObject;  // the object's zero-filled block (calloc)
  int refuseState;    // mallocs refused: the device state's block
};
void PrintTo(const CreateCase& c, std::ostream* os) {
  *os << c.name;
}

const CreateCase kCreateCases[] = {
    {"no_memory_for_the_object", true, 0},
    {"no_memory_for_the_device_state", false, 1},
};

class CreateRefused : public AudioOutRefused, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateRefused, GivesNullAndLeavesTheThreadsRecordAsItWas) {
  const int32_t uses = common_->useCount;
  const uint32_t before = live_bytes();
  g_refuse_calloc = GetParam().refuseObject;
  g_refuse_mallocs = GetParam().refuseState;
  EXPECT_EQ(KvrAudioOutCreate(), nullptr);
  EXPECT_EQ(common_->audioOut, nullptr);
  EXPECT_EQ(common_->useCount, uses);
  EXPECT_EQ(live_bytes(), before);  // a block already obtained is given back

  g_refuse_calloc = false;
  g_refuse_mallocs = 0;
  KvrAudioOut* object = KvrAudioOutCreate();  // memory back: a normal object
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->refCount, 1);
  EXPECT_EQ(common_->useCount, uses + 1);
  KvrAudioOutDestroy(object);
  EXPECT_EQ(common_->useCount, uses);
}

INSTANTIATE_TEST_SUITE_P(AudioOutRefused, CreateRefused, ::testing::ValuesIn(kCreateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without memory for the copy of a new table the object keeps the table it had (no attach).
TEST_F(AudioOutRefused, SetDriversWithoutMemoryKeepsTheInstalledTable) {
  recorder() = Recorder{};
  KvrAudioOut* object = KvrAudioOutCreate();
  ASSERT_NE(object, nullptr);
  const KvrAudioDrivers first{nullptr, rec_open, rec_write, rec_close, rec_detach};
  KvrAudioOutSetDrivers(object, &first);
  KvrAudioDrivers* installed = object->drivers;
  ASSERT_NE(installed, nullptr);

  recorder().attachResult = 7;
  g_refuse_calloc = true;
  EXPECT_EQ(KvrAudioOutSetDrivers(object, &kFullTable), 0);
  g_refuse_calloc = false;
  EXPECT_EQ(object->drivers, installed);
  EXPECT_EQ(object->drivers->attach, nullptr);
  EXPECT_TRUE(recorder().calls.empty());
  KvrAudioOutDestroy(object);
  ASSERT_EQ(recorder().calls.size(), 1u);
  EXPECT_EQ(recorder().calls[0].what, "detach");
}

// 21 attempts with 100 ms between them (about 2 s), then the block is skipped and its slot stays
// free; the next block is tried afresh.
TEST_F(AudioOutRefused, BlockWithoutMemoryIsTried21TimesThenSkipped) {
  KvrAudioOut* object = KvrAudioOutCreate();
  ASSERT_NE(object, nullptr);
  KvrAudioOutOpenStreaming(object, nullptr, 8000, 2, 1);
  ASSERT_NE(object->device->handle, nullptr);
  const auto block = ramp16(5000);

  g_mallocs = 0;
  g_refuse_mallocs = 21;
  KvrAudioOutPlayStreaming(object, block.data(), 5000);
  EXPECT_EQ(g_mallocs.load(), 21);
  EXPECT_EQ(sim::written_count(), 0u);
  EXPECT_EQ(object->device->nextSlot.load(), 1);  // the slot was taken, and is free again
  EXPECT_EQ(object->device->headers[0].data, nullptr);
  EXPECT_NE(object->device->headers[0].flags.load() & platform::kHeaderDone, 0u);

  KvrAudioOutPlayStreaming(object, block.data(), 5000);
  EXPECT_EQ(g_mallocs.load(), 22);
  ASSERT_EQ(sim::written_count(), 1u);
  EXPECT_EQ(sim::written(0).header, &object->device->headers[1]);
  EXPECT_EQ(sim::written(0).bytes, bytes_of(block.data(), 10000));

  sim::complete_all();
  EXPECT_EQ(KvrAudioOutCloseStreaming(object), 0);
  KvrAudioOutDestroy(object);
}

}  // namespace
}  // namespace kvr::test
