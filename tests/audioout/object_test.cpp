// tests/audioout/object_test.cpp: the audio-out object: reference counts, the thread's record,
// driver tables (copies, attach, detach) and the play calls through recording tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audioout/audioout_internal.h"
#include "testing/sim/sim_device.h"
#include "tests/audioout/recording_drivers.h"

namespace kvr::test {
namespace {

namespace sim = kvr::platform::sim;

// The two detach routines differ only in the name they record, which lets a test tell whose table
// was detached and with which context.
int32_t detach_a(intptr_t context) {
  recorder().calls.push_back({"detach_a", context});
  return 0;
}
int32_t detach_b(intptr_t context) {
  recorder().calls.push_back({"detach_b", context});
  return 0;
}

// Holds the thread's common record for the test, so that memory figures compare like with like.
class AudioOutObject : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder is shared by the tests, so both its calls and its preset results, such as
    // attachResult, have to start afresh.
    recorder() = Recorder{};
    // With every open refused, the default routines play silently and no test has to complete
    // blocks.
    sim::install(sim::Mode::kRefuse);
    ASSERT_NE(GetGlobalCommonPtr(), nullptr);
    // This extra use keeps the record alive when a test's object is finally released. TearDown
    // gives it back through DeleteCommonTlsValue.
    IncrementCommonTlsCount();
    // Read only after the record exists, so its memory is part of the figure and a test that
    // cleans up returns to exactly this value.
    baseline_ = live_bytes();
  }
  void TearDown() override {
    DeleteCommonTlsValue();
    sim::uninstall();
  }
  uint32_t baseline_ = 0;
};

TEST_F(AudioOutObject, CreateCountsReferencesOnTheThreadsRecord) {
  GlobalCommon* common = GetGlobalCommonPtr();
  // Already includes the use held by the fixture, so the checks below are relative to it.
  const int32_t uses = common->useCount;
  KvrAudioOut* a = KvrAudioOutCreate();
  KvrAudioOut* b = KvrAudioOutCreate();
  ASSERT_NE(a, nullptr);
  // The second create hands out the thread's existing object and only raises its count.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->refCount, 2);
  EXPECT_EQ(common->audioOut, a);
  EXPECT_EQ(common->useCount, uses + 1);  // once per object, not once per call
  EXPECT_EQ(a->ownsDevice, 1);
  EXPECT_NE(a->device, nullptr);
  EXPECT_EQ(a->drivers, nullptr);
  // Until something else is set, the context handed to a table's routines is the object's own
  // address.
  EXPECT_EQ(a->context, reinterpret_cast<intptr_t>(a));

  // While references remain, the result is the new count, here 2 - 1 = 1, and the object stays on
  // the record.
  EXPECT_EQ(KvrAudioOutDestroy(a), 1);
  EXPECT_EQ(common->audioOut, a);
  EXPECT_EQ(a->refCount, 1);
  EXPECT_EQ(KvrAudioOutDestroy(a), uses);  // DeleteCommonTlsValue: the test still holds one use
  EXPECT_EQ(common->audioOut, nullptr);
  EXPECT_EQ(common->useCount, uses);
  EXPECT_EQ(live_bytes(), baseline_);

  KvrAudioOut* fresh = KvrAudioOutCreate();  // a later create makes a fresh object
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->refCount, 1);
  KvrAudioOutDestroy(fresh);
}

TEST_F(AudioOutObject, DestroyOfNullOrOfACountOfZeroDoesNothing) {
  EXPECT_EQ(KvrAudioOutDestroy(nullptr), 0);
  // This object lives on the stack, so a destroy that went on to free it would be an error. The
  // zero count has to stop it, and must not drop to -1.
  KvrAudioOut idle{};
  EXPECT_EQ(KvrAudioOutDestroy(&idle), 0);
  EXPECT_EQ(idle.refCount, 0);
}

TEST_F(AudioOutObject, FinalReleaseEmptiesTheErrorList) {
  KvrAudioOut* a = KvrAudioOutCreate();
  ErrorSet(-3, "left over");
  ASSERT_NE(ErrorGet(), nullptr);
  KvrAudioOutDestroy(a);
  EXPECT_EQ(ErrorGet(), nullptr);
  // Back at the baseline, so neither the object nor the error entry is left allocated.
  EXPECT_EQ(live_bytes(), baseline_);
}

TEST_F(AudioOutObject, GetApiVersionIs400) {
  EXPECT_EQ(KvrAudioOutGetApiVersion(), 400);
}

TEST_F(AudioOutObject, SetDriversReturnsAttachsResult) {
  KvrAudioOut* a = KvrAudioOutCreate();
  // Any value other than 0 would do: it shows that attach's own result is passed through, while
  // the cases below without an attach call give 0.
  recorder().attachResult = 7;
  EXPECT_EQ(KvrAudioOutSetDrivers(a, &kFullTable), 7);
  ASSERT_EQ(recorder().calls.size(), 1u);
  EXPECT_EQ(recorder().calls[0].what, "attach");
  EXPECT_EQ(recorder().calls[0].context, a->context);

  const KvrAudioDrivers noAttach{nullptr, rec_open, rec_write, rec_close, nullptr};
  EXPECT_EQ(KvrAudioOutSetDrivers(a, &noAttach), 0);
  EXPECT_EQ(KvrAudioOutSetDrivers(a, nullptr), 0);
  EXPECT_EQ(KvrAudioOutSetDrivers(nullptr, &kFullTable), 0);
  KvrAudioOutDestroy(a);
  EXPECT_EQ(live_bytes(), baseline_);
}

TEST_F(AudioOutObject, DetachOnlyAtFinalReleaseAndOnlyForTheLastTable) {
  KvrAudioOut* a = KvrAudioOutCreate();
  // Raises the count to 2, so the first destroy below is not the final release and must not
  // detach.
  KvrAudioOutCreate();
  const KvrAudioDrivers tableA{nullptr, rec_open, rec_write, rec_close, detach_a};
  const KvrAudioDrivers tableB{nullptr, rec_open, rec_write, rec_close, detach_b};
  KvrAudioOutSetDrivers(a, &tableA);
  KvrAudioOutSetDrivers(a, &tableB);
  EXPECT_EQ(KvrAudioOutDestroy(a), 1);
  EXPECT_TRUE(recorder().calls.empty());
  // Read before the final destroy, since the object cannot be used after it.
  const intptr_t context = a->context;
  KvrAudioOutDestroy(a);
  // A single call in all: replacing tableA did not run detach_a, neither at once nor at the final
  // release.
  ASSERT_EQ(recorder().calls.size(), 1u);
  EXPECT_EQ(recorder().calls[0].what, "detach_b");
  EXPECT_EQ(recorder().calls[0].context, context);
  EXPECT_EQ(live_bytes(), baseline_);
}

// Setting null drops the table without calling its detach, and the final release then has no table
// left to detach.
TEST_F(AudioOutObject, RemovedTableIsNeverDetached) {
  KvrAudioOut* a = KvrAudioOutCreate();
  const KvrAudioDrivers tableA{nullptr, rec_open, rec_write, rec_close, detach_a};
  KvrAudioOutSetDrivers(a, &tableA);
  KvrAudioOutSetDrivers(a, nullptr);
  EXPECT_EQ(a->drivers, nullptr);
  EXPECT_EQ(a->ownsDevice, 0);  // the object never gets its device state back
  EXPECT_EQ(a->device, nullptr);
  KvrAudioOutDestroy(a);
  EXPECT_TRUE(recorder().calls.empty());
  EXPECT_EQ(live_bytes(), baseline_);
}

// Null only has an effect once a table is set. In the default state the object keeps the very same
// device state, unlike after a removal.
TEST_F(AudioOutObject, SetDriversWithNullInTheDefaultStateChangesNothing) {
  KvrAudioOut* a = KvrAudioOutCreate();
  WaveOutState* device = a->device;
  EXPECT_EQ(KvrAudioOutSetDrivers(a, nullptr), 0);
  EXPECT_EQ(a->ownsDevice, 1);
  EXPECT_EQ(a->device, device);
  KvrAudioOutDestroy(a);
}

TEST_F(AudioOutObject, GetDriversGivesTheLibrarysCopy) {
  KvrAudioOut* a = KvrAudioOutCreate();
  // Starts as a non-null pointer, so the null checked below must have been stored by the call. The
  // address is only a marker and nothing is written through it.
  KvrAudioDrivers* out = &const_cast<KvrAudioDrivers&>(kFullTable);
  KvrAudioOutGetDrivers(a, &out);
  EXPECT_EQ(out, nullptr);

  KvrAudioDrivers table = kFullTable;
  KvrAudioOutSetDrivers(a, &table);
  KvrAudioOutGetDrivers(a, &out);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, &table);
  EXPECT_EQ(std::memcmp(out, &table, sizeof table), 0);
  table.write = nullptr;  // the caller's table need not outlive the call
  EXPECT_EQ(out->write, kFullTable.write);

  // The pointer still holds the copy from above, so this shows that a null object clears it too.
  KvrAudioOutGetDrivers(nullptr, &out);
  EXPECT_EQ(out, nullptr);
  // A null place for the result must be tolerated.
  KvrAudioOutGetDrivers(a, nullptr);
  KvrAudioOutSetDrivers(a, nullptr);
  KvrAudioOutGetDrivers(a, &out);
  EXPECT_EQ(out, nullptr);
  KvrAudioOutDestroy(a);
}

TEST_F(AudioOutObject, PlayCallsHandThePlayerOnlyTheDeviceSteps) {
  KvrAudioOut* a = KvrAudioOutCreate();
  // Comes back from KvrAudioOutPlayWaveData below, which shows that the play call returns the
  // result of the table's close.
  recorder().closeResult = 42;
  KvrAudioOutSetDrivers(a, &kFullTable);
  const auto samples = ramp16(100);
  KvtWave* wave = KVTWaveAlloc(const_cast<int16_t*>(samples.data()), 100, 16000);
  ASSERT_NE(wave, nullptr);
  EXPECT_EQ(KvrAudioOutPlayWaveData(a, wave), 42);
  // The samples belong to the vector, so the wave must let go of them before it is freed.
  wave->samples = nullptr;
  KVTWaveFree(wave);
  std::vector<std::string> seen;
  for (const Call& c : recorder().calls) seen.push_back(c.what);
  // Attach comes from setting the table; the play itself makes just the other three calls. Detach
  // is missing because it waits for the final release.
  EXPECT_EQ(seen, (std::vector<std::string>{"attach", "open", "write", "close"}));
  const Call open = recorder().only("open")[0];
  EXPECT_TRUE(open.statusGiven);
  EXPECT_EQ(open.rate, 16000);
  EXPECT_EQ(open.openArg, 4);
  EXPECT_EQ(open.bytesPerSample, 2);
  EXPECT_EQ(open.formatTag, 1);
  // 100 samples of 2 bytes give 200 bytes.
  EXPECT_EQ(recorder().written_bytes(), bytes_of(samples.data(), 200));
  EXPECT_EQ(KvrAudioOutPlayWaveData(nullptr, wave), 0);
  EXPECT_EQ(KvrAudioOutPlayWaveData(a, nullptr), 0);
  KvrAudioOutDestroy(a);
}

TEST_F(AudioOutObject, PlayRawDataLeavesTheCallersBufferAlone) {
  KvrAudioOut* a = KvrAudioOutCreate();
  KvrAudioOutSetDrivers(a, &kFullTable);
  const auto samples = ramp16(8000);
  // Kept for comparison, so that any change made in place, such as a swap of bytes, would show.
  const auto copy = samples;
  KvrAudioOutPlayRawData(a, samples.data(), 8000, 8000);
  EXPECT_EQ(samples, copy);
  const auto writes = recorder().only("write");
  ASSERT_EQ(writes.size(), 1u);  // one second at 8000 samples/s, past the pre-buffer unchanged
  // The table receives the caller's own pointer, so the samples reach it without a copy in
  // between.
  EXPECT_EQ(writes[0].samples, samples.data());
  EXPECT_EQ(writes[0].count, 8000);
  EXPECT_EQ(recorder().only("open")[0].rate, 8000);

  // Drops the calls of the first play. Each call below has one unusable argument (no samples, a
  // count of 0, a rate of 0, no object) and must return before even the open.
  recorder().calls.clear();
  KvrAudioOutPlayRawData(a, nullptr, 8000, 8000);
  KvrAudioOutPlayRawData(a, samples.data(), 0, 8000);
  KvrAudioOutPlayRawData(a, samples.data(), 8000, 0);
  KvrAudioOutPlayRawData(nullptr, samples.data(), 8000, 8000);
  EXPECT_TRUE(recorder().calls.empty());
  KvrAudioOutDestroy(a);
  EXPECT_EQ(live_bytes(), baseline_);
}

// Uses EXPECT because ASSERT needs a function that returns void. An empty list still creates the
// file, of length 0, and binary mode keeps Windows from changing line-end bytes.
std::string write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = ::testing::TempDir() + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f != nullptr) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

TEST_F(AudioOutObject, PlayWaveOfARawFilePlaysItsBytesAt11025) {
  KvrAudioOut* a = KvrAudioOutCreate();
  KvrAudioOutSetDrivers(a, &kFullTable);
  // Eight bytes make four samples, low byte first: 0xFE 0xFF is 0xFFFE, or -2, and 0x00 0x80 is
  // 0x8000, the lowest 16-bit value.
  const std::vector<std::uint8_t> bytes{0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF, 0x00, 0x80};
  // The upper-case extension has to be recognised as raw too. Such a file has no header to give a
  // rate, so the open gets 11025.
  const std::string path = write_file("audioout_speech.RAW", bytes);
  KvrAudioOutPlayWave(a, path.c_str());
  const auto opens = recorder().only("open");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].rate, 11025);
  EXPECT_EQ(opens[0].bytesPerSample, 2);
  EXPECT_EQ(opens[0].formatTag, 1);
  // The file's little-endian samples, as values in the host's order.
  EXPECT_EQ(recorder().written_samples(),
            (std::vector<std::int16_t>{0x0201, 0x0403, -2, static_cast<std::int16_t>(0x8000)}));
  std::remove(path.c_str());
  KvrAudioOutDestroy(a);
  EXPECT_EQ(live_bytes(), baseline_);
}

// The form size of 42 in the header is 4 for WAVE, 8 + 16 for the format chunk and 8 + 6 for the
// data chunk. The rate bytes 0x22 0x56 are 0x5622, or 22050.
TEST_F(AudioOutObject, PlayWaveOfARiffFilePlaysItsSamplesAtItsRate) {
  KvrAudioOut* a = KvrAudioOutCreate();
  KvrAudioOutSetDrivers(a, &kFullTable);
  // A 16-bit mono RIFF WAVE file at 22050 samples/s with three samples.
  const std::vector<std::uint8_t> wav{
      'R',  'I',  'F', 'F', 42,   0,    0, 0, 'W',  'A',  'V',  'E',  // form
      'f',  'm',  't', ' ', 16,   0,    0, 0, 1,    0,    1,    0,    // PCM, mono
      0x22, 0x56, 0,   0,   0x44, 0xAC, 0, 0, 2,    0,    16,   0,    // 22050, 44100, 2, 16
      'd',  'a',  't', 'a', 6,    0,    0, 0, 0x10, 0x00, 0xF0, 0xFF, 0x34, 0x12};
  const std::string path = write_file("audioout_speech.wav", wav);
  KvrAudioOutPlayWave(a, path.c_str());
  const auto opens = recorder().only("open");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].rate, 22050);
  // Only the 6 bytes of the data chunk are played; 0xF0 0xFF is 0xFFF0, or -16.
  EXPECT_EQ(recorder().written_samples(), (std::vector<std::int16_t>{0x0010, -16, 0x1234}));
  std::remove(path.c_str());
  KvrAudioOutDestroy(a);
  EXPECT_EQ(live_bytes(), baseline_);
}

TEST_F(AudioOutObject, PlayWaveWithNothingToPlayLeaksNothing) {
  KvrAudioOut* a = KvrAudioOutCreate();
  KvrAudioOutSetDrivers(a, &kFullTable);
  // Forgets the attach from setting the table, so the check for no calls at the end speaks only of
  // the plays.
  recorder().calls.clear();
  const std::string empty = write_file("audioout_empty.raw", {});
  const std::string text =
      write_file("audioout_text.wav", {'h', 'e', 'l', 'l', 'o', '!', '!', '!'});
  const uint32_t before = live_bytes();
  KvrAudioOutPlayWave(a, empty.c_str());  // SpeechRead gives 0 samples but a buffer
  KvrAudioOutPlayWave(a, (::testing::TempDir() + "audioout_missing.wav").c_str());
  ::testing::internal::CaptureStderr();  // the unknown-type message of the reader
  // The name ends in .wav but the eight bytes hold no RIFF header, so the reader has to turn the
  // file down by its content.
  KvrAudioOutPlayWave(a, text.c_str());
  ::testing::internal::GetCapturedStderr();
  KvrAudioOutPlayWave(a, "");
  KvrAudioOutPlayWave(a, nullptr);
  KvrAudioOutPlayWave(nullptr, empty.c_str());
  EXPECT_EQ(live_bytes(), before);
  EXPECT_TRUE(recorder().calls.empty());
  std::remove(empty.c_str());
  std::remove(text.c_str());
  KvrAudioOutDestroy(a);
}

TEST_F(AudioOutObject, StreamingWithTheDefaultRoutinesReports3000) {
  KvrAudioOut* a = KvrAudioOutCreate();
  // A value the library does not report here, so it shows whether the status was written: 3000
  // with an object, still -77 without one.
  int32_t status = -77;
  KvrAudioOutOpenStreaming(a, &status, 8000, 2, 1);
  EXPECT_EQ(status, 3000);
  EXPECT_EQ(KvrAudioOutCloseStreaming(a), 0);
  status = -77;
  KvrAudioOutOpenStreaming(nullptr, &status, 8000, 2, 1);
  EXPECT_EQ(status, -77);
  EXPECT_EQ(KvrAudioOutCloseStreaming(nullptr), 0);
  KvrAudioOutDestroy(a);
}

TEST_F(AudioOutObject, StreamingEightBitBlocksThroughATable) {
  KvrAudioOut* a = KvrAudioOutCreate();
  recorder().closeResult = 3;
  KvrAudioOutSetDrivers(a, &kFullTable);
  int32_t status = 0;
  KvrAudioOutOpenStreaming(a, &status, 11025, 1, 1);
  EXPECT_EQ(status, 3000);  // the recording open stores nothing
  std::vector<std::uint8_t> block(3000);
  // Multiplying by 7 and cutting to a byte varies the pattern: index 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
  KvrAudioOutPlayStreaming(a, block.data(), 3000);
  // An empty block and a null block between two real ones must add nothing to the stream and must
  // not end it.
  KvrAudioOutPlayStreaming(a, block.data(), 0);
  KvrAudioOutPlayStreaming(a, nullptr, 10);
  KvrAudioOutPlayStreaming(a, block.data(), 3000);
  EXPECT_EQ(KvrAudioOutCloseStreaming(a), 3);
  std::vector<std::uint8_t> twice = block;
  twice.insert(twice.end(), block.begin(), block.end());
  // Compares the joined bytes, 6000 in all, so the test does not depend on how the blocks are
  // divided into writes.
  EXPECT_EQ(recorder().written_bytes(), twice);
  KvrAudioOutDestroy(a);
}

// Driven, then the table removed, or a table without device steps: the object has no device
// state any more, and the default routines play nothing and touch nothing.
TEST_F(AudioOutObject, WithoutDeviceStateTheDefaultRoutinesPlayNothing) {
  // Replaces the fixture's refusing mode, in which the open count stays 0 anyway. Here an open
  // would succeed and be counted, so the zeros at the end prove that none was made.
  sim::install(sim::Mode::kManual);
  const KvrAudioDrivers attachOnly{rec_attach, nullptr, nullptr, nullptr, rec_detach};
  // Two ways to end up with neither a device state nor a table's device steps: null removes the
  // full table, and attachOnly replaces it with one that has no open, write or close.
  const KvrAudioDrivers* tables[] = {nullptr, &attachOnly};
  for (const KvrAudioDrivers* second : tables) {
    KvrAudioOut* a = KvrAudioOutCreate();
    // This first table is what makes the object give up its device state; the second call does not
    // bring it back.
    KvrAudioOutSetDrivers(a, &kFullTable);
    KvrAudioOutSetDrivers(a, second);
    const auto samples = ramp16(9000);
    KvrAudioOutPlayRawData(a, samples.data(), 9000, 8000);
    int32_t status = 0;
    KvrAudioOutOpenStreaming(a, &status, 8000, 2, 1);
    // The status is still 3000, though there is nothing to play on.
    EXPECT_EQ(status, 3000);
    KvrAudioOutPlayStreaming(a, samples.data(), 9000);
    EXPECT_EQ(KvrAudioOutCloseStreaming(a), 0);
    KvrAudioOutDestroy(a);
  }
  EXPECT_EQ(sim::open_count(), 0);
  EXPECT_EQ(sim::written_count(), 0u);
  EXPECT_EQ(live_bytes(), baseline_);
}

}  // namespace
}  // namespace kvr::test
