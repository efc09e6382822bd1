// tests/audioout/ring_thread_test.cpp: the ring of 15 device buffers on the simulated device,
// with the test deciding from another thread when each buffer is done; objects per thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "audioout/audioout_internal.h"
#include "platform/sim/sim_device.h"
#include "tests/audioout/recording_drivers.h"

namespace kvr::test {
namespace {

namespace sim = kvr::platform::sim;

constexpr int kWaitMs = 10000;  // a safety net against a hang, never reached when all is well

// Lets a thread that should be blocked show that it stays blocked: a few of the player's polls.
void let_the_player_poll() {
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

class AudioOutRing : public ::testing::Test {
 protected:
  void SetUp() override { sim::install(sim::Mode::kManual); }
  void TearDown() override {
    EXPECT_EQ(sim::violations(), 0);
    EXPECT_EQ(sim::open_devices(), 0);
    sim::uninstall();
  }
};

TEST_F(AudioOutRing, SixteenthWriteWaitsForTheOldestSlotThenReusesIt) {
  std::atomic<int> writes_returned{0};
  std::atomic<int32_t> closed{-1};
  std::thread player([&] {
    KvrAudioOut* object = KvrAudioOutCreate();
    KvrAudioOutOpenStreaming(object, nullptr, 8000, 2, 1);
    const auto block = ramp16(5000);
    for (int i = 0; i < 16; ++i) {
      KvrAudioOutPlayStreaming(object, block.data(), 5000);
      writes_returned.fetch_add(1);
    }
    closed.store(KvrAudioOutCloseStreaming(object));
    KvrAudioOutDestroy(object);
  });
  ASSERT_TRUE(sim::wait_written(15, kWaitMs));
  for (int i = 0; i < kWaitMs && writes_returned.load() < 15; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  let_the_player_poll();
  EXPECT_EQ(sim::written_count(), 15u);  // none done: the 16th write waits
  EXPECT_EQ(writes_returned.load(), 15);
  EXPECT_EQ(sim::pending(), 15u);

  ASSERT_TRUE(sim::complete_oldest());
  ASSERT_TRUE(sim::wait_written(16, kWaitMs));
  EXPECT_EQ(sim::written(15).header, sim::written(0).header);  // the oldest slot, reused
  for (std::size_t i = 1; i < 15; ++i) EXPECT_NE(sim::written(i).header, sim::written(0).header);

  while (closed.load() == -1) {
    sim::complete_all();
    sim::wait_pending(50);
  }
  player.join();
  EXPECT_EQ(closed.load(), 0);
  EXPECT_EQ(sim::close_count(), 1);
}

TEST_F(AudioOutRing, QuitReturnsOnlyAfterEverySlotIsDone) {
  std::atomic<bool> returned{false};
  std::thread player([&] {
    KvrAudioOut* object = KvrAudioOutCreate();
    KvrAudioOutOpenStreaming(object, nullptr, 8000, 2, 1);
    const auto block = ramp16(5000);
    for (int i = 0; i < 3; ++i) KvrAudioOutPlayStreaming(object, block.data(), 5000);
    KvrAudioOutCloseStreaming(object);
    returned.store(true);
    KvrAudioOutDestroy(object);
  });
  ASSERT_TRUE(sim::wait_written(3, kWaitMs));
  sim::complete_oldest();
  sim::complete_oldest();
  let_the_player_poll();
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(sim::close_count(), 0);
  sim::complete_oldest();
  player.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(sim::close_count(), 1);
}

TEST_F(AudioOutRing, OnlyGatheredSamplesAreWrittenAtTheCloseAndWaitedFor) {
  std::atomic<bool> returned{false};
  std::thread player([&] {
    KvrAudioOut* object = KvrAudioOutCreate();
    KvrAudioOutOpenStreaming(object, nullptr, 8000, 2, 1);
    const auto block = ramp16(4999);
    KvrAudioOutPlayStreaming(object, block.data(), 4999);
    EXPECT_EQ(sim::written_count(), 0u);
    KvrAudioOutCloseStreaming(object);
    returned.store(true);
    KvrAudioOutDestroy(object);
  });
  ASSERT_TRUE(sim::wait_written(1, kWaitMs));
  EXPECT_EQ(sim::written(0).bytes.size(), 9998u);
  EXPECT_EQ(sim::written(0).bytes, bytes_of(ramp16(4999).data(), 9998));
  let_the_player_poll();
  EXPECT_FALSE(returned.load());
  sim::complete_all();
  player.join();
  EXPECT_TRUE(returned.load());
}

// A playback that was never closed: opening again, releasing the object or installing a driver
// table drains the device first, so no buffer it still holds is cleared, reused or released.
enum class Restart { kInitAgain, kFinalRelease, kSetDrivers };
const char* restart_name(Restart r) {
  switch (r) {
    case Restart::kInitAgain:
      return "InitAgain";
    case Restart::kFinalRelease:
      return "FinalRelease";
    default:
      return "SetDrivers";
  }
}
void PrintTo(Restart r, std::ostream* os) {
  *os << restart_name(r);
}

class Unclosed : public AudioOutRing, public ::testing::WithParamInterface<Restart> {};

TEST_P(Unclosed, PlaybackIsDrainedBeforeItsBuffersGo) {
  std::atomic<bool> returned{false};
  std::thread player([&] {
    KvrAudioOut* object = KvrAudioOutCreate();
    KvrAudioOutOpenStreaming(object, nullptr, 8000, 2, 1);
    const auto block = ramp16(6000);
    KvrAudioOutPlayStreaming(object, block.data(), 6000);
    KvrAudioOutPlayStreaming(object, block.data(), 6000);
    if (GetParam() == Restart::kInitAgain) {
      KvrAudioOutOpenStreaming(object, nullptr, 16000, 2, 1);
      returned.store(true);
      KvrAudioOutPlayStreaming(object, block.data(), 6000);
      sim::complete_all();
      EXPECT_EQ(KvrAudioOutCloseStreaming(object), 0);
    } else if (GetParam() == Restart::kSetDrivers) {
      const KvrAudioDrivers table{nullptr, rec_open, rec_write, rec_close, nullptr};
      EXPECT_EQ(KvrAudioOutSetDrivers(object, &table), 0);
      returned.store(true);
      EXPECT_EQ(object->device, nullptr);
    } else {
      KvrAudioOutDestroy(object);
      returned.store(true);
      return;
    }
    KvrAudioOutDestroy(object);
  });
  ASSERT_TRUE(sim::wait_written(2, kWaitMs));
  let_the_player_poll();
  EXPECT_FALSE(returned.load());
  EXPECT_EQ(sim::open_count(), 1);
  EXPECT_EQ(sim::close_count(), 0);
  sim::complete_all();
  player.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(sim::open_count(), GetParam() == Restart::kInitAgain ? 2 : 1);
  EXPECT_EQ(sim::close_count(), sim::open_count());
}

INSTANTIATE_TEST_SUITE_P(AudioOutRing, Unclosed,
                         ::testing::Values(Restart::kInitAgain, Restart::kFinalRelease,
                                           Restart::kSetDrivers),
                         [](const auto& info) { return std::string(restart_name(info.param)); });

TEST(AudioOutPerThread, EachThreadGetsItsOwnObject) {
  KvrAudioOut* mine = KvrAudioOutCreate();
  KvrAudioOut* theirs = nullptr;
  bool theirs_in_record = false;
  std::thread other([&] {
    theirs = KvrAudioOutCreate();
    theirs_in_record = GetGlobalCommonPtr()->audioOut == theirs;
    EXPECT_EQ(theirs->refCount, 1);
    EXPECT_NE(KvrAudioOutDestroy(theirs), 0);  // the thread's record released: non-zero
  });
  other.join();
  EXPECT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
  EXPECT_TRUE(theirs_in_record);
  EXPECT_EQ(GetGlobalCommonPtr()->audioOut, mine);
  EXPECT_EQ(mine->refCount, 1);
  KvrAudioOutDestroy(mine);
}

}  // namespace
}  // namespace kvr::test
