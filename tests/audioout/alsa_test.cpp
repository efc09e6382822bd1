// tests/audioout/alsa_test.cpp: real playback through ALSA. The test writes an ALSA
// configuration whose default PCM is ALSA's `file` plugin over its `null` plugin, points
// libasound at it (ALSA_CONFIG_PATH, set in this test process only), plays known samples with
// the default routines and compares the bytes the plugin captured with them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audioout/audioout_internal.h"
#include "tests/audioout/recording_drivers.h"

// libasound keeps caches of its own (configuration, plugin objects) for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libasound.so\n";
}

namespace kvr::test {
namespace {

class AudioOutAlsa : public ::testing::Test {
 protected:
  void SetUp() override {
#if !KVR_HAVE_ALSA
    GTEST_SKIP() << "built without ALSA headers: ALSA playback not tested";
#else
    if (std::string(kvr::platform::device_ops().name) != "alsa") {
      GTEST_SKIP() << "libasound.so.2 is not installed (or not loadable for this word size): "
                      "ALSA playback not tested";
    }
#endif
    // Files of this test's own: ctest runs the tests of this program side by side.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = c == '/' ? '_' : c;
    capture_ = ::testing::TempDir() + "audioout_alsa_" + name + ".raw";
    config_ = ::testing::TempDir() + "audioout_alsa_" + name + ".conf";
    std::ofstream conf(config_);
    conf << "pcm.!default {\n"
            "  type file\n"
            "  slave.pcm { type null }\n"
            "  file \""
         << capture_
         << "\"\n"
            "  format \"raw\"\n"
            "}\n";
    conf.close();
    setenv("ALSA_CONFIG_PATH", config_.c_str(), 1);
    std::remove(capture_.c_str());
    object_ = KvrAudioOutCreate();
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    if (object_ != nullptr) KvrAudioOutDestroy(object_);
    std::remove(capture_.c_str());
    std::remove(config_.c_str());
  }

  std::vector<std::uint8_t> captured() const {
    std::ifstream in(capture_, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  std::string capture_, config_;
  KvrAudioOut* object_ = nullptr;
};

TEST_F(AudioOutAlsa, SixteenBitSamplesArriveUnchanged) {
  const auto samples = ramp16(12000);
  KvrAudioOutPlayRawData(object_, samples.data(), 12000, 8000);
  EXPECT_EQ(object_->device->handle, nullptr);  // closed (drained) on return
  EXPECT_EQ(captured(), bytes_of(samples.data(), samples.size() * 2));
}

// One-byte encodings, streamed in more blocks than the ring has slots.
struct ByteCase {
  const char* name;
  int32_t formatTag;
};
void PrintTo(const ByteCase& c, std::ostream* os) {
  *os << c.name;
}
constexpr ByteCase kByteCases[] = {{"unsigned_8_bit", 1}, {"a_law", 6}, {"mu_law", 7}};

class AudioOutAlsaBytes : public AudioOutAlsa, public ::testing::WithParamInterface<ByteCase> {};

TEST_P(AudioOutAlsaBytes, StreamArrivesUnchanged) {
  int32_t status = 0;
  KvrAudioOutOpenStreaming(object_, &status, 11025, 1, GetParam().formatTag);
  EXPECT_EQ(status, 3000);
  ASSERT_NE(object_->device->handle, nullptr) << "the file plugin's PCM did not open";
  std::vector<std::uint8_t> all;
  for (int block = 0; block < 40; ++block) {
    std::vector<std::uint8_t> b(700 + block);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 3 + block);
    KvrAudioOutPlayStreaming(object_, b.data(), static_cast<int32_t>(b.size()));
    all.insert(all.end(), b.begin(), b.end());
  }
  EXPECT_EQ(KvrAudioOutCloseStreaming(object_), 0);
  EXPECT_EQ(captured(), all);
}

INSTANTIATE_TEST_SUITE_P(AudioOutAlsa, AudioOutAlsaBytes, ::testing::ValuesIn(kByteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioOutAlsa, ShortPlaybackIsWrittenAtTheCloseAndDrained) {
  const auto samples = ramp16(4999, 3);
  KvtWave* wave = KVTWaveAlloc(const_cast<int16_t*>(samples.data()), 4999, 16000);
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(KvrAudioOutPlayWaveData(object_, wave), 0);
  wave->samples = nullptr;
  KVTWaveFree(wave);
  EXPECT_EQ(captured(), bytes_of(samples.data(), 9998));
}

TEST_F(AudioOutAlsa, UnknownEncodingIsRefusedAndThePlaybackIsSilent) {
  int32_t status = 0;
  KvrAudioOutOpenStreaming(object_, &status, 8000, 2, 99);
  EXPECT_EQ(status, 3000);
  EXPECT_EQ(object_->device->handle, nullptr);
  const auto samples = ramp16(6000);
  KvrAudioOutPlayStreaming(object_, samples.data(), 6000);
  EXPECT_EQ(KvrAudioOutCloseStreaming(object_), 0);
  EXPECT_TRUE(captured().empty());
}

TEST_F(AudioOutAlsa, OpeningAgainDrainsThePlaybackLeftOpen) {
  const auto first = ramp16(6000);
  const auto second = ramp16(5000, 77);
  KvrAudioOutOpenStreaming(object_, nullptr, 8000, 2, 1);
  KvrAudioOutPlayStreaming(object_, first.data(), 6000);
  // Not closed: the next open plays out and closes the first device before it opens again
  // (the file plugin then starts its capture afresh).
  KvrAudioOutOpenStreaming(object_, nullptr, 8000, 2, 1);
  KvrAudioOutPlayStreaming(object_, second.data(), 5000);
  EXPECT_EQ(KvrAudioOutCloseStreaming(object_), 0);
  EXPECT_EQ(captured(), bytes_of(second.data(), 10000));
}

}  // namespace
}  // namespace kvr::test
