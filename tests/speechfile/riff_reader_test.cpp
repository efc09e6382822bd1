// tests/speechfile/riff_reader_test.cpp: the RIFF WAVE reader over small hand-made files held in
// memory streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "speechfile/speech_probe.h"
#include "speechfile/speechfile_internal.h"
#include "speechfile/wav_bytes.h"

namespace {

using kvr::speechfile::ProbeStatus;
using kvr::speechfile::SpeechProbe;
using wav::Bytes;
using wav::chunk;
using wav::fmt_body;
using wav::pcm16;
using wav::riff;

// The probe of the same bytes, through a stream of its own.
SpeechProbe probe_bytes(const Bytes& file) {
  // Declared before the stream is opened, so it outlives the stream that reads from it.
  wav::PrivateFile source(file);
  MemFile* stream = source.open();
  const SpeechProbe p = kvr::speechfile::probe_speech_stream(stream);
  // The probe leaves the stream open, so closing it falls to this helper.
  MemFileClose(stream);
  return p;
}

// The -2 defaults are values that no case expects, so a field the reader never stored cannot pass
// for a refusal (-1) or for a rate of 0.
struct Read {
  std::int32_t count = -2;
  std::int32_t rate = -2;
  std::vector<std::int16_t> samples;
};

// Reads through SpeechReadFP and checks the buffer's contract on the way, so every test that uses
// it covers that too. The default window, 0 to -1, is the whole file.
Read read_bytes(const Bytes& file, std::int32_t start_ms = 0, std::int32_t end_ms = -1) {
  wav::PrivateFile source(file);
  MemFile* stream = source.open();
  // Non-fatal, because gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_NE(stream, nullptr);
  Read r;
  std::int16_t* samples = nullptr;
  r.count = SpeechReadFP(stream, start_ms, end_ms, &samples, &r.rate, nullptr);
  // A count of 0 is a success and must still come with a buffer; a null pointer is reserved for
  // refusals.
  if (r.count >= 0) {
    EXPECT_NE(samples, nullptr);
    // Copied out here, so the result stays valid after the buffer is freed below.
    r.samples.assign(samples, samples + r.count);
  } else {
    EXPECT_EQ(samples, nullptr);
  }
  Deallocate(samples);
  return r;
}

// Each value is its index plus from, so a kept sample tells where it came from: ramp(2000) holds 0
// to 1999, and ramp(1000, -500) holds -500 to 499.
std::vector<std::int16_t> ramp(int n, int from = 0) {
  std::vector<std::int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>(from + i);
  return v;
}

// PCM, mono, 8000 per second, 16 bits. With its 8-byte header the chunk takes 24 bytes, a number
// the offset checks in ChunkSearch count on.
const Bytes kFmt8k16 = chunk("fmt ", fmt_body(1, 1, 8000, 16));
const Bytes kList3 = chunk("LIST", "abc");  // odd size, padded

// A file that must be read, with its rate and every sample. Both tests of AcceptedFile run on each
// row, so a new row checks the reader and the probe together.
struct Accepted {
  // A name that starts with "streamed_" also states that the probe must report the file as
  // streamed, so the prefix must be kept for such files and for no others.
  const char* name;
  Bytes file;
  std::int32_t rate;
  std::vector<std::int16_t> samples;
};

void PrintTo(const Accepted& c, std::ostream* os) {
  *os << c.name;
}

// 8-bit samples are unsigned around 128 and scaled by 256: 0x01 gives (1 - 128) * 256 = -32512 and
// 0xFF gives 32512. Mu-law bytes are expanded to 16 bits, where 0xFF and 0x7F both give 0 and 0x80
// gives 32124. In streamed_ffmpeg_ffffffff 7 bytes follow the data header, so 3 samples are kept
// and the byte 0x09 is dropped.
std::vector<Accepted> accepted_cases() {
  // The same values as in data3 below, shared by the rows that vary only the chunks around the
  // data; the two must change together.
  const std::vector<std::int16_t> three{100, -200, 32767};
  const Bytes data3 = chunk("data", pcm16({100, -200, 32767}));
  return {
      {"pcm16_44_byte_header", wav::mono16(16000, pcm16(ramp(1000, -500))), 16000,
       ramp(1000, -500)},
      {"pcm8_unsigned",
       riff(chunk("fmt ", fmt_body(1, 1, 11025, 8)) + chunk("data", Bytes("\x00\x01\x80\xff", 4))),
       11025,
       {-32768, -32512, 0, 32512}},
      {"mulaw",
       riff(chunk("fmt ", fmt_body(7, 1, 8000, 8, 2)) + chunk("fact", wav::le32(5)) +
            chunk("data", Bytes("\xff\x7f\x80\x00\x02", 5))),
       8000,
       {0, 0, 32124, -32124, -30076}},
      {"fmt_18_bytes", riff(chunk("fmt ", fmt_body(1, 1, 8000, 16, 2)) + data3), 8000, three},
      {"fmt_20_bytes", riff(chunk("fmt ", fmt_body(1, 1, 8000, 16, 4)) + data3), 8000, three},
      {"list_before_fmt", riff(chunk("LIST", "INFOisft") + kFmt8k16 + data3), 8000, three},
      {"list_between_fmt_and_data", riff(kFmt8k16 + chunk("LIST", "INFOisft") + data3), 8000,
       three},
      {"data_before_fmt", riff(data3 + kFmt8k16), 8000, three},
      {"odd_16_bit_data_drops_last_byte",
       riff(kFmt8k16 + chunk("data", pcm16({7, 8}) + Bytes("\x55", 1))),
       8000,
       {7, 8}},
      {"empty_data", riff(kFmt8k16 + chunk("data", "")), 8000, {}},
      // RIFF pads an odd-sized body with a byte its size does not count.
      {"odd_list_padded_before_fmt", riff(kList3 + kFmt8k16 + data3), 8000, three},
      {"odd_list_unpadded_before_fmt", riff(chunk("LIST", "abc", false) + kFmt8k16 + data3), 8000,
       three},
      {"odd_list_padded_between", riff(kFmt8k16 + kList3 + data3), 8000, three},
      {"odd_list_unpadded_between", riff(kFmt8k16 + chunk("LIST", "abc", false) + data3), 8000,
       three},
      {"odd_8_bit_data_padded_before_fmt",
       riff(chunk("data", Bytes("\x00\x80\xff", 3)) + chunk("fmt ", fmt_body(1, 1, 8000, 8))),
       8000,
       {-32768, 0, 32512}},
      {"odd_8_bit_data_unpadded_before_fmt",
       riff(chunk("data", Bytes("\x00\x80\xff", 3), false) +
            chunk("fmt ", fmt_body(1, 1, 8000, 8))),
       8000,
       {-32768, 0, 32512}},
      // A writer that left the pad out, followed by a data chunk that starts in silence: what
      // stands one byte on ("ata" 'd', size 0) looks like a header, but the pad would be 'd'.
      {"odd_list_unpadded_before_data_of_100_bytes",
       riff(kFmt8k16 + chunk("LIST", "abc", false) + chunk("data", Bytes(100, '\0'))), 8000,
       std::vector<std::int16_t>(50, 0)},
      // Sizes that writers to a pipe leave in place: the data runs to the end, whole samples.
      {"streamed_ffmpeg_ffffffff",
       wav::chunk_claiming("RIFF", 0xFFFFFFFFu,
                           "WAVE" + kFmt8k16 + chunk("LIST", "INFOisft") +
                               wav::chunk_claiming("data", 0xFFFFFFFFu, pcm16({1, 2, 3}) + "\x09")),
       8000,
       {1, 2, 3}},
      {"streamed_sox_7ffff000",
       wav::chunk_claiming("RIFF", 0x7FFFF024u,
                           "WAVE" + chunk("fmt ", fmt_body(1, 1, 8000, 8)) +
                               wav::chunk_claiming("data", 0x7FFFF000u, Bytes("\x00\x80\xff", 3))),
       8000,
       {-32768, 0, 32512}},
      {"streamed_arecord_80000000",
       wav::chunk_claiming(
           "RIFF", 0x80000024u,
           "WAVE" + kFmt8k16 + wav::chunk_claiming("data", 0x80000000u, pcm16({4}))),
       8000,
       {4}},
      {"streamed_empty", riff(kFmt8k16 + wav::chunk_claiming("data", 0xFFFFFFFFu, "")), 8000, {}},
      // WAVE_FORMAT_EXTENSIBLE mono whose sub-format is PCM or mu-law reads as the plain tag.
      {"extensible_pcm16", riff(chunk("fmt ", wav::fmt_extensible(1, 1, 96000, 16)) + data3), 96000,
       three},
      {"extensible_pcm8",
       riff(chunk("fmt ", wav::fmt_extensible(1, 1, 8000, 8)) +
            chunk("data", Bytes("\x00\xff", 2))),
       8000,
       {-32768, 32512}},
      {"extensible_mulaw",
       riff(chunk("fmt ", wav::fmt_extensible(7, 1, 8000, 8)) +
            chunk("data", Bytes("\x80\x02", 2))),
       8000,
       {32124, -30076}},
      // A form of another type before the WAVE form: the offsets found beyond it are exact.
      {"wave_form_after_other_form", riff(chunk("abcd", "1234"), "AVI ") + riff(kFmt8k16 + data3),
       8000, three},
  };
}

class AcceptedFile : public ::testing::TestWithParam<Accepted> {};

// An empty data chunk is among the rows, so a count of 0 with no samples counts as a successful
// read here.
TEST_P(AcceptedFile, ReadsSamplesAndRate) {
  const Accepted& c = GetParam();
  const Read r = read_bytes(c.file);
  EXPECT_EQ(r.count, static_cast<std::int32_t>(c.samples.size()));
  EXPECT_EQ(r.rate, c.rate);
  EXPECT_EQ(r.samples, c.samples);
}

// The probe agrees with the reader from the headers alone: readable, the rate and the count.
TEST_P(AcceptedFile, ProbeForeseesTheRead) {
  const Accepted& c = GetParam();
  const SpeechProbe p = probe_bytes(c.file);
  EXPECT_EQ(p.status, ProbeStatus::kReadable);
  EXPECT_EQ(p.rate, c.rate);
  EXPECT_EQ(p.samples, static_cast<std::int64_t>(c.samples.size()));
  // rfind with position 0 can match only at the start, so this asks whether the name begins with
  // the prefix.
  EXPECT_EQ(p.streamed, std::string(c.name).rfind("streamed_", 0) == 0);
}

// The case list is a function and not an array, so its rows can share local chunks and be built
// from the helpers.
INSTANTIATE_TEST_SUITE_P(Riff, AcceptedFile, ::testing::ValuesIn(accepted_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that must be refused, with both the reader's and the probe's view of it. The rate shows
// how far the reader got before it gave up.
struct Refused {
  const char* name;
  Bytes file;
  std::int32_t rate;  // stored once the format body was read, else 0
  ProbeStatus why;
};

void PrintTo(const Refused& c, std::ostream* os) {
  *os << c.name;
}

// The expected rate tells when the refusal comes. A "fmt " body of 14 bytes already holds the rate
// field, yet 0 is expected, as fewer than 16 bytes are not taken as a format; an extensible body
// cut to 24 bytes still stores 8000. The rate 0xFFFFFFF0 is stored as the signed -16 and then
// refused. A data chunk that claims 5 bytes with 4 present is truncated, although the fifth byte
// would not have made a sample.
std::vector<Refused> refused_cases() {
  // Four whole 16-bit samples, so rows that use this chunk are refused for their format or
  // structure and not for their data.
  const Bytes data = chunk("data", pcm16({1, 2, 3, 4}));
  return {
      {"stereo", riff(chunk("fmt ", fmt_body(1, 2, 8000, 16)) + data), 8000,
       ProbeStatus::kChannels},
      {"pcm_24_bit", riff(chunk("fmt ", fmt_body(1, 1, 8000, 24)) + chunk("data", "abcdef")), 8000,
       ProbeStatus::kBits},
      {"pcm_12_bit", riff(chunk("fmt ", fmt_body(1, 1, 8000, 12)) + data), 8000,
       ProbeStatus::kBits},
      {"alaw", riff(chunk("fmt ", fmt_body(6, 1, 8000, 8)) + data), 8000, ProbeStatus::kFormatTag},
      {"float", riff(chunk("fmt ", fmt_body(3, 1, 8000, 32)) + data), 8000,
       ProbeStatus::kFormatTag},
      {"extensible", riff(chunk("fmt ", fmt_body(0xFFFE, 1, 8000, 16, 24)) + data), 8000,
       ProbeStatus::kFormatTooShort},
      {"mulaw_16_bit", riff(chunk("fmt ", fmt_body(7, 1, 8000, 16)) + data), 8000,
       ProbeStatus::kBits},
      {"no_fmt", riff(data), 0, ProbeStatus::kNoFormat},
      {"no_data", riff(kFmt8k16), 8000, ProbeStatus::kNoData},
      {"no_wave_form", riff(kFmt8k16 + data, "AVI "), 0, ProbeStatus::kNoWaveForm},
      {"header_only", riff(""), 0, ProbeStatus::kNoFormat},
      {"fmt_shorter_than_16", riff(chunk("fmt ", fmt_body(1, 1, 8000, 16).substr(0, 14)) + data), 0,
       ProbeStatus::kFormatTooShort},
      {"fmt_cut_short_by_end_of_file", riff(wav::chunk_claiming("fmt ", 16, "\x01\x00\x01")), 0,
       ProbeStatus::kTruncated},
      {"fmt_claims_more_than_file", riff(wav::chunk_claiming("fmt ", 0xFFFFFFF0u, kFmt8k16)), 0,
       ProbeStatus::kTruncated},
      {"data_truncated", riff(kFmt8k16 + wav::chunk_claiming("data", 100, pcm16({1, 2, 3}))), 8000,
       ProbeStatus::kTruncated},
      {"data_claims_4_gb", riff(kFmt8k16 + wav::chunk_claiming("data", 0xFFFFFFFEu, "abcd")), 8000,
       ProbeStatus::kTruncated},
      {"odd_data_missing_its_last_byte",
       riff(kFmt8k16 + wav::chunk_claiming("data", 5, pcm16({1, 2}))), 8000,
       ProbeStatus::kTruncated},
      {"sub_chunk_size_runs_past_position_range",
       riff(wav::chunk_claiming("LIST", 0xFFFFFFF0u, "") + kFmt8k16 + data), 0,
       ProbeStatus::kNoFormat},
      {"rate_0", riff(chunk("fmt ", fmt_body(1, 1, 0, 16)) + data), 0, ProbeStatus::kRate},
      {"rate_negative", riff(chunk("fmt ", fmt_body(1, 1, 0xFFFFFFF0u, 16)) + data), -16,
       ProbeStatus::kRate},
      // Only the placeholders of known writers mean "to the end": other sizes past the end of
      // the file are truncated files.
      {"data_claims_7fffffff", riff(kFmt8k16 + wav::chunk_claiming("data", 0x7FFFFFFFu, "abcd")),
       8000, ProbeStatus::kTruncated},
      {"extensible_alaw", riff(chunk("fmt ", wav::fmt_extensible(6, 1, 8000, 8)) + data), 8000,
       ProbeStatus::kFormatTag},
      {"extensible_float", riff(chunk("fmt ", wav::fmt_extensible(3, 1, 8000, 32)) + data), 8000,
       ProbeStatus::kFormatTag},
      {"extensible_foreign_guid",
       riff(chunk("fmt ", wav::fmt_extensible(1, 1, 8000, 16, false)) + data), 8000,
       ProbeStatus::kFormatTag},
      {"extensible_stereo", riff(chunk("fmt ", wav::fmt_extensible(1, 2, 8000, 16)) + data), 8000,
       ProbeStatus::kChannels},
      {"extensible_pcm24", riff(chunk("fmt ", wav::fmt_extensible(1, 1, 8000, 24)) + data), 8000,
       ProbeStatus::kBits},
      {"extensible_mulaw16", riff(chunk("fmt ", wav::fmt_extensible(7, 1, 8000, 16)) + data), 8000,
       ProbeStatus::kBits},
      {"extensible_cut_to_24_bytes",
       riff(chunk("fmt ", wav::fmt_extensible(1, 1, 8000, 16).substr(0, 24)) + data), 8000,
       ProbeStatus::kFormatTooShort},
  };
}

class RefusedFile : public ::testing::TestWithParam<Refused> {};

// Sizes in a file's headers may claim gigabytes, so a refusal must cost little memory and give all
// of it back.
TEST_P(RefusedFile, GivesMinusOneWithoutAllocatingWhatItClaims) {
  const Refused& c = GetParam();
  GetGlobalCommonPtr();  // the thread's record, made on first use, is not the reader's
  // Must follow the call above and precede the read: the peak is then measured from a point where
  // the thread's record already exists.
  KvrMemResetLocalBytes();
  std::uint32_t before = 0;
  KvrMemGetActualBytes(nullptr, nullptr, &before);
  const Read r = read_bytes(c.file);
  std::uint32_t local_peak = 0;
  std::uint32_t after = 0;
  KvrMemGetActualBytes(nullptr, &local_peak, &after);
  EXPECT_EQ(r.count, -1);
  EXPECT_EQ(r.rate, c.rate);
  // The bound is far above what parsing headers needs and far below the claims:
  // fmt_claims_more_than_file states almost 4 GB.
  EXPECT_LT(local_peak - before, 64u * 1024u);
  // Equal counts before and after show that the refused read kept no memory.
  EXPECT_EQ(after, before);
  // Comes after the counters are read, so memory used by the probe cannot affect the limits above.
  EXPECT_EQ(probe_bytes(c.file).status, c.why);
}

INSTANTIATE_TEST_SUITE_P(Riff, RefusedFile, ::testing::ValuesIn(refused_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A time window over 2000 ramp samples, and what must be left of them.
struct Window {
  const char* name;
  std::int32_t rate;
  std::int32_t start_ms;
  std::int32_t end_ms;
  std::int32_t count;
  std::int16_t first;  // value of the first sample kept (samples hold their own index)
};
void PrintTo(const Window& c, std::ostream* os) {
  *os << c.name;
}

// The start is start_ms * rate / 1000 rounded down, and the end is rounded to the nearest sample.
// An end below sample 0 means the end of the data: -1 ms at 8000 gives (-8000 + 500) / 1000 = -7.
// In products_beyond_32_bits the true start lies far past the data, so nothing is kept; wrapped to
// 32 bits, the products would be -1000 and -2000, which would look like "both minus one" and keep
// all 2000 samples.
constexpr Window kWindows[] = {
    {"whole", 8000, 0, -1, 2000, 0},
    {"start_100_to_end", 8000, 100, -1, 1200, 800},
    {"both_minus_one_at_8000", 8000, -1, -1, 2000, 0},
    {"start_100_end_200", 8000, 100, 200, 800, 800},
    {"end_rounds_to_nearest", 11025, 0, 100, 1103, 0},  // 1102.5 rounds up, start truncates
    {"end_beyond_data", 8000, 50, 9000, 1600, 400},
    {"start_on_end", 8000, 250, -1, 0, 0},
    {"start_after_end", 8000, 200, 100, 0, 0},
    {"start_beyond_data", 8000, 900, 1000, 0, 0},
    {"negative_start", 8000, -100, 100, 800, 0},
    // Below 1500 per second, -1 ms rounds to sample 0: nothing is kept.
    {"both_minus_one_at_1000", 1000, -1, -1, 0, 0},
    {"products_beyond_32_bits", 0x7FFFFFFF, 1000, 2000, 0, 0},
};

class ReadWindow : public ::testing::TestWithParam<Window> {};

// The ramp makes two values enough: if the first sample, the last one and the count are right, the
// window was cut in the right place.
TEST_P(ReadWindow, KeepsTruncatedStartToRoundedEnd) {
  const Window& w = GetParam();
  const Read r = read_bytes(wav::mono16(static_cast<std::uint32_t>(w.rate), pcm16(ramp(2000))),
                            w.start_ms, w.end_ms);
  // Fatal, because front() and back() below must not be called on an empty vector.
  ASSERT_EQ(r.count, w.count);
  EXPECT_EQ(r.rate, w.rate);
  if (w.count > 0) {
    EXPECT_EQ(r.samples.front(), w.first);
    // For start_100_end_200 the first sample is 800 and the count 800, so the last is 1599; the
    // sample at the end position is not kept.
    EXPECT_EQ(r.samples.back(), w.first + w.count - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Riff, ReadWindow, ::testing::ValuesIn(kWindows),
                         [](const auto& info) { return std::string(info.param.name); });

// 500 ms at 11025 is 5512.5 samples, rounded up to 5513. The end is exclusive, so sample 5512 is
// the last one kept.
TEST(ReadWindowCut, HalfSecondAt11025KeepsSamples0To5512) {
  const Read r = read_bytes(wav::mono16(11025, pcm16(ramp(8000))), 0, 500);
  ASSERT_EQ(r.count, 5513);
  EXPECT_EQ(r.samples.back(), 5512);
}

// Calls the window step directly, since the buffer it works on in place cannot be seen in full
// through SpeechReadFP.
TEST(ReadWindowCut, WindowThatKeepsNothingMovesNothing) {
  std::vector<std::int16_t> buffer = ramp(100);
  // 20 ms at 8000 is sample 160 and 10 ms is sample 80. The start is past both the end and the 100
  // samples, so a move from there would read outside the buffer.
  EXPECT_EQ(kvr::speechfile::apply_read_window(buffer.data(), 100, 8000, 20, 10), 0);
  EXPECT_EQ(buffer, ramp(100));
}

// The chunk search itself: where it leaves the stream and what it reports.
class ChunkSearch : public ::testing::Test {
 protected:
  // Each test calls this first. A failed assertion here returns from this function only and marks
  // the test as failed.
  void open(const Bytes& bytes) {
    source_ = std::make_unique<wav::PrivateFile>(bytes);
    stream_ = source_->open();
    ASSERT_NE(stream_, nullptr);
  }
  // gtest also calls this after a fatal assertion, so an early exit from a test still closes the
  // stream.
  void TearDown() override { MemFileClose(stream_); }

  // Kept as a member so that the bytes outlive the stream: TearDown closes the stream before the
  // members are destroyed.
  std::unique_ptr<wav::PrivateFile> source_;
  MemFile* stream_ = nullptr;
};

using kvr::speechfile::find_riff_chunk;
using kvr::speechfile::kSubChunkScan;
using kvr::speechfile::kTopLevelScan;
using kvr::speechfile::RiffChunk;

TEST_F(ChunkSearch, ReportsContentOffsetsAndLeavesTheStreamThere) {
  open(riff(chunk("LIST", "abcd") + kFmt8k16 + chunk("data", "xy")));
  // The offset starts at -1, which is no valid position, so the check below can pass only if the
  // search stored one.
  RiffChunk form{{'W', 'A', 'V', 'E'}, -1, 0};
  ASSERT_EQ(find_riff_chunk(stream_, &form, nullptr, kTopLevelScan), 0);
  // The content starts after "RIFF", the size and the "WAVE" type, 4 bytes each.
  EXPECT_EQ(form.offset, 12);
  // The size counts from the type, 4 bytes before the offset: "WAVE" 4, LIST 8 + 4, "fmt " 24 and
  // data 8 + 2 make 50. The form therefore ends at 12 - 4 + 50 = 58, the length of the file.
  EXPECT_EQ(form.size, 4u + 12 + 24 + 10);
  EXPECT_EQ(MemFileTell(stream_), 12);
  RiffChunk data{{'d', 'a', 't', 'a'}, -1, 0};
  // The form found above is passed as the parent, so the top-level search has to come first to
  // supply its offset and size.
  ASSERT_EQ(find_riff_chunk(stream_, &data, &form, kSubChunkScan), 0);
  // The form's content at 12, LIST 12 and "fmt " 24 put the data header at 48 and its content at
  // 56.
  EXPECT_EQ(data.offset, 12 + 12 + 24 + 8);
  EXPECT_EQ(data.size, 2u);
  EXPECT_EQ(MemFileTell(stream_), data.offset);
}

// The two scan constants are the only modes accepted, and the stream and the target are both
// required. The parent may be null at the top level, as the successful searches in the other tests
// show.
TEST_F(ChunkSearch, OtherModesAndMissingArgumentsFail) {
  open(wav::mono16(8000, pcm16({1})));
  RiffChunk form{{'W', 'A', 'V', 'E'}, -1, 0};
  EXPECT_EQ(find_riff_chunk(stream_, &form, nullptr, 2), -1);
  EXPECT_EQ(find_riff_chunk(stream_, &form, nullptr, -1), -1);
  EXPECT_EQ(find_riff_chunk(stream_, nullptr, nullptr, kTopLevelScan), -1);
  EXPECT_EQ(find_riff_chunk(nullptr, &form, nullptr, kTopLevelScan), -1);
}

TEST_F(ChunkSearch, StopsAtTheParentsBound) {
  // The form's size ends it before "data", which follows in the file.
  const Bytes form_bytes = riff(kFmt8k16);
  // The form ends at 12 + 24 = 36 and the junk chunk takes 16 bytes, so the header of "data"
  // stands at 52, well outside the form but inside the file.
  open(form_bytes + chunk("junk", "12345678") + chunk("data", "xy"));
  RiffChunk form{{'W', 'A', 'V', 'E'}, -1, 0};
  ASSERT_EQ(find_riff_chunk(stream_, &form, nullptr, kTopLevelScan), 0);
  RiffChunk data{{'d', 'a', 't', 'a'}, -1, 0};
  // A search bounded by the end of the file instead of the parent would find the chunk and return
  // 0.
  EXPECT_EQ(find_riff_chunk(stream_, &data, &form, kSubChunkScan), -1);
}

TEST_F(ChunkSearch, FindsAWaveFormInsideAFormOfAnotherType) {
  // The scan walks into a form of another type; offsets found there are true positions.
  const Bytes inner = riff(kFmt8k16 + chunk("data", "xy"));
  open(riff(chunk("abcd", "1234") + inner, "RMID"));
  RiffChunk form{{'W', 'A', 'V', 'E'}, -1, 0};
  ASSERT_EQ(find_riff_chunk(stream_, &form, nullptr, kTopLevelScan), 0);
  // The outer form's header and type take 12 bytes and the "abcd" chunk 8 + 4, so the inner form
  // begins at 24 and its content at 36.
  EXPECT_EQ(form.offset, 12 + 12 + 12);
  RiffChunk fmt{{'f', 'm', 't', ' '}, -1, 0};
  // Uses the inner form as the parent, which shows that its offset and size are good enough to
  // search from.
  ASSERT_EQ(find_riff_chunk(stream_, &fmt, &form, kSubChunkScan), 0);
  // "fmt " is the first chunk of the inner form, so only its own 8-byte header lies between 36 and
  // its content at 44.
  EXPECT_EQ(fmt.offset, 36 + 8);
  EXPECT_EQ(fmt.size, 16u);
}

}  // namespace
