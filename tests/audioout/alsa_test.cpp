// tests/audioout/alsa_test.cpp: real playback through ALSA. The test writes an ALSA
// configuration whose default PCM is ALSA's `file` plugin over its `null` plugin, points
// libasound at it (ALSA_CONFIG_PATH, set in this test process only), plays known samples with
// the default routines and compares the bytes the plugin captured with them. The file plugin
// also writes into a FIFO that the test reads at the sample rate, as a sound card would take the
// bytes; and a fault-injecting plugin built with the tests makes writes fail with underruns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audioout/audioout_internal.h"
#include "tests/audioout/recording_drivers.h"
#include "tests/common/child_process.h"
#include "tests/common/emulator.h"
#include "tests/common/sanitizers.h"

// Children that start threads after a fork of a process with threads are not supported by the
// thread sanitizer (it kills them, or with die_after_fork=0 they fail now and then), and the
// address sanitizer's allocator is not made safe across a fork (a child forked while another
// thread allocates waits for its lock for ever). The fork tests whose children open a device
// (and start its feeding thread) while another thread allocates run only without them.
#if defined(KVR_TEST_TSAN)
#define KVR_SKIP_UNDER_SANITIZER()                                                     \
  GTEST_SKIP() << "the thread sanitizer does not support children that start threads " \
                  "after a fork of a process with threads: not tested here"
#elif defined(KVR_TEST_ASAN)
#define KVR_SKIP_UNDER_SANITIZER()                                                           \
  GTEST_SKIP() << "the address sanitizer's allocator is inherited locked by a child forked " \
                  "during another thread's allocation: not tested here"
#else
#define KVR_SKIP_UNDER_SANITIZER() (void)0
#endif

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
    // Files of this test's own: ctest runs the tests of this program side by side, and other
    // builds' runs may share the temporary folder.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = c == '/' ? '_' : c;
    base_ = ::testing::TempDir() + "audioout_alsa_" + std::to_string(getpid()) + "_" + name;
    capture_ = base_ + ".raw";
    config_ = base_ + ".conf";
    std::remove(capture_.c_str());
    use_config(file_plugin_into(capture_));
    object_ = KvrAudioOutCreate();
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    if (object_ != nullptr) KvrAudioOutDestroy(object_);
    std::remove(capture_.c_str());
    std::remove(config_.c_str());
  }

  // The default PCM: ALSA's file plugin over its null plugin, writing what is played to `path`.
  static std::string file_plugin_into(const std::string& path) {
    return "pcm.!default {\n"
           "  type file\n"
           "  slave.pcm { type null }\n"
           "  file \"" +
           path +
           "\"\n"
           "  format \"raw\"\n"
           "}\n";
  }
  void use_config(const std::string& text) {
    std::ofstream(config_) << text;
    setenv("ALSA_CONFIG_PATH", config_.c_str(), 1);
  }

  std::vector<std::uint8_t> captured() const {
    std::ifstream in(capture_, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  std::string base_, capture_, config_;
  KvrAudioOut* object_ = nullptr;
};

TEST_F(AudioOutAlsa, SixteenBitSamplesArriveUnchanged) {
  const auto samples = ramp16(12000);
  KvrAudioOutPlayRawData(object_, samples.data(), 12000, 8000);
  EXPECT_EQ(object_->device->handle, nullptr);  // closed (drained) on return
  EXPECT_EQ(captured(), bytes_of(samples.data(), samples.size() * 2));
}

// A device chosen by name, per object or through KAVRO_AUDIO_DEVICE, plays there; a name that
// does not open leaves the playback silent and says why, and the default device is not used in
// its place (it would capture the samples).
struct NamedCase {
  const char* name;
  const char* object_choice;  // null: none
  const char* variable;       // KAVRO_AUDIO_DEVICE, null: unset
  bool reaches_capture;       // the samples arrive at the capture file
  const char* reason;         // the outcome's reason, "" when opened
};
void PrintTo(const NamedCase& c, std::ostream* os) {
  *os << c.name;
}
constexpr NamedCase kNamedCases[] = {
    {"chosen_by_object", "kvrcapture", nullptr, true, ""},
    {"chosen_by_variable", nullptr, "kvrcapture", true, ""},
    {"object_before_variable", "kvrcapture", "nosuch", true, ""},
    {"missing_name_by_object", "nosuch", nullptr, false, "device 'nosuch' not found"},
    {"missing_name_by_variable", nullptr, "nosuch", false, "device 'nosuch' not found"},
    {"missing_card", "hw:97", nullptr, false, "device 'hw:97' not found"},
};

class AudioOutAlsaNamed : public AudioOutAlsa, public ::testing::WithParamInterface<NamedCase> {
 protected:
  void TearDown() override {
    unsetenv("KAVRO_AUDIO_DEVICE");
    AudioOutAlsa::TearDown();
  }
};

TEST_P(AudioOutAlsaNamed, PlaysOnTheNamedDeviceOrSaysWhyNot) {
  const NamedCase& c = GetParam();
  const std::string default_capture = base_ + ".default.raw";
  // The default PCM captures elsewhere, so that a fall-back to it would be seen.
  use_config("pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" + default_capture +
             "\"\n  format \"raw\"\n}\n" + "pcm.kvrcapture {\n  type file\n" +
             "  slave.pcm { type null }\n  file \"" + capture_ + "\"\n  format \"raw\"\n}\n");
  if (c.object_choice != nullptr) ASSERT_EQ(KvrAudioOutSetDevice(object_, c.object_choice), 0);
  if (c.variable != nullptr) setenv("KAVRO_AUDIO_DEVICE", c.variable, 1);
  const auto samples = ramp16(3000);
  KvrAudioOutPlayRawData(object_, samples.data(), 3000, 8000);
  KvrAudioOutcome outcome{};
  ASSERT_EQ(KvrAudioOutGetOutcome(object_, &outcome), 0);
  EXPECT_EQ(outcome.device,
            c.reaches_capture ? KVR_AUDIO_DEVICE_OPENED : KVR_AUDIO_DEVICE_NOT_OPENED);
  EXPECT_STREQ(outcome.reason, c.reason);
  EXPECT_STREQ(outcome.deviceName, c.object_choice != nullptr ? c.object_choice : c.variable);
  EXPECT_EQ(outcome.samplesAccepted, c.reaches_capture ? 3000 : 0);
  EXPECT_EQ(captured().empty(), !c.reaches_capture);
  std::ifstream fallback(default_capture, std::ios::binary);
  EXPECT_FALSE(fallback.good()) << "the default device was opened in the named one's place";
  std::remove(default_capture.c_str());
}

INSTANTIATE_TEST_SUITE_P(AudioOutAlsa, AudioOutAlsaNamed, ::testing::ValuesIn(kNamedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The list holds the configuration's own PCMs that ask to be shown, with their descriptions on
// one line each, the default marked; with
// KAVRO_AUDIO_DEVICE set, the device it names is the default.
TEST_F(AudioOutAlsa, ListsTheConfiguredOutputsAndMarksTheDefault) {
  use_config(
      "pcm.!default { type null hint { show on description \"Default out\" } }\n"
      "pcm.kvrout { type null hint { show on description \"Line one\nline two\" } }\n"
      "pcm.kvrhidden { type null }\n");
  for (const char* variable : {static_cast<const char*>(nullptr), "kvrout"}) {
    if (variable != nullptr) setenv("KAVRO_AUDIO_DEVICE", variable, 1);
    std::vector<KvrAudioDevice> devices(8);
    const int32_t count = KvrListAudioDevices(devices.data(), 8);
    unsetenv("KAVRO_AUDIO_DEVICE");
    ASSERT_GE(count, 0);
    devices.resize(static_cast<std::size_t>(count < 8 ? count : 8));
    std::string seen;
    for (const KvrAudioDevice& d : devices) {
      seen += std::string(d.isDefault ? "*" : "") + d.name + "=" + d.description + ";";
    }
    const std::string want = variable == nullptr ? "*default=Default out;kvrout=Line one line two;"
                                                 : "default=Default out;*kvrout=Line one line two;";
    EXPECT_EQ(seen, want);
  }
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

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A sound card's pace: reads a FIFO no faster than `bytes_per_second`, through a pipe buffer of
// one page, until the writer closes it. (The file plugin over a null slave takes bytes as fast
// as they come, which would hide every gap in the feeding.)
class PacedReader {
 public:
  PacedReader(std::string path, double bytes_per_second)
      : path_(std::move(path)), rate_(bytes_per_second) {
    // The read end is open and the pipe small before the plugin can open the write end: once the
    // pipe holds more than a page it can no longer shrink, and its 64 KiB would hide the pace.
    if (mkfifo(path_.c_str(), 0600) != 0) return;
    fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    made_ = fd_ >= 0 && fcntl(fd_, F_SETPIPE_SZ, 4096) >= 0 &&
            fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK) == 0;
    if (made_) thread_ = std::thread([this] { read_all(); });
  }
  ~PacedReader() {
    // A writer that never came: open and close the write end so that the reader's wait ends.
    if (!finished_.load()) ::close(::open(path_.c_str(), O_WRONLY | O_NONBLOCK));
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    std::remove(path_.c_str());
  }
  bool made() const { return made_; }
  std::vector<std::uint8_t> bytes() {
    if (thread_.joinable()) thread_.join();
    return bytes_;
  }

 private:
  void read_all() {
    pollfd first{fd_, POLLIN, 0};
    while (poll(&first, 1, -1) < 0) {  // until the plugin's first bytes, or its close
    }
    constexpr std::size_t kChunk = 480;  // 5 ms of 48 kHz 16-bit sound
    const std::int64_t start = now_ns();
    std::uint8_t buffer[kChunk];
    for (;;) {
      const double allowed = static_cast<double>(now_ns() - start) / 1e9 * rate_ + kChunk;
      if (static_cast<double>(bytes_.size()) + kChunk > allowed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const ssize_t n = ::read(fd_, buffer, kChunk);
      if (n <= 0) break;
      bytes_.insert(bytes_.end(), buffer, buffer + n);
    }
    finished_.store(true);
  }

  std::string path_;
  double rate_;
  bool made_ = false;
  int fd_ = -1;
  std::atomic<bool> finished_{false};
  std::vector<std::uint8_t> bytes_;
  std::thread thread_;
};

TEST_F(AudioOutAlsa, SmallBlocksKeepPaceWithAPacedDevice) {
  constexpr int32_t kRate = 48000, kBlock = 100;
  PacedReader reader(base_ + ".fifo", kRate * 2.0);
  ASSERT_TRUE(reader.made());
  use_config(file_plugin_into(base_ + ".fifo"));
  const auto samples = ramp16(kRate);  // one second
  KvrAudioOutOpenStreaming(object_, nullptr, kRate, 2, 1);
  ASSERT_NE(object_->device->handle, nullptr) << "the file plugin's PCM did not open";
  const std::int64_t start = now_ns();
  for (int32_t at = 0; at < kRate; at += kBlock) {
    KvrAudioOutPlayStreaming(object_, samples.data() + at, kBlock);
  }
  EXPECT_EQ(KvrAudioOutCloseStreaming(object_), 0);
  const double seconds = static_cast<double>(now_ns() - start) / 1e9;
  EXPECT_EQ(reader.bytes(), bytes_of(samples.data(), samples.size() * 2));
  EXPECT_GT(seconds, 0.85);  // the reader's pace, less what the pipe and the plugin hold
  EXPECT_LT(seconds, 2.2) << "the writer let the device run dry";  // 100 ms polls: 2.9 s
}

// A process forks during a streaming playback, with buffers still queued. The child's copy of
// the object belongs to a device whose feeding thread stayed in the parent: the child's writes
// and close must neither hang nor reach the parent's PCM, and the parent's playback goes on whole.
TEST_F(AudioOutAlsa, ForkedChildLeavesTheParentsPlaybackAlone) {
  constexpr int32_t kRate = 16000, kBlock = 400;  // past the pre-buffer before the fork
  PacedReader reader(base_ + ".fifo", kRate * 2.0);
  ASSERT_TRUE(reader.made());
  use_config(file_plugin_into(base_ + ".fifo"));
  const auto samples = ramp16(kRate);  // one second; the fork comes with half of it queued
  KvrAudioOutOpenStreaming(object_, nullptr, kRate, 2, 1);
  ASSERT_NE(object_->device->handle, nullptr) << "the file plugin's PCM did not open";
  constexpr int32_t kHalf = kRate / 2;
  for (int32_t at = 0; at < kHalf; at += kBlock) {
    KvrAudioOutPlayStreaming(object_, samples.data() + at, kBlock);
  }
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    const auto mine = ramp16(kBlock, 9000);
    for (int i = 0; i < 40; ++i) KvrAudioOutPlayStreaming(object_, mine.data(), kBlock);
    KvrAudioOutCloseStreaming(object_);
    KvrAudioOutDestroy(object_);
    _exit(0);
  }
  EXPECT_EQ(kvr_test::wait_bounded(child, 20), 0) << "the child hung or crashed (-1)";
  for (int32_t at = kHalf; at < kRate; at += kBlock) {
    KvrAudioOutPlayStreaming(object_, samples.data() + at, kBlock);
  }
  EXPECT_EQ(KvrAudioOutCloseStreaming(object_), 0);
  EXPECT_EQ(reader.bytes(), bytes_of(samples.data(), samples.size() * 2));
}

// A thread plays short streams, each opening and closing the PCM, while the main thread forks
// over and over. libasound's configuration lock is taken inside the open and the close, and a
// child forked while the other thread held it would wait for it for ever in its own first open:
// every child must end, its playback either played or refused as with no device.
TEST_F(AudioOutAlsa, ChildForkedDuringAnotherThreadsOpenOrCloseNeverHangs) {
  KVR_SKIP_UNDER_SANITIZER();
  if (kvr::test::kUnderQemu) {
    GTEST_SKIP() << "under qemu-user: a thread started in the forked child of a threaded program "
                    "fails one of the emulator's own assertions";
  }
  use_config("pcm.!default { type null }\n");
  std::atomic<bool> stop{false};
  std::atomic<int> playbacks{0};
  std::thread player([&] {
    KvrAudioOut* mine = KvrAudioOutCreate();
    const auto samples = ramp16(64);
    while (!stop.load()) {
      KvrAudioOutPlayRawData(mine, samples.data(), 64, 8000);
      playbacks.fetch_add(1);
    }
    KvrAudioOutDestroy(mine);
  });
  while (playbacks.load() == 0) std::this_thread::yield();
  int hung = 0, failed = 0;
  for (int i = 0; i < 400 && hung == 0; ++i) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      const auto samples = ramp16(64, 5);
      KvrAudioOutPlayRawData(object_, samples.data(), 64, 8000);
      _exit(0);
    }
    const int code = kvr_test::wait_bounded(child, 30);  // the machine may be loaded
    hung += code == -1;
    failed += code > 0;
  }
  stop.store(true);
  player.join();
  EXPECT_EQ(hung, 0) << "a child hung (or crashed) in its playback";
  EXPECT_EQ(failed, 0);
}

// Another thread reads the object's outcome over and over while the main thread forks: a child
// forked while that reader held the lock of the outcome's texts would wait for it for ever in
// its own first playback, which writes them. Every child must end.
TEST_F(AudioOutAlsa, ChildForkedWhileAnotherThreadReadsTheOutcomeNeverHangs) {
  KVR_SKIP_UNDER_SANITIZER();
  if (kvr::test::kUnderQemu) {
    GTEST_SKIP() << "under qemu-user: the forked child of a threaded program is not reliable";
  }
  use_config("pcm.!default { type null }\n");
  const auto samples = ramp16(64);
  ASSERT_EQ(KvrAudioOutSetDevice(object_, "no-such-device"), 0);
  KvrAudioOutPlayRawData(object_, samples.data(), 64, 8000);  // a name and a reason to copy
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::thread reader([&] {
    KvrAudioOutcome outcome;
    while (!stop.load()) {
      KvrAudioOutGetOutcome(object_, &outcome);
      reads.fetch_add(1);
    }
  });
  while (reads.load() == 0) std::this_thread::yield();
  int hung = 0, failed = 0;
  for (int i = 0; i < 200 && hung == 0; ++i) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      KvrAudioOutSetDevice(object_, nullptr);
      KvrAudioOutPlayRawData(object_, samples.data(), 64, 8000);
      KvrAudioOutcome outcome;
      KvrAudioOutGetOutcome(object_, &outcome);
      _exit(outcome.device == KVR_AUDIO_DEVICE_OPENED ? 0 : 3);
    }
    const int code = kvr_test::wait_bounded(child, 30);  // the machine may be loaded
    hung += code == -1;
    failed += code > 0;
  }
  stop.store(true);
  reader.join();
  EXPECT_EQ(hung, 0) << "a child hung in its playback";
  EXPECT_EQ(failed, 0);
}

// The first backend choice loads libasound inside a guarded static: a child forked while
// another thread was inside it would wait for that static for ever. Only a fresh process makes
// the choice, so the test runs itself again, each run forking while a thread makes it.
constexpr const char* kFirstChoiceVariable = "KVR_TEST_FORK_DURING_FIRST_CHOICE";

TEST(AudioOutAlsaFirstChoice, ChildForkedDuringTheBackendChoiceNeverHangs) {
  KVR_SKIP_UNDER_SANITIZER();
  if (kvr::test::kUnderQemu) {
    GTEST_SKIP() << "under qemu-user: the re-exec through /proc/self/exe starts a program of "
                    "another architecture, which the build machine cannot run by itself";
  }
  if (std::getenv(kFirstChoiceVariable) != nullptr) {  // the fresh process
    std::atomic<bool> chosen{false};
    std::thread chooser([&] {
      kvr::platform::device_ops();
      chosen.store(true);
    });
    std::vector<pid_t> children;
    while (!chosen.load() && children.size() < 200) {
      const pid_t child = fork();
      ASSERT_NE(child, -1);
      if (child == 0) {
        KvrAudioOut* object = KvrAudioOutCreate();
        const auto samples = ramp16(64, 5);
        KvrAudioOutPlayRawData(object, samples.data(), 64, 8000);
        _exit(0);
      }
      children.push_back(child);
    }
    chooser.join();
    int hung = 0;
    for (pid_t child : children) hung += kvr_test::wait_bounded(child, 30) != 0;
    EXPECT_EQ(hung, 0) << "of " << children.size() << " children";
    return;
  }
  const std::string config =
      ::testing::TempDir() + "audioout_alsa_first_choice_" + std::to_string(getpid()) + ".conf";
  std::ofstream(config) << "pcm.!default { type null }\n";
  setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  setenv(kFirstChoiceVariable, "1", 1);
  for (int round = 0; round < 20; ++round) {
    const pid_t run = fork();
    ASSERT_NE(run, -1);
    if (run == 0) {
      execl("/proc/self/exe", "audioout_alsa_test",
            "--gtest_filter=AudioOutAlsaFirstChoice.ChildForkedDuringTheBackendChoiceNeverHangs",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_EQ(kvr_test::wait_bounded(run, 120), 0) << "round " << round;
  }
  unsetenv(kFirstChoiceVariable);
  std::remove(config.c_str());
}

#ifdef KVR_FAULT_PLUGIN
// A device whose writes fail with underruns: on every write, the feeder gives the PCM up after a
// few recoveries and the playback still ends; on some writes, recovery plays every byte.
struct FaultCase {
  const char* name;
  int fail_every;
  bool all_arrive;
};
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}
constexpr FaultCase kFaultCases[] = {
    {"every_write_underruns", 1, false},
    {"every_third_write_underruns", 3, true},
};

class AudioOutAlsaFaults : public AudioOutAlsa, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(AudioOutAlsaFaults, PlaybackEndsAndPlaysWhatTheDeviceTook) {
  const std::string count = base_ + ".count";
  use_config("pcm_type.kvrfault { lib \"" KVR_FAULT_PLUGIN
             "\" }\n"
             "pcm.!default {\n  type kvrfault\n  fail_every " +
             std::to_string(GetParam().fail_every) + "\n  capture \"" + capture_ +
             "\"\n  count \"" + count + "\"\n}\n");
  std::vector<std::uint8_t> played;
  std::atomic<bool> opened{false}, returned{false};
  const std::uint32_t losses = kvr::platform::device_losses();
  std::thread player([&] {
    KvrAudioOutOpenStreaming(object_, nullptr, 8000, 2, 1);
    opened.store(object_->device->handle != nullptr);
    for (int block = 0; block < 20; ++block) {
      const auto samples = ramp16(1000, block * 1000);
      KvrAudioOutPlayStreaming(object_, samples.data(), 1000);
      const auto bytes = bytes_of(samples.data(), 2000);
      played.insert(played.end(), bytes.begin(), bytes.end());
    }
    KvrAudioOutCloseStreaming(object_);
    returned.store(true);
  });
  for (int ms = 0; ms < 30000 && !returned.load(); ++ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!returned.load()) {  // the player hangs: nothing to join, so end here with the reason
    std::fprintf(stderr, "the playback did not end within 30 s on a failing device\n");
    std::_Exit(1);
  }
  player.join();
  ASSERT_TRUE(opened.load()) << "the fault-injecting PCM did not open";
  long writes = -1;
  std::ifstream(count) >> writes;
  std::remove(count.c_str());
  // The player's calls report nothing; the outcome and the device layer's count tell.
  EXPECT_EQ(kvr::platform::device_losses() - losses, GetParam().all_arrive ? 0u : 1u);
  KvrAudioOutcome outcome{};
  ASSERT_EQ(KvrAudioOutGetOutcome(object_, &outcome), 0);
  EXPECT_EQ(outcome.device, KVR_AUDIO_DEVICE_OPENED);
  EXPECT_EQ(outcome.playing, 0);
  EXPECT_EQ(outcome.lost, GetParam().all_arrive ? 0 : 1);
  EXPECT_GE(outcome.underruns, 1);
  if (GetParam().all_arrive) {
    EXPECT_EQ(outcome.samplesAccepted, 20000);
    EXPECT_EQ(outcome.samplesAtLoss, 0);
  } else {
    EXPECT_EQ(outcome.samplesAccepted, 0);
  }
  if (GetParam().all_arrive) {
    EXPECT_EQ(captured(), played);
  } else {
    EXPECT_TRUE(captured().empty());
    EXPECT_GE(writes, 2);   // it was retried...
    EXPECT_LE(writes, 10);  // ...a few times only
  }
}

INSTANTIATE_TEST_SUITE_P(AudioOutAlsa, AudioOutAlsaFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace kvr::test
