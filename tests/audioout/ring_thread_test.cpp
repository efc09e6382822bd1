// tests/audioout/ring_thread_test.cpp: the ring of 15 device buffers on the simulated device,
// with the test deciding from another thread when each buffer is done (or the device playing in
// real time); how promptly a waiting write or close wakes; objects per thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "audioout/audioout_internal.h"
#include "testing/sim/sim_device.h"
#include "testing/hooks.h"
#include "tests/audioout/recording_drivers.h"

namespace kvr::test {
namespace {

namespace sim = kvr::platform::sim;

constexpr int kWaitMs = 10000;  // a safety net against a hang, never reached when all is well

// Lets a thread that should be blocked show that it stays blocked: a few of the player's polls.
void let_the_player_poll() {
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How long after the device marked a buffer done a waiting write or close may take to notice,
// with room for a loaded machine and the sanitizers; polling every 100 ms misses it by far.
constexpr std::int64_t kPromptNs = 50'000'000;

class AudioOutRing : public ::testing::Test {
 protected:
  void SetUp() override { sim::install(sim::Mode::kManual); }
  void TearDown() override {
    EXPECT_EQ(sim::violations(), 0);
    EXPECT_EQ(sim::open_devices(), 0);
    sim::uninstall();
  }
};

// The outcome read from another thread while streams play and the next one opens: no torn
// record (a reason beside an opened device, a count past what one playback writes).
TEST_F(AudioOutRing, OutcomeIsReadableFromAnotherThreadWhilePlaying) {
  sim::install(sim::Mode::kRealTime);
  KvrAudioOut* object = KvrAudioOutCreate();
  std::atomic<bool> done{false};
  std::atomic<int> problems{0};
  std::thread reader([&] {
    while (!done.load()) {
      KvrAudioOutcome o{};
      KvrAudioOutGetOutcome(object, &o);
      if (o.samplesAccepted < 0 || o.samplesAccepted > 3 * 4000) problems.fetch_add(1);
      if (o.device == KVR_AUDIO_DEVICE_OPENED && o.reason[0] != '\0') problems.fetch_add(1);
    }
  });
  const auto block = ramp16(4000);
  for (int playback = 0; playback < 3; ++playback) {
    KvrAudioOutOpenStreaming(object, nullptr, 48000, 2, 1);
    for (int i = 0; i < 3; ++i) KvrAudioOutPlayStreaming(object, block.data(), 4000);
    KvrAudioOutCloseStreaming(object);
  }
  done.store(true);
  reader.join();
  KvrAudioOutcome o{};
  ASSERT_EQ(KvrAudioOutGetOutcome(object, &o), 0);
  EXPECT_EQ(o.samplesAccepted, 12000);
  EXPECT_EQ(problems.load(), 0);
  KvrAudioOutDestroy(object);
}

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

  const std::int64_t freed = now_ns();
  ASSERT_TRUE(sim::complete_oldest());
  ASSERT_TRUE(sim::wait_written(16, kWaitMs));
  EXPECT_LT(now_ns() - freed, kPromptNs) << "the waiting write woke late";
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

TEST_F(AudioOutRing, QuitReturnsPromptlyAfterTheLastBufferIsDone) {
  std::atomic<std::int64_t> returned_ns{0};
  std::thread player([&] {
    KvrAudioOut* object = KvrAudioOutCreate();
    KvrAudioOutOpenStreaming(object, nullptr, 8000, 2, 1);
    const auto block = ramp16(5000);
    for (int i = 0; i < 3; ++i) KvrAudioOutPlayStreaming(object, block.data(), 5000);
    KvrAudioOutCloseStreaming(object);
    returned_ns.store(now_ns());
    KvrAudioOutDestroy(object);
  });
  ASSERT_TRUE(sim::wait_written(3, kWaitMs));
  sim::complete_oldest();
  sim::complete_oldest();
  // Well into the close's wait for the last buffer, away from any 100 ms poll boundary.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  sim::complete_oldest();
  player.join();
  EXPECT_LT(returned_ns.load() - sim::last_done_ns(), kPromptNs);
}

// A close on another thread while a write waits for a slot: the close waits for that write to
// queue its block, then for every slot, and returns promptly once the last is done.
TEST_F(AudioOutRing, CloseOnAnotherThreadWaitsForTheWriteInProgress) {
  KvrAudioOut* object = nullptr;
  std::atomic<int> writes_returned{0};
  std::atomic<std::int64_t> write_returned_ns{0}, close_returned_ns{0};
  std::thread writer([&] {
    object = KvrAudioOutCreate();
    KvrAudioOutOpenStreaming(object, nullptr, 8000, 2, 1);
    const auto block = ramp16(5000);
    for (int i = 0; i < 16; ++i) {
      KvrAudioOutPlayStreaming(object, block.data(), 5000);
      writes_returned.fetch_add(1);
    }
    write_returned_ns.store(now_ns());
    while (close_returned_ns.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    KvrAudioOutDestroy(object);  // on the thread whose record holds it
  });
  ASSERT_TRUE(sim::wait_written(15, kWaitMs));
  for (int i = 0; i < kWaitMs && object->device->writing.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(object->device->writing.load(), 1);  // the 16th write waits for the oldest slot
  std::thread closer([&] {
    EXPECT_EQ(KvrAudioOutCloseStreaming(object), 0);
    close_returned_ns.store(now_ns());
  });
  let_the_player_poll();
  EXPECT_EQ(close_returned_ns.load(), 0);
  ASSERT_TRUE(sim::complete_oldest());  // the write goes on; the close now waits for the ring
  for (int i = 0; i < kWaitMs && write_returned_ns.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(writes_returned.load(), 16);
  EXPECT_EQ(sim::written_count(), 16u);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(close_returned_ns.load(), 0);
  EXPECT_EQ(sim::complete_all(), 15u);
  closer.join();
  writer.join();
  EXPECT_GT(close_returned_ns.load(), write_returned_ns.load());
  EXPECT_LT(close_returned_ns.load() - sim::last_done_ns(), kPromptNs);
  EXPECT_EQ(sim::close_count(), 1);
}

TEST_F(AudioOutRing, SmallBlocksPlayInRealTimeWithEveryByteInOrder) {
  sim::install(sim::Mode::kRealTime);  // each buffer done once it would have played
  constexpr int32_t kRate = 48000, kBlock = 100;
  const auto samples = ramp16(kRate);  // one second
  KvrAudioOut* object = KvrAudioOutCreate();
  KvrAudioOutOpenStreaming(object, nullptr, kRate, 2, 1);
  const std::int64_t start = now_ns();
  for (int32_t at = 0; at < kRate; at += kBlock) {
    KvrAudioOutPlayStreaming(object, samples.data() + at, kBlock);
  }
  EXPECT_EQ(KvrAudioOutCloseStreaming(object), 0);
  const double seconds = static_cast<double>(now_ns() - start) / 1e9;
  KvrAudioOutDestroy(object);
  EXPECT_EQ(sim::all_bytes(), bytes_of(samples.data(), samples.size() * 2));
  EXPECT_GT(seconds, 0.9);  // the device's pace: nothing was skipped
  EXPECT_LT(seconds, 2.2) << "the writer let the device run dry";  // 100 ms polls: 2.9 s
}

// A backend whose wait never hears the done bit (a lost wake), and one with no wait of its own:
// the player still finds each free buffer, by its own bounded waits or by the short poll.
struct DeafCase {
  const char* name;
  bool has_wait;
  std::int64_t bound_ns;  // from the last buffer done to the close's return
};
void PrintTo(const DeafCase& c, std::ostream* os) {
  *os << c.name;
}
constexpr DeafCase kDeafCases[] = {
    {"wait_that_hears_nothing", true, 1'000'000'000},
    {"no_wait_of_its_own", false, kPromptNs},
};

platform::DeviceOps g_deaf{};
int (*g_sim_open)(platform::Device**, const platform::PcmFormat&,
                  const platform::OpenRequest&) noexcept = nullptr;

class LostWake : public AudioOutRing, public ::testing::WithParamInterface<DeafCase> {};

TEST_P(LostWake, PlaybackStillEnds) {
  g_deaf = platform::device_ops();  // the simulated device, installed by the fixture
  g_sim_open = g_deaf.open;
  g_deaf.open = [](platform::Device** out, const platform::PcmFormat& f,
                   const platform::OpenRequest& request) noexcept {
    const int result = g_sim_open(out, f, request);
    if (result == platform::kDeviceOk) (*out)->ops = &g_deaf;  // the device keeps this table
    return result;
  };
  g_deaf.wait = nullptr;
  if (GetParam().has_wait) {
    g_deaf.wait = [](platform::Device*, const platform::BufferHeader*, std::uint32_t ms) noexcept {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
  }
  platform::device_override(&g_deaf);
  std::atomic<std::int64_t> returned_ns{0};
  std::thread player([&] {
    KvrAudioOut* object = KvrAudioOutCreate();
    KvrAudioOutOpenStreaming(object, nullptr, 8000, 2, 1);
    const auto block = ramp16(5000);
    for (int i = 0; i < 17; ++i) KvrAudioOutPlayStreaming(object, block.data(), 5000);
    KvrAudioOutCloseStreaming(object);
    returned_ns.store(now_ns());
    KvrAudioOutDestroy(object);
  });
  while (returned_ns.load() == 0) {
    sim::complete_all();
    sim::wait_pending(50);
  }
  player.join();
  EXPECT_EQ(sim::written_count(), 17u);
  EXPECT_LT(returned_ns.load() - sim::last_done_ns(), GetParam().bound_ns);
}

INSTANTIATE_TEST_SUITE_P(AudioOutRing, LostWake, ::testing::ValuesIn(kDeafCases),
                         [](const auto& info) { return std::string(info.param.name); });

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
