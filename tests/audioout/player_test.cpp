// tests/audioout/player_test.cpp: the wave-out player with recording routine records: the
// pre-buffer, the status word and the choice between supplied and default routines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audioout/audioout_internal.h"
#include "testing/sim/sim_device.h"
#include "tests/audioout/recording_drivers.h"

namespace kvr::test {
namespace {

namespace sim = kvr::platform::sim;

// Shared setup for the tests that call InitWaveOut, PlayWaveOut and QuitWaveOut directly, handing
// the same routine record to each step. The recorder is one static object for the whole process,
// so it must be reset before each test or calls from an earlier test would be counted.
class AudioOutPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder() = Recorder{};
    sim::install(sim::Mode::kRefuse);  // the default routines never reach a real device here
    object_ = KvrAudioOutCreate();
    ASSERT_NE(object_, nullptr);
  }
  void TearDown() override {
    // The object goes before the simulated device: releasing it ends a playback left open, and the
    // device must still be there for that.
    KvrAudioOutDestroy(object_);
    sim::uninstall();
  }
  KvrAudioOut* object_ = nullptr;
};

// One sequence of blocks and the writes it must cause, split at the moment QuitWaveOut is called.
// All counts are in samples, not bytes.
struct PreBufferCase {
  const char* name;
  int32_t bytesPerSample;
  std::vector<int32_t> blocks;      // sample counts handed to PlayWaveOut
  std::vector<int32_t> beforeQuit;  // sample counts written before QuitWaveOut
  std::vector<int32_t> atQuit;      // sample counts written by QuitWaveOut
};
void PrintTo(const PreBufferCase& c, std::ostream* os) {
  *os << c.name;
}

// The limit is 5000 samples whatever the sample size, and reaching it is enough. In the fourth row
// 10 and 20 are gathered, 30 + 6000 passes the limit, so the 30 go out as one write, then the 6000
// as their own; after that even the block of 5 is written at once. Two blocks of 3000 and 2000
// make exactly 5000 and leave nothing for the close, while 2000 and 2999 stay gathered until it.
const PreBufferCase kPreBufferCases[] = {
    {"one_block_of_4999_waits_for_the_close", 2, {4999}, {}, {4999}},
    {"blocks_of_4999_in_all_wait_for_the_close", 2, {2000, 2999}, {}, {4999}},
    {"blocks_reaching_exactly_5000_overflow", 2, {3000, 2000}, {3000, 2000}, {}},
    {"gathered_blocks_go_first_as_one", 2, {10, 20, 6000, 5}, {30, 6000, 5}, {}},
    {"first_block_of_5000_goes_unchanged", 2, {5000}, {5000}, {}},
    {"first_block_above_5000_then_small_ones", 2, {7000, 1, 2}, {7000, 1, 2}, {}},
    {"eight_bit_4999_waits_for_the_close", 1, {4999}, {}, {4999}},
    {"eight_bit_exactly_5000_overflows", 1, {4000, 1000}, {4000, 1000}, {}},
    {"nothing_played_writes_nothing", 2, {}, {}, {}},
};

class PreBuffer : public AudioOutPlayer, public ::testing::WithParamInterface<PreBufferCase> {};

// Here from is an index among the writes alone, so recorded opens and closes do not shift it.
std::vector<int32_t> write_counts(std::size_t from) {
  std::vector<int32_t> out;
  const auto writes = recorder().only("write");
  for (std::size_t i = from; i < writes.size(); ++i) out.push_back(writes[i].count);
  return out;
}

TEST_P(PreBuffer, HandsBlocksOnAsTheRulesSay) {
  const PreBufferCase& c = GetParam();
  const KvrAudioDrivers routines{nullptr, rec_open, rec_write, rec_close, nullptr};
  InitWaveOut(object_, &routines, nullptr, 8000, 4, c.bytesPerSample, 1);

  std::vector<std::uint8_t> all;
  // When the outer vector grows it moves the inner ones, which keeps their data() addresses, so
  // the pointers recorded earlier can still be compared.
  std::vector<std::vector<int16_t>> keep;  // each block's memory stays alive to compare pointers
  int start = 0;
  for (int32_t n : c.blocks) {
    // Each ramp continues where the last one stopped, so a block written twice, dropped or out of
    // order changes the bytes compared below.
    keep.push_back(ramp16(static_cast<std::size_t>(n), start));
    start += n;
    PlayWaveOut(object_, &routines, keep.back().data(), n);
    // With one byte per sample only the first n bytes of the 2n-byte ramp are played, so only
    // those are expected.
    const auto b = bytes_of(keep.back().data(), static_cast<std::size_t>(n) * c.bytesPerSample);
    all.insert(all.end(), b.begin(), b.end());
  }
  EXPECT_EQ(write_counts(0), c.beforeQuit);
  // Taken before the close, this count separates the writes QuitWaveOut makes from those made
  // while playing.
  const std::size_t before = recorder().only("write").size();
  EXPECT_EQ(QuitWaveOut(object_, &routines), 0);
  EXPECT_EQ(write_counts(before), c.atQuit);
  // Compared over both phases: however the blocks were grouped, the bytes come out complete and in
  // order.
  EXPECT_EQ(recorder().written_bytes(), all);

  // A block that reaches the routine unchanged is the caller's own memory; gathered samples come
  // from the object's pre-buffer.
  const auto writes = recorder().only("write");
  for (const Call& w : writes) {
    bool callers = false;
    for (const auto& k : keep) callers = callers || w.samples == k.data();
    EXPECT_TRUE(callers || w.samples == object_->preBuffer) << "write of " << w.count;
  }
}

INSTANTIATE_TEST_SUITE_P(AudioOutPlayer, PreBuffer, ::testing::ValuesIn(kPreBufferCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the open routine does with the status word, and what the caller then finds there.
struct StatusCase {
  const char* name;
  bool supplied;  // a recording open, else the default routines
  bool stores;
  // Used only when stores is true.
  int32_t stored;
  int32_t expected;
};
void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.name;
}

// An open that stores -1 ends like one that stores nothing, with 3000; 0 and 77 are kept as they
// are.
const StatusCase kStatusCases[] = {
    {"default_routines_give_3000", false, false, 0, 3000},
    {"open_storing_nothing_gives_3000", true, false, 0, 3000},
    {"open_storing_0_keeps_0", true, true, 0, 0},
    {"open_storing_77_keeps_77", true, true, 77, 77},
    {"open_storing_minus_1_counts_as_nothing", true, true, -1, 3000},
};

class Status : public AudioOutPlayer, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Status, WordAfterTheOpen) {
  const StatusCase& c = GetParam();
  recorder().openStores = c.stores;
  recorder().openStatus = c.stored;
  const KvrAudioDrivers routines{nullptr, rec_open, rec_write, rec_close, nullptr};
  // A value that no row expects, so a word left untouched fails the test.
  int32_t status = 12345;
  InitWaveOut(object_, c.supplied ? &routines : nullptr, &status, 16000, 4, 2, 1);
  EXPECT_EQ(status, c.expected);
  EXPECT_EQ(QuitWaveOut(object_, c.supplied ? &routines : nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(AudioOutPlayer, Status, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioOutPlayer, OpenGetsItsArgumentsAndANullStatusStaysNull) {
  const KvrAudioDrivers routines{nullptr, rec_open, nullptr, nullptr, nullptr};
  InitWaveOut(object_, &routines, nullptr, 22050, 9, 1, 7);
  const auto opens = recorder().only("open");
  ASSERT_EQ(opens.size(), 1u);
  // The caller's null reaches the routine as null; the player does not pass a word of its own
  // instead.
  EXPECT_FALSE(opens[0].statusGiven);
  EXPECT_EQ(opens[0].rate, 22050);
  EXPECT_EQ(opens[0].openArg, 9);  // handed on unchanged, not stored
  EXPECT_EQ(opens[0].bytesPerSample, 1);
  EXPECT_EQ(opens[0].formatTag, 7);
  // rec_write casts this context back to the object to read its sample size.
  EXPECT_EQ(opens[0].context, object_->context);
  EXPECT_EQ(object_->sampleRate, 22050);
  EXPECT_EQ(object_->bytesPerSample, 1);
  EXPECT_EQ(object_->formatTag, 7);
  EXPECT_EQ(object_->flushed, 0);
  EXPECT_EQ(object_->fill, 0);
}

// One device step is enough for the record to be used as a whole: its missing steps are skipped,
// not filled in from the default routines.
TEST_F(AudioOutPlayer, RecordWithOnlyWriteOpensNothingAndClosesWithZero) {
  const KvrAudioDrivers routines{nullptr, nullptr, rec_write, nullptr, nullptr};
  // A device that would open, so that an open count of 0 means it was never asked.
  sim::install(sim::Mode::kManual);
  InitWaveOut(object_, &routines, nullptr, 8000, 4, 2, 1);
  const auto block = ramp16(6000);
  PlayWaveOut(object_, &routines, block.data(), 6000);
  EXPECT_EQ(QuitWaveOut(object_, &routines), 0);
  EXPECT_EQ(sim::open_count(), 0);  // the default open was not used for the missing step
  ASSERT_EQ(recorder().only("write").size(), 1u);
  EXPECT_EQ(recorder().calls.size(), 1u);
}

TEST_F(AudioOutPlayer, RecordWithOnlyCloseDropsBlocksAndReturnsItsResult) {
  recorder().closeResult = 42;
  const KvrAudioDrivers routines{nullptr, nullptr, nullptr, rec_close, nullptr};
  InitWaveOut(object_, &routines, nullptr, 8000, 4, 2, 1);
  const auto block = ramp16(6000);
  PlayWaveOut(object_, &routines, block.data(), 100);
  // 100 + 6000 passes the limit, so the pre-buffer counts as flushed even though there is no write
  // routine to take the samples.
  PlayWaveOut(object_, &routines, block.data(), 6000);
  EXPECT_EQ(object_->flushed, 1);
  EXPECT_EQ(QuitWaveOut(object_, &routines), 42);
  EXPECT_TRUE(recorder().only("write").empty());
}

// Attach and detach are not device steps: a record holding only these selects the default
// routines, and neither of the two is called here.
TEST_F(AudioOutPlayer, RecordWithoutDeviceStepsMeansTheDefaultRoutines) {
  const KvrAudioDrivers routines{rec_attach, nullptr, nullptr, nullptr, rec_detach};
  sim::install(sim::Mode::kRefuse);
  int32_t status = 0;
  InitWaveOut(object_, &routines, &status, 8000, 4, 2, 1);
  EXPECT_EQ(status, 3000);
  EXPECT_EQ(sim::last_format().samples_per_sec, 8000u);  // the default open asked the device
  EXPECT_EQ(QuitWaveOut(object_, &routines), 0);
  EXPECT_TRUE(recorder().calls.empty());
}

TEST_F(AudioOutPlayer, FourBytesPerSampleOpensAndClosesButPlaysNothing) {
  recorder().closeResult = 5;
  const KvrAudioDrivers routines{nullptr, rec_open, rec_write, rec_close, nullptr};
  InitWaveOut(object_, &routines, nullptr, 8000, 4, 4, 1);
  // 12000 16-bit samples are 24000 bytes, enough for the 6000 four-byte samples announced below.
  const auto block = ramp16(12000);
  PlayWaveOut(object_, &routines, block.data(), 10);
  PlayWaveOut(object_, &routines, block.data(), 6000);
  EXPECT_EQ(QuitWaveOut(object_, &routines), 5);
  EXPECT_EQ(recorder().only("open").size(), 1u);
  EXPECT_TRUE(recorder().only("write").empty());
  EXPECT_EQ(recorder().only("close").size(), 1u);

  // The default open asks the device for 32 bits per sample.
  InitWaveOut(object_, nullptr, nullptr, 8000, 4, 4, 1);
  EXPECT_EQ(sim::last_format().bits_per_sample, 32);
  // 32 bits are 4 bytes, so a block of 4 bytes holds one channel.
  EXPECT_EQ(sim::last_format().block_align, 4);
  EXPECT_EQ(QuitWaveOut(object_, nullptr), 0);
}

TEST_F(AudioOutPlayer, NegativeCountsAndNullSamplesGatherNothing) {
  const KvrAudioDrivers routines{nullptr, rec_open, rec_write, rec_close, nullptr};
  InitWaveOut(object_, &routines, nullptr, 8000, 4, 2, 1);
  const auto block = ramp16(10);
  PlayWaveOut(object_, &routines, block.data(), -5);
  PlayWaveOut(object_, &routines, nullptr, 10);
  // Checked before the valid block, which must then be the only content of the write at the close:
  // 10 samples, 20 bytes.
  EXPECT_EQ(object_->fill, 0);
  PlayWaveOut(object_, &routines, block.data(), 10);
  EXPECT_EQ(QuitWaveOut(object_, &routines), 0);
  ASSERT_EQ(recorder().only("write").size(), 1u);
  EXPECT_EQ(recorder().written_bytes(), bytes_of(block.data(), 20));
}

TEST_F(AudioOutPlayer, NullObjectDoesNothing) {
  const KvrAudioDrivers routines{nullptr, rec_open, rec_write, rec_close, nullptr};
  int32_t status = 9;
  InitWaveOut(nullptr, &routines, &status, 8000, 4, 2, 1);
  // The status word's address only serves as a non-null sample pointer.
  PlayWaveOut(nullptr, &routines, &status, 1);
  EXPECT_EQ(QuitWaveOut(nullptr, &routines), 0);
  EXPECT_EQ(status, 9);
  EXPECT_TRUE(recorder().calls.empty());
}

TEST_F(AudioOutPlayer, NoDeviceGivesASilentPlaybackThatClosesWithZero) {
  sim::install(sim::Mode::kRefuse);
  int32_t status = 0;
  InitWaveOut(object_, nullptr, &status, 8000, 4, 2, 1);
  EXPECT_EQ(status, 3000);
  // The object keeps its device state after a refused open; only the handle inside it is null.
  EXPECT_EQ(object_->device->handle, nullptr);
  const auto block = ramp16(20000);
  // 20000 is above the limit, so this block goes straight to the write step, and the 3 samples
  // after it follow the same way; both are dropped without an error.
  PlayWaveOut(object_, nullptr, block.data(), 20000);
  PlayWaveOut(object_, nullptr, block.data(), 3);
  EXPECT_EQ(QuitWaveOut(object_, nullptr), 0);
  EXPECT_EQ(sim::written_count(), 0u);
}

}  // namespace
}  // namespace kvr::test
