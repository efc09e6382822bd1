// tests/audioout/backend_test.cpp: the device layer's backends ("none", the simulated device)
// and the default routines over the simulated device on one thread.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audioout/audioout_internal.h"
#include "platform/device_backends.h"
#include "testing/sim/sim_device.h"
#include "platform/tool/tool.h"
#include "testing/hooks.h"
#include "tests/audioout/recording_drivers.h"

namespace kvr::test {
namespace {

namespace platform = kvr::platform;
namespace sim = kvr::platform::sim;

// Outside Windows either name passes, so the test holds on builds and machines with or without
// ALSA. The streamed name shows what turned up instead when neither matches.
TEST(AudioOutBackend, ChosenBackendIsTheSystemsOrNone) {
  const std::string name = platform::device_ops().name;
#if defined(_WIN32)
  EXPECT_EQ(name, "waveout");  // always there: with no device its open fails like a missing card
#else
  EXPECT_TRUE(name == "alsa" || name == "none") << name;
#endif
}

TEST(AudioOutBackend, NoneRefusesEveryOpenWithANonZeroCode) {
  platform::DeviceOps none{};
  ASSERT_TRUE(platform::none_init(&none));
  // The ASSERT stands before the override and only EXPECT checks follow it, so a failing check
  // still reaches the reset on the last line and later tests do not run on this backend.
  platform::device_override(&none);
  platform::Device* device = reinterpret_cast<platform::Device*>(&none);  // must be cleared
  // Tag 1, one channel, 8000 samples/s, then 8000 * 2 = 16000 bytes/s, 2 bytes per block, 16 bits
  // and no extra bytes.
  const platform::PcmFormat format{1, 1, 8000, 16000, 2, 16, 0};
  // Starts empty, so the check below passes only if the refused open wrote a text.
  char reason[platform::kReasonSize] = "";
  platform::OpenRequest request;
  request.reason = reason;
  request.reason_size = sizeof reason;
  const int result = platform::device_open(&device, format, request);
  EXPECT_NE(result, platform::kDeviceOk);
  EXPECT_EQ(device, nullptr);
  EXPECT_STRNE(reason, "");  // the outcome's reason for a silent playback
  platform::device_override(nullptr);
}

TEST(AudioOutBackend, OperationsOnNoDeviceFail) {
  platform::BufferHeader h{};
  EXPECT_NE(platform::device_prepare(nullptr, &h), platform::kDeviceOk);
  EXPECT_NE(platform::device_write(nullptr, &h), platform::kDeviceOk);
  EXPECT_NE(platform::device_unprepare(nullptr, &h), platform::kDeviceOk);
  EXPECT_NE(platform::device_close(nullptr), platform::kDeviceOk);
  EXPECT_NE(platform::device_open(nullptr, platform::PcmFormat{}), platform::kDeviceOk);
}

// In manual mode a written block stays pending until the test calls sim::complete_all, so each
// test decides when playing ends, all on one thread.
class AudioOutSim : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::install(sim::Mode::kManual);
    object_ = KvrAudioOutCreate();
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    // The object goes first, so that the checks after it also cover what its final release does to
    // the device. They run for every test of this fixture.
    KvrAudioOutDestroy(object_);
    EXPECT_EQ(sim::violations(), 0);
    EXPECT_EQ(sim::open_devices(), 0);
    sim::uninstall();
  }
  KvrAudioOut* object_ = nullptr;
};

TEST_F(AudioOutSim, DefaultRoutinesCopyEachBlockIntoTheNextSlot) {
  // Taken with the object already created, so the comparison at the end covers only what opening
  // and playing allocate.
  const uint32_t before = live_bytes();
  int32_t status = 0;
  KvrAudioOutOpenStreaming(object_, &status, 8000, 2, 1);
  EXPECT_EQ(status, 3000);
  const platform::PcmFormat f = sim::last_format();
  EXPECT_EQ(f.format_tag, 1);
  EXPECT_EQ(f.channels, 1);
  EXPECT_EQ(f.samples_per_sec, 8000u);
  EXPECT_EQ(f.avg_bytes_per_sec, 16000u);
  EXPECT_EQ(f.block_align, 2);
  EXPECT_EQ(f.bits_per_sample, 16);
  EXPECT_EQ(f.extra_size, 0);

  std::vector<int16_t> block = ramp16(6000);
  // Must be taken before the block is zeroed below; 6000 samples of 2 bytes make 12000 bytes.
  const auto first = bytes_of(block.data(), 12000);
  KvrAudioOutPlayStreaming(object_, block.data(), 6000);
  block.assign(block.size(), 0);  // the caller may reuse its memory at once
  const auto second = ramp16(7, 9);
  KvrAudioOutPlayStreaming(object_, second.data(), 7);
  ASSERT_EQ(sim::written_count(), 2u);
  EXPECT_EQ(sim::written(0).bytes, first);
  EXPECT_EQ(sim::written(1).bytes, bytes_of(second.data(), 14));
  EXPECT_EQ(sim::written(0).header, &object_->device->headers[0]);
  EXPECT_EQ(sim::written(1).header, &object_->device->headers[1]);
  EXPECT_EQ(object_->device->nextSlot.load(), 2);

  // Both blocks were still pending. They are completed before the close because no other thread
  // would do it.
  EXPECT_EQ(sim::complete_all(), 2u);
  EXPECT_EQ(KvrAudioOutCloseStreaming(object_), 0);
  EXPECT_EQ(sim::close_count(), 1);
  // The close clears the handle but keeps the object's device state.
  EXPECT_EQ(object_->device->handle, nullptr);
  EXPECT_EQ(live_bytes(), before);  // every slot's buffer released at the close
}

TEST_F(AudioOutSim, EightBitSamplesReachTheDeviceAsBytes) {
  KvrAudioOutOpenStreaming(object_, nullptr, 11025, 1, 1);
  EXPECT_EQ(sim::last_format().bits_per_sample, 8);
  EXPECT_EQ(sim::last_format().avg_bytes_per_sec, 11025u);
  std::vector<std::uint8_t> block(5000);
  // The values wrap after 255, so block[256] is 0 again. At one byte per sample, the count of 5000
  // is also the size in bytes.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
  KvrAudioOutPlayStreaming(object_, block.data(), 5000);
  ASSERT_EQ(sim::written_count(), 1u);
  EXPECT_EQ(sim::written(0).bytes, block);
  sim::complete_all();
  EXPECT_EQ(KvrAudioOutCloseStreaming(object_), 0);
}

TEST_F(AudioOutSim, RefusedOpenGivesASilentPlaybackThatClosesAtOnce) {
  // Replaces the manual mode from SetUp before anything is opened.
  sim::install(sim::Mode::kRefuse);
  int32_t status = 0;
  KvrAudioOutOpenStreaming(object_, &status, 8000, 2, 1);
  // The status is the same as for a successful open, so a caller cannot tell the refusal from it.
  EXPECT_EQ(status, 3000);
  const auto block = ramp16(8000);
  KvrAudioOutPlayStreaming(object_, block.data(), 8000);
  EXPECT_EQ(KvrAudioOutCloseStreaming(object_), 0);
  EXPECT_EQ(sim::written_count(), 0u);
  EXPECT_EQ(sim::open_count(), 0);
}

TEST_F(AudioOutSim, SetDriversOnAnOpenPlaybackDrainsItFirst) {
  KvrAudioOutOpenStreaming(object_, nullptr, 8000, 2, 1);
  const auto block = ramp16(5000);
  KvrAudioOutPlayStreaming(object_, block.data(), 5000);
  sim::complete_all();  // played; the device is still open when the table arrives
  EXPECT_EQ(KvrAudioOutSetDrivers(object_, &kFullTable), 0);
  EXPECT_EQ(sim::close_count(), 1);
  // A table with its own device steps takes the place of the default routines, so the device state
  // is released once the device is closed.
  EXPECT_EQ(object_->device, nullptr);
}

}  // namespace
}  // namespace kvr::test
