// tests/audioout/outcome_test.cpp: what a playback did (KvrAudioOutGetOutcome), the device chosen
// per object or by KAVRO_AUDIO_DEVICE, and the device list, over the simulated device; and the
// layout of the two records.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "audioout/audioout_internal.h"
#include "testing/sim/sim_device.h"
#include "tests/audioout/recording_drivers.h"

namespace kvr::test {
namespace {

namespace sim = kvr::platform::sim;

// KAVRO_AUDIO_DEVICE set (null: unset) in this process.
void set_variable(const char* value) {
#if defined(_WIN32)
  _putenv_s("KAVRO_AUDIO_DEVICE", value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv("KAVRO_AUDIO_DEVICE", value, 1);
  } else {
    unsetenv("KAVRO_AUDIO_DEVICE");
  }
#endif
}

// The records' layout is the same on every build: 32- and 64-bit, Linux and Windows.
TEST(AudioOutOutcomeLayout, RecordsArePinned) {
  static_assert(std::is_standard_layout_v<KvrAudioOutcome>);
  static_assert(std::is_standard_layout_v<KvrAudioDevice>);
  EXPECT_EQ(offsetof(KvrAudioOutcome, device), 0u);
  EXPECT_EQ(offsetof(KvrAudioOutcome, playing), 4u);
  EXPECT_EQ(offsetof(KvrAudioOutcome, samplesAccepted), 8u);
  EXPECT_EQ(offsetof(KvrAudioOutcome, samplesAtLoss), 16u);
  EXPECT_EQ(offsetof(KvrAudioOutcome, lost), 24u);
  EXPECT_EQ(offsetof(KvrAudioOutcome, underruns), 28u);
  EXPECT_EQ(offsetof(KvrAudioOutcome, deviceName), 32u);
  EXPECT_EQ(offsetof(KvrAudioOutcome, reason), 288u);
  EXPECT_EQ(sizeof(KvrAudioOutcome), 544u);
  EXPECT_EQ(offsetof(KvrAudioDevice, name), 0u);
  EXPECT_EQ(offsetof(KvrAudioDevice, description), 256u);
  EXPECT_EQ(offsetof(KvrAudioDevice, isDefault), 512u);
  EXPECT_EQ(offsetof(KvrAudioDevice, reserved), 516u);
  EXPECT_EQ(sizeof(KvrAudioDevice), 520u);
  EXPECT_EQ(KVR_AUDIO_NOTHING_PLAYED, 0);
  EXPECT_EQ(KVR_AUDIO_DEVICE_OPENED, 1);
  EXPECT_EQ(KVR_AUDIO_DEVICE_NOT_OPENED, 2);
  EXPECT_EQ(KVR_AUDIO_CALLER_ROUTINES, 3);
  EXPECT_EQ(KVR_AUDIO_DEVICE_NAME_MAX, 255);
}

class AudioOutOutcome : public ::testing::Test {
 protected:
  void SetUp() override {
    set_variable(nullptr);
    sim::install(sim::Mode::kManual);
    object_ = KvrAudioOutCreate();
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    KvrAudioOutDestroy(object_);
    set_variable(nullptr);
    EXPECT_EQ(sim::open_devices(), 0);
    sim::uninstall();
  }
  KvrAudioOutcome outcome() const {
    KvrAudioOutcome o;
    std::memset(&o, 0x5A, sizeof o);  // every field must be written
    EXPECT_EQ(KvrAudioOutGetOutcome(object_, &o), 0);
    return o;
  }
  // A stream of `blocks` blocks of 6000 samples, each done by the device as it arrives.
  void stream(int blocks) {
    const auto block = ramp16(6000);
    for (int i = 0; i < blocks; ++i) {
      KvrAudioOutPlayStreaming(object_, block.data(), 6000);
      sim::complete_all();
    }
  }
  KvrAudioOut* object_ = nullptr;
};

TEST_F(AudioOutOutcome, NothingPlayedBeforeTheFirstPlayback) {
  const KvrAudioOutcome o = outcome();
  EXPECT_EQ(o.device, KVR_AUDIO_NOTHING_PLAYED);
  EXPECT_EQ(o.playing, 0);
  EXPECT_EQ(o.samplesAccepted, 0);
  EXPECT_EQ(o.lost, 0);
  EXPECT_STREQ(o.reason, "");
  EXPECT_STREQ(o.deviceName, "");
}

TEST_F(AudioOutOutcome, NullArgumentsFailWithoutWriting) {
  KvrAudioOutcome o{};
  o.device = 77;
  EXPECT_EQ(KvrAudioOutGetOutcome(nullptr, &o), -1);
  EXPECT_EQ(o.device, 77);
  EXPECT_EQ(KvrAudioOutGetOutcome(object_, nullptr), -1);
}

// The original calls keep their results (status 3000, close 0): only the outcome tells.
TEST_F(AudioOutOutcome, DeviceThatDoesNotOpenIsReportedWithTheReason) {
  sim::install(sim::Mode::kRefuse);
  sim::set_refusal("no card here");
  int32_t status = 0;
  KvrAudioOutOpenStreaming(object_, &status, 8000, 2, 1);
  EXPECT_EQ(status, 3000);
  KvrAudioOutcome o = outcome();
  EXPECT_EQ(o.device, KVR_AUDIO_DEVICE_NOT_OPENED);
  EXPECT_EQ(o.playing, 0);
  EXPECT_STREQ(o.reason, "no card here");
  stream(2);
  EXPECT_EQ(KvrAudioOutCloseStreaming(object_), 0);
  o = outcome();
  EXPECT_EQ(o.device, KVR_AUDIO_DEVICE_NOT_OPENED);
  EXPECT_EQ(o.samplesAccepted, 0);
  EXPECT_STREQ(o.reason, "no card here");
}

TEST_F(AudioOutOutcome, CountsWhatTheDeviceAcceptedWhilePlayingAndAfter) {
  KvrAudioOutOpenStreaming(object_, nullptr, 8000, 2, 1);
  KvrAudioOutcome o = outcome();
  EXPECT_EQ(o.device, KVR_AUDIO_DEVICE_OPENED);
  EXPECT_EQ(o.playing, 1);
  EXPECT_EQ(o.samplesAccepted, 0);  // still in the pre-buffer
  stream(3);
  o = outcome();
  EXPECT_EQ(o.playing, 1);
  EXPECT_EQ(o.samplesAccepted, 18000);
  EXPECT_EQ(KvrAudioOutCloseStreaming(object_), 0);
  o = outcome();
  EXPECT_EQ(o.device, KVR_AUDIO_DEVICE_OPENED);
  EXPECT_EQ(o.playing, 0);
  EXPECT_EQ(o.samplesAccepted, 18000);
  EXPECT_EQ(o.lost, 0);
  EXPECT_EQ(o.samplesAtLoss, 0);
  EXPECT_EQ(o.underruns, 0);
  EXPECT_STREQ(o.reason, "");
}

TEST_F(AudioOutOutcome, EightBitSamplesAreCountedAsSamples) {
  const std::vector<std::uint8_t> block(7000, 0x80);
  KvrAudioOutOpenStreaming(object_, nullptr, 11025, 1, 1);
  KvrAudioOutPlayStreaming(object_, block.data(), 7000);
  sim::complete_all();
  KvrAudioOutCloseStreaming(object_);
  EXPECT_EQ(outcome().samplesAccepted, 7000);
}

TEST_F(AudioOutOutcome, LossMidStreamKeepsTheCountAtTheLossAndThePlaybackEnds) {
  KvrAudioOutOpenStreaming(object_, nullptr, 8000, 2, 1);
  stream(2);
  ASSERT_TRUE(sim::lose_device());
  KvrAudioOutcome o = outcome();
  EXPECT_EQ(o.lost, 1);
  EXPECT_EQ(o.samplesAtLoss, 12000);
  EXPECT_EQ(o.playing, 1);
  stream(2);  // taken without a sound
  EXPECT_EQ(KvrAudioOutCloseStreaming(object_), 0);
  o = outcome();
  EXPECT_EQ(o.lost, 1);
  EXPECT_EQ(o.samplesAtLoss, 12000);
  EXPECT_EQ(o.samplesAccepted, 12000);
  EXPECT_EQ(o.playing, 0);
}

TEST_F(AudioOutOutcome, NextPlaybackStartsAFreshOutcome) {
  KvrAudioOutOpenStreaming(object_, nullptr, 8000, 2, 1);
  stream(1);
  sim::lose_device();
  KvrAudioOutCloseStreaming(object_);
  sim::install(sim::Mode::kRealTime);  // the whole playback in one call: the device plays it
  const auto samples = ramp16(100);
  KvrAudioOutPlayRawData(object_, samples.data(), 100,
                         8000);  // within the pre-buffer: at the close
  const KvrAudioOutcome o = outcome();
  EXPECT_EQ(o.device, KVR_AUDIO_DEVICE_OPENED);
  EXPECT_EQ(o.lost, 0);
  EXPECT_EQ(o.samplesAtLoss, 0);
  EXPECT_EQ(o.samplesAccepted, 100);
}

// The file call counts too: a headerless file of 16-bit samples, played whole.
TEST_F(AudioOutOutcome, FileCallIsCounted) {
  sim::install(sim::Mode::kRealTime);
  const std::string path = ::testing::TempDir() + "outcome_file_" +
                           std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".raw";
  const auto samples = ramp16(2500);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(samples.data(), 2, samples.size(), f);
  std::fclose(f);
  KvrAudioOutPlayWave(object_, path.c_str());
  std::remove(path.c_str());
  const KvrAudioOutcome o = outcome();
  EXPECT_EQ(o.device, KVR_AUDIO_DEVICE_OPENED);
  EXPECT_EQ(o.samplesAccepted, 2500);
  EXPECT_EQ(o.playing, 0);
}

TEST_F(AudioOutOutcome, CallerSuppliedRoutinesAreSaidSo) {
  recorder() = Recorder{};
  // InitWaveOut with a record of the caller's on an object that keeps its default state...
  const KvrAudioDrivers table{nullptr, rec_open, rec_write, rec_close, nullptr};
  InitWaveOut(object_, &table, nullptr, 8000, 4, 2, 1);
  EXPECT_EQ(outcome().device, KVR_AUDIO_CALLER_ROUTINES);
  QuitWaveOut(object_, &table);
  // ...and an installed table.
  ASSERT_EQ(KvrAudioOutSetDrivers(object_, &table), 0);
  const auto samples = ramp16(100);
  KvrAudioOutPlayRawData(object_, samples.data(), 100, 8000);
  KvrAudioOutcome o = outcome();
  EXPECT_EQ(o.device, KVR_AUDIO_CALLER_ROUTINES);
  EXPECT_EQ(o.playing, 0);
  EXPECT_EQ(o.samplesAccepted, 0);
  EXPECT_STRNE(o.reason, "");
  // Removed: the default routines have no state left to play on.
  ASSERT_EQ(KvrAudioOutSetDrivers(object_, nullptr), 0);
  o = outcome();
  EXPECT_EQ(o.device, KVR_AUDIO_DEVICE_NOT_OPENED);
  EXPECT_STRNE(o.reason, "");
  EXPECT_EQ(KvrAudioOutSetDevice(object_, "x"), -1);  // nothing to choose for
}

// Which name the device is asked for: the object's choice, else the variable, else none (the
// system's default); the outcome names it.
struct ChoiceCase {
  const char* name;
  const char* object_choice;  // null: KvrAudioOutSetDevice not called
  const char* variable;       // null: unset
  const char* asked;          // "" the system's default
};
void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}
constexpr ChoiceCase kChoiceCases[] = {
    {"none", nullptr, nullptr, ""},
    {"object", "hw:1,0", nullptr, "hw:1,0"},
    {"variable", nullptr, "pulse", "pulse"},
    {"object_over_variable", "pipewire", "pulse", "pipewire"},
    {"empty_choice_is_the_default", "", "pulse", "pulse"},
    {"empty_variable_is_unset", nullptr, "", ""},
};

class AudioOutChoice : public AudioOutOutcome, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(AudioOutChoice, AsksTheDeviceChosen) {
  const ChoiceCase& c = GetParam();
  if (c.object_choice != nullptr) ASSERT_EQ(KvrAudioOutSetDevice(object_, c.object_choice), 0);
  if (c.variable != nullptr) set_variable(c.variable);
  KvrAudioOutOpenStreaming(object_, nullptr, 8000, 2, 1);
  EXPECT_EQ(sim::last_name(), c.asked);
  EXPECT_STREQ(outcome().deviceName, c.asked);
  KvrAudioOutCloseStreaming(object_);
}

INSTANTIATE_TEST_SUITE_P(AudioOutOutcome, AudioOutChoice, ::testing::ValuesIn(kChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioOutOutcome, ChoiceIsKeptAcrossPlaybacksAndClearedByNull) {
  ASSERT_EQ(KvrAudioOutSetDevice(object_, "dev"), 0);
  for (int i = 0; i < 2; ++i) {
    KvrAudioOutOpenStreaming(object_, nullptr, 8000, 2, 1);
    EXPECT_EQ(sim::last_name(), "dev");
    KvrAudioOutCloseStreaming(object_);
  }
  ASSERT_EQ(KvrAudioOutSetDevice(object_, nullptr), 0);
  KvrAudioOutOpenStreaming(object_, nullptr, 8000, 2, 1);
  EXPECT_EQ(sim::last_name(), "");
  KvrAudioOutCloseStreaming(object_);
}

TEST_F(AudioOutOutcome, NameTooLongIsRefusedAndTheEarlierChoiceStays) {
  ASSERT_EQ(KvrAudioOutSetDevice(object_, "dev"), 0);
  const std::string longest(KVR_AUDIO_DEVICE_NAME_MAX, 'n');
  const std::string too_long(KVR_AUDIO_DEVICE_NAME_MAX + 1, 'n');
  EXPECT_EQ(KvrAudioOutSetDevice(object_, too_long.c_str()), -1);
  EXPECT_EQ(KvrAudioOutSetDevice(nullptr, "dev"), -1);
  KvrAudioOutOpenStreaming(object_, nullptr, 8000, 2, 1);
  EXPECT_EQ(sim::last_name(), "dev");
  KvrAudioOutCloseStreaming(object_);
  ASSERT_EQ(KvrAudioOutSetDevice(object_, longest.c_str()), 0);
  KvrAudioOutOpenStreaming(object_, nullptr, 8000, 2, 1);
  EXPECT_EQ(sim::last_name(), longest);
  KvrAudioOutCloseStreaming(object_);
}

// A variable too long to be a name is not replaced by the system's default: nothing opens.
TEST_F(AudioOutOutcome, VariableTooLongOpensNothing) {
  const std::string too_long(KVR_AUDIO_DEVICE_NAME_MAX + 1, 'n');
  set_variable(too_long.c_str());
  KvrAudioOutOpenStreaming(object_, nullptr, 8000, 2, 1);
  EXPECT_EQ(sim::open_count(), 0);
  const KvrAudioOutcome o = outcome();
  EXPECT_EQ(o.device, KVR_AUDIO_DEVICE_NOT_OPENED);
  EXPECT_STRNE(o.reason, "");
  KvrAudioOutCloseStreaming(object_);
}

// The list: the total whatever the room, records filled only up to the room, the default marked
// by the variable's name.
TEST_F(AudioOutOutcome, ListGivesTheTotalAndFillsOnlyTheRoomGiven) {
  EXPECT_EQ(KvrListAudioDevices(nullptr, 0), 0);  // an empty list is an answer
  sim::set_devices({"sim", "alpha", "beta"});
  EXPECT_EQ(KvrListAudioDevices(nullptr, 0), 3);
  EXPECT_EQ(KvrListAudioDevices(nullptr, 1), -1);
  KvrAudioDevice room[3];
  EXPECT_EQ(KvrListAudioDevices(room, -1), -1);
  std::memset(room, 0x5A, sizeof room);
  EXPECT_EQ(KvrListAudioDevices(room, 2), 3);
  EXPECT_STREQ(room[0].name, "sim");
  EXPECT_STREQ(room[0].description, "simulated sim");
  EXPECT_EQ(room[0].isDefault, 1);
  EXPECT_STREQ(room[1].name, "alpha");
  EXPECT_EQ(room[1].isDefault, 0);
  EXPECT_EQ(room[1].reserved, 0);
  EXPECT_EQ(room[2].isDefault, 0x5A5A5A5A);  // beyond the room: untouched
  set_variable("beta");
  EXPECT_EQ(KvrListAudioDevices(room, 3), 3);
  EXPECT_EQ(room[0].isDefault, 0);
  EXPECT_EQ(room[2].isDefault, 1);
}

}  // namespace
}  // namespace kvr::test
