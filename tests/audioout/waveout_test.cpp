// tests/audioout/waveout_test.cpp: real playback through the Windows wave-out device, run under
// Wine: Wine's ALSA driver is pointed at an ALSA configuration whose default PCM is ALSA's `file`
// plugin over its `null` plugin, known samples are played with the default routines, and the
// bytes the plugin captured are compared with them. Wine plays a period of silence whenever its
// queue runs dry; the samples played are never silence, so runs of silence are left out before
// the comparison.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audioout/audioout_internal.h"
#include "platform/device.h"
#include "testing/hooks.h"
#include "tests/common/wine_capture.h"
#include "tests/audioout/recording_drivers.h"

namespace kvr::test {
namespace {

// The samples the cases play, the same in the child that plays and the parent that compares.
std::vector<int16_t> sixteen_bit_samples() {
  return ramp16(12000);
}
// One-byte encodings and the code each plays as silence. Wine's wave mapper hands A-law and
// mu-law to the driver decoded to 16-bit samples (its own G.711 codec): those must equal this
// library's decoding, a cross-check of the two.
struct ByteCase {
  const char* name;
  int32_t formatTag;
  std::uint8_t silence;
  int32_t (*decode)(int32_t code);  // null: the bytes arrive as they are
};
void PrintTo(const ByteCase& c, std::ostream* os) {
  *os << c.name;
}
const ByteCase kByteCases[] = {{"unsigned_8_bit", 1, 128, nullptr},
                               {"a_law", 6, 0xD5, Alaw_to_Lin16},
                               {"mu_law", 7, 0xFF, Ulaw_to_Lin16}};

// Codes that play as silence (0x7F is mu-law's other zero) are left out.
std::vector<std::uint8_t> eight_bit_samples(std::uint8_t silence) {
  std::vector<std::uint8_t> v(9000);
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = static_cast<std::uint8_t>(i * 7 + 3);
    while (v[i] == silence || (silence == 0xFF && v[i] == 0x7F)) ++v[i];
  }
  return v;
}

// What the driver receives for the codes: the codes, or their 16-bit samples (little-endian).
std::vector<std::uint8_t> arriving(const ByteCase& c, const std::vector<std::uint8_t>& codes) {
  if (c.decode == nullptr) return codes;
  std::vector<std::uint8_t> out;
  for (std::uint8_t code : codes) {
    const auto sample = static_cast<std::uint16_t>(c.decode(code));
    out.push_back(static_cast<std::uint8_t>(sample & 0xFF));
    out.push_back(static_cast<std::uint8_t>(sample >> 8));
  }
  return out;
}

// Each returns 0, or the number of the step that failed.
int play_sixteen_bit() {
  KvrAudioOut* object = KvrAudioOutCreate();
  if (object == nullptr) return 10;
  const auto samples = sixteen_bit_samples();
  KvrAudioOutPlayRawData(object, samples.data(), static_cast<int32_t>(samples.size()), 8000);
  const bool closed = object->device->handle == nullptr;
  KvrAudioOutDestroy(object);
  return closed ? 0 : 11;
}

int play_eight_bit_stream(const ByteCase& c) {
  KvrAudioOut* object = KvrAudioOutCreate();
  if (object == nullptr) return 20;
  int32_t status = 0;
  KvrAudioOutOpenStreaming(object, &status, 11025, 1, c.formatTag);
  if (object->device->handle == nullptr) return 21;  // the device did not open
  const auto samples = eight_bit_samples(c.silence);
  // More blocks than the ring has slots.
  for (std::size_t at = 0; at < samples.size(); at += 300) {
    KvrAudioOutPlayStreaming(object, samples.data() + at, 300);
  }
  const int32_t closed = KvrAudioOutCloseStreaming(object);
  KvrAudioOutDestroy(object);
  return closed == 0 ? 0 : 22;
}

// Leaves out every run of `silence` frames of `frame` bytes, wherever it lies.
std::vector<std::uint8_t> without_silence(const std::vector<std::uint8_t>& bytes, std::size_t frame,
                                          std::uint8_t silence) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at + frame <= bytes.size(); at += frame) {
    bool silent = true;
    for (std::size_t i = 0; i < frame; ++i) silent = silent && bytes[at + i] == silence;
    if (!silent) out.insert(out.end(), bytes.begin() + at, bytes.begin() + at + frame);
  }
  return out;
}

// CTest gives these tests ALSA_CONFIG_PATH (a host path), and runs them one at a time: each
// writes there the configuration of its own capture file before it first opens the device,
// which is when Wine's ALSA driver reads it.
class AudioOutWaveOut : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = c == '/' ? '_' : c;
    const wine::Capture capture = wine::start_capture(name);
    if (capture.path.empty()) GTEST_SKIP() << capture.skip;
    capture_ = capture.path;
  }
  void TearDown() override {
    if (!capture_.empty()) _wremove(capture_.c_str());
  }

  std::vector<std::uint8_t> captured() const { return wine::read_capture(capture_); }

  std::wstring capture_;
};

TEST_F(AudioOutWaveOut, SixteenBitSamplesArriveUnchanged) {
  ASSERT_EQ(play_sixteen_bit(), 0);
  const auto samples = sixteen_bit_samples();
  const auto got = captured();
  ASSERT_FALSE(got.empty()) << "nothing reached ALSA's file plugin";
  EXPECT_EQ(without_silence(got, 2, 0), bytes_of(samples.data(), samples.size() * 2));
}

// The wave-out backend, except that each header reaches the system without its prepared bit,
// so that the system refuses every write as it would once the device has gone.
platform::DeviceOps g_system_ops;
platform::DeviceOps g_refusing_ops;

int refusing_open(platform::Device** out, const platform::PcmFormat& format,
                  const platform::OpenRequest& request) noexcept {
  const int rc = g_system_ops.open(out, format, request);
  if (rc == platform::kDeviceOk) (*out)->ops = &g_refusing_ops;
  return rc;
}

int refusing_write(platform::Device* device, platform::BufferHeader* h) noexcept {
  h->flags.fetch_and(~platform::kHeaderPrepared);
  const int rc = g_system_ops.write(device, h);
  h->flags.fetch_or(platform::kHeaderPrepared);
  return rc;
}

DWORD WINAPI play_on_thread(void* result) {
  *static_cast<int*>(result) = play_sixteen_bit();
  return 0;
}

// A refused buffer is never played: the playback must still end, with nothing heard, and the
// device counted as lost once.
TEST_F(AudioOutWaveOut, RefusedWritesEndThePlaybackAndCountTheDeviceLost) {
  g_system_ops = platform::device_ops();
  ASSERT_STREQ(g_system_ops.name, "waveout");
  g_refusing_ops = g_system_ops;
  g_refusing_ops.open = refusing_open;
  g_refusing_ops.write = refusing_write;
  platform::device_override(&g_refusing_ops);
  const std::uint32_t losses = platform::device_losses();
  int result = -1;
  HANDLE player = CreateThread(nullptr, 0, play_on_thread, &result, 0, nullptr);
  ASSERT_NE(player, nullptr);
  if (WaitForSingleObject(player, 30000) != WAIT_OBJECT_0) {
    // The player waits for ever on a buffer that will never be done: nothing can stop it.
    std::fputs("the playback did not end within 30 s after its writes were refused\n", stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  CloseHandle(player);
  platform::device_override(nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(platform::device_losses(), losses + 1);
  EXPECT_TRUE(without_silence(captured(), 2, 0).empty());
}

// The outcome through wave-out: opened, every sample accepted, underruns unknown (the system
// reports none).
TEST_F(AudioOutWaveOut, OutcomeCountsTheSamplesAndKnowsNoUnderruns) {
  KvrAudioOut* object = KvrAudioOutCreate();
  ASSERT_NE(object, nullptr);
  const auto samples = sixteen_bit_samples();
  KvrAudioOutPlayRawData(object, samples.data(), static_cast<int32_t>(samples.size()), 8000);
  KvrAudioOutcome outcome{};
  ASSERT_EQ(KvrAudioOutGetOutcome(object, &outcome), 0);
  KvrAudioOutDestroy(object);
  EXPECT_EQ(outcome.device, KVR_AUDIO_DEVICE_OPENED) << outcome.reason;
  EXPECT_EQ(outcome.samplesAccepted, static_cast<int64_t>(samples.size()));
  EXPECT_EQ(outcome.underruns, -1);
  EXPECT_EQ(outcome.lost, 0);
  EXPECT_STREQ(outcome.reason, "");
}

// Wine lists its own output devices; each has a name that opens it again (by number or by the
// start of its name) and one is the default.
TEST_F(AudioOutWaveOut, ListNamesDevicesThatOpen) {
  const int32_t count = KvrListAudioDevices(nullptr, 0);
  ASSERT_GE(count, 1) << "Wine offers no wave-out device";
  std::vector<KvrAudioDevice> devices(static_cast<std::size_t>(count));
  ASSERT_EQ(KvrListAudioDevices(devices.data(), count), count);
  int defaults = 0;
  for (const KvrAudioDevice& d : devices) {
    EXPECT_STRNE(d.name, "");
    EXPECT_STRNE(d.description, "");
    defaults += d.isDefault;
  }
  EXPECT_EQ(defaults, 1);
}

// A device chosen by number, or by the start of its name in another letter case, plays; a number
// or a name no device has leaves the playback silent with the reason, and the default device is
// not used in its place.
struct ChoiceCase {
  const char* name;
  const char* device;  // null: the start of the first listed device's name, upper-cased
  bool plays;
  const char* reason;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}
const ChoiceCase kChoiceCases[] = {
    {"by_number", "0", true, ""},
    {"by_start_of_name", nullptr, true, ""},
    {"missing_number", "99", false, "device '99' not found"},
    {"missing_name", "no such device", false, "device 'no such device' not found"},
};

class AudioOutWaveOutChoice : public AudioOutWaveOut,
                              public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(AudioOutWaveOutChoice, PlaysOnTheChosenDeviceOrSaysWhyNot) {
  const ChoiceCase& c = GetParam();
  std::string name = c.device != nullptr ? c.device : "";
  if (c.device == nullptr) {
    KvrAudioDevice first{};
    ASSERT_GE(KvrListAudioDevices(&first, 1), 1);
    name = std::string(first.name).substr(0, 3);
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  KvrAudioOut* object = KvrAudioOutCreate();
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(KvrAudioOutSetDevice(object, name.c_str()), 0);
  const auto samples = sixteen_bit_samples();
  KvrAudioOutPlayRawData(object, samples.data(), static_cast<int32_t>(samples.size()), 8000);
  KvrAudioOutcome outcome{};
  ASSERT_EQ(KvrAudioOutGetOutcome(object, &outcome), 0);
  KvrAudioOutDestroy(object);
  EXPECT_EQ(outcome.device, c.plays ? KVR_AUDIO_DEVICE_OPENED : KVR_AUDIO_DEVICE_NOT_OPENED);
  EXPECT_STREQ(outcome.reason, c.reason);
  EXPECT_STREQ(outcome.deviceName, name.c_str());
  const auto heard = without_silence(captured(), 2, 0);
  if (c.plays) {
    EXPECT_EQ(heard, bytes_of(samples.data(), samples.size() * 2));
  } else {
    EXPECT_TRUE(heard.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(AudioOutWaveOut, AudioOutWaveOutChoice, ::testing::ValuesIn(kChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

class AudioOutWaveOutBytes : public AudioOutWaveOut,
                             public ::testing::WithParamInterface<ByteCase> {};

TEST_P(AudioOutWaveOutBytes, StreamArrivesUnchanged) {
  const ByteCase& c = GetParam();
  ASSERT_EQ(play_eight_bit_stream(c), 0);
  const auto got = captured();
  ASSERT_FALSE(got.empty()) << "nothing reached ALSA's file plugin";
  const auto codes = eight_bit_samples(c.silence);
  if (c.decode == nullptr) {
    EXPECT_EQ(without_silence(got, 1, c.silence), codes);
  } else {
    EXPECT_EQ(without_silence(got, 2, 0), arriving(c, codes));
  }
}

INSTANTIATE_TEST_SUITE_P(AudioOutWaveOut, AudioOutWaveOutBytes, ::testing::ValuesIn(kByteCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvr::test
