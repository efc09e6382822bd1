// tests/speechfile/speech_read_test.cpp: reading speech files by path, wide path and stream; raw
// files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "memfile/bulk.h"
#include "speechfile/speechfile_internal.h"
#include "speechfile/wav_bytes.h"
#include "testing/hooks.h"

namespace {

using wav::Bytes;
using wav::pcm16;

// A non-null marker that is never dereferenced. A test presets its output pointer with it, so "set
// to null" and "left alone" give different results; a preset of null could not tell them apart.
int16_t* const kUntouched = reinterpret_cast<int16_t*>(static_cast<std::uintptr_t>(0x10));

// Four mono 16-bit samples at 22050 Hz. A whole read of this file gives the count 4 and the values
// of kWaveSamples, which must be changed together with it.
const Bytes kWave = wav::mono16(22050, pcm16({10, -20, 30, -40}));
const std::vector<int16_t> kWaveSamples{10, -20, 30, -40};

// Copies a reader's result and releases its buffer, so the caller must not use the pointer
// afterwards. A null pointer or a count of 0 or -1 gives an empty vector. Deallocate runs in those
// cases too, so never pass kUntouched here.
std::vector<int16_t> take(int16_t* samples, int32_t count) {
  std::vector<int16_t> out;
  if (samples != nullptr && count > 0) out.assign(samples, samples + count);
  Deallocate(samples);
  return out;
}

TEST(SpeechRead, ReadsARegisteredMemoryFileByAnyCaseOfItsName) {
  wav::RegisteredFile file("Voice.wav", kWave);
  int16_t* samples = nullptr;
  int32_t rate = 0;
  // An unlikely preset, so the 0 checked below can only have been stored by the call.
  int32_t reserved = 77;
  const int32_t n = SpeechRead("VOICE.WAV", 0, -1, &samples, &rate, &reserved);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(rate, 22050);
  EXPECT_EQ(reserved, 0);
  EXPECT_EQ(take(samples, n), kWaveSamples);
}

TEST(SpeechRead, ReadsADiskFileAndPrintsNothing) {
  wav::ScratchDir dir;
  const std::string path = dir.write("disk.wav", kWave);
  int16_t* samples = nullptr;
  int32_t rate = 0;
  testing::internal::CaptureStderr();
  // Here the start is -1 too, and the result is still the whole file. The last output may be null
  // when the caller does not want it.
  const int32_t n = SpeechRead(path.c_str(), -1, -1, &samples, &rate, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(n, 4);
  EXPECT_EQ(rate, 22050);
  EXPECT_EQ(take(samples, n), kWaveSamples);
}

// The three kinds of bad argument differ in what they leave behind. Without a samples pointer
// nothing is stored. A null or empty path sets the samples to null but keeps the rate. A path that
// does not open changes neither, which is why the preset is renewed before each call.
TEST(SpeechRead, ArgumentChecks) {
  int32_t rate = 5;
  EXPECT_EQ(SpeechRead("x.wav", 0, -1, nullptr, &rate, nullptr), -1);
  EXPECT_EQ(rate, 5);
  int16_t* samples = kUntouched;
  EXPECT_EQ(SpeechRead(nullptr, 0, -1, &samples, &rate, nullptr), -1);
  EXPECT_EQ(samples, nullptr);
  samples = kUntouched;
  EXPECT_EQ(SpeechRead("", 0, -1, &samples, &rate, nullptr), -1);
  EXPECT_EQ(samples, nullptr);
  // A path that cannot be opened leaves the output as it was.
  samples = kUntouched;
  EXPECT_EQ(SpeechRead("/nonexistent/kvr/none.wav", 0, -1, &samples, &rate, nullptr), -1);
  EXPECT_EQ(samples, kUntouched);
  EXPECT_EQ(rate, 5);
}

// One file that opens but is refused, with the traces the refusal leaves in stderr and in the
// rate.
struct Refusal {
  const char* name;
  Bytes file;
  const char* message;  // what stderr receives
  int32_t rate;         // stored through rateOut (-5: left alone)
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in a
// failure message in place of its raw bytes.
void PrintTo(const Refusal& c, std::ostream* os) {
  *os << c.name;
}

// The rate shows how far the reader got before it gave up. It stays at -5 for the short, empty and
// NIST files, is 0 once stored without a known format, and is 16000 for the stereo file, whose
// format chunk was read before its two channels were refused. Only the text file earns a message.
// Lengths are given where a literal holds zero bytes, since the string would otherwise end at the
// first one.
const Refusal kRefusals[] = {
    {"shorter_than_7_bytes", Bytes("RIFF\0\0", 6), "", -5},
    {"empty_file", Bytes(), "", -5},
    {"sphere_header", Bytes("NIST_1A\n   1024\n", 16), "", -5},
    {"text_file", Bytes("hello, this is text\n"), "SpeechRead: unknown file type\n", 0},
    {"riff_but_not_wave", wav::riff(wav::chunk("data", "ab"), "AVI "), "", 0},
    {"stereo_wave",
     wav::riff(wav::chunk("fmt ", wav::fmt_body(1, 2, 16000, 16)) + wav::chunk("data", "abcd")), "",
     16000},
};

class SpeechReadRefuses : public ::testing::TestWithParam<Refusal> {};

// Whatever the reason for the refusal, an opened file leaves the samples null and the reserved
// output 0. That differs from a path that cannot be opened, where the samples pointer is not
// touched.
TEST_P(SpeechReadRefuses, WithMinusOneAndOnlyTheOneMessage) {
  const Refusal& c = GetParam();
  wav::RegisteredFile file("refused.wav", c.file);
  int16_t* samples = kUntouched;
  // Must equal the -5 that the table uses for "left alone".
  int32_t rate = -5;
  int32_t reserved = 77;
  testing::internal::CaptureStderr();
  EXPECT_EQ(SpeechRead("refused.wav", 0, -1, &samples, &rate, &reserved), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  EXPECT_EQ(samples, nullptr);
  EXPECT_EQ(rate, c.rate);
  EXPECT_EQ(reserved, 0);
}

// The row names become parts of test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Front, SpeechReadRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Large files take the bulk read of the data; with headers of several lengths the buffer and
// the data's file offset meet at several distances within a page.
TEST(SpeechRead, ReadsLargeDiskFilesExactly) {
  wav::ScratchDir dir;
  // 1,300,003 samples make 2,600,006 bytes of data, a size that is no multiple of a page.
  std::vector<int16_t> big(1300 * 1000 + 3);
  // Takes bits 16 to 31 of the product, so neighbouring samples differ widely and a shifted or
  // repeated stretch shows up. For i = 1 the product is 0x9E3779B1, which gives 0x9E37, or -25033.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<int16_t>(i * 2654435761u >> 16);
  const Bytes data = wav::chunk("data", pcm16(big));
  const Bytes fmt = wav::chunk("fmt ", wav::fmt_body(1, 1, 16000, 16));
  // Each length moves the data by itself plus the 8 bytes of the chunk's own header: 4 moves it by
  // 12, 4052 by 4060. Zero means no LIST chunk at all. The lengths are even, so no RIFF pad byte
  // comes into it.
  for (std::size_t list : {0, 4, 20, 36, 2048, 4052}) {
    // The chunk stands between the format and the data, so the reader also has to step over a
    // chunk it does not use.
    const Bytes extra = list == 0 ? Bytes() : wav::chunk("LIST", Bytes(list, 'x'));
    const std::string path = dir.write("big.wav", wav::riff(fmt + extra + data));
    int16_t* samples = nullptr;
    const int32_t n = SpeechRead(path.c_str(), 0, -1, &samples, nullptr, nullptr);
    // This has to stop the test on a mismatch, because the comparison after it reads big.size()
    // samples through the pointer.
    ASSERT_EQ(n, static_cast<int32_t>(big.size())) << list;
    EXPECT_TRUE(std::equal(big.begin(), big.end(), samples)) << list;
    Deallocate(samples);
  }
}

// The bulk read lands every byte whatever the distance between destination and source within a
// page, and reports a stream that runs out.
TEST(ReadBulk, DeliversEveryByteAtEveryPageDistance) {
  wav::ScratchDir dir;
  Bytes bytes(44 + 1500 * 1000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 >> 3);
  const std::string path = dir.write("bulk.bin", bytes);
  // The spare 8192 bytes cover the shift of up to 4095 that dst gets below, plus the one byte more
  // that the failing read asks for.
  std::vector<unsigned char> space(bytes.size() + 8192);
  const auto base = reinterpret_cast<std::uintptr_t>(space.data());
  for (std::uintptr_t distance : {0u, 1u, 20u, 63u, 64u, 2048u, 4095u}) {
    // Picks the address whose offset within a 4096-byte page is that of file position 44 plus the
    // distance. With a base at page offset 256 and a distance of 20, (64 - 256) & 4095 is 3904,
    // and 256 + 3904 = 4160 lies at page offset 64. The unsigned wrap below zero does no harm,
    // since the mask keeps only the low 12 bits.
    unsigned char* dst = space.data() + ((44 + distance - base) & 4095);
    MemFile* stream = MemFileOpen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(MemFileSeek(stream, 44, 0), 0);
    const auto want = static_cast<uint32_t>(bytes.size() - 44);
    ASSERT_TRUE(kvr::memfile::read_bulk(stream, dst, want)) << distance;
    EXPECT_EQ(std::memcmp(dst, bytes.data() + 44, want), 0) << distance;
    // Going back to 44 leaves exactly want bytes ahead, so the next request is too long by a
    // single byte.
    ASSERT_EQ(MemFileSeek(stream, 44, 0), 0);
    EXPECT_FALSE(kvr::memfile::read_bulk(stream, dst, want + 1)) << distance;
    MemFileClose(stream);
  }
}

// The four files end the read in different ways: a good wave, a NIST header, a file too short to
// check and an unknown type. The stream pointer cannot be examined after a close, so the flag in
// the map entry serves as the evidence.
TEST(SpeechReadFP, ClosesTheStreamOnEveryPathPastItsArgumentCheck) {
  // A stream opened for update marks its entry as being written until it is closed.
  for (const Bytes& bytes : {kWave, Bytes("NIST_1A  "), Bytes("abc"), Bytes("plain text")}) {
    // The entry with a null name ends the map.
    KvrMemFileMapping map[2] = {{0, 0, "f.wav", nullptr}, {0, 0, nullptr, nullptr}};
    map[0].data = static_cast<char*>(Allocate(static_cast<uint32_t>(bytes.size())));
    std::memcpy(map[0].data, bytes.data(), bytes.size());
    map[0].size = static_cast<int32_t>(bytes.size());
    MemFile* stream = MemFileOpenPrivate(map, "f.wav", "r+");
    ASSERT_NE(stream, nullptr);
    // Confirms that the flag is set to begin with; without this the check after the read would
    // prove nothing.
    ASSERT_NE(map[0].flags & MF_WRITING, 0u);
    int16_t* samples = nullptr;
    // Some of these files make the reader print a message. It is captured only to keep it out of
    // the test output, and its text is not checked.
    testing::internal::CaptureStderr();
    const int32_t n = SpeechReadFP(stream, 0, -1, &samples, nullptr, nullptr);
    testing::internal::GetCapturedStderr();
    take(samples, n);
    EXPECT_EQ(map[0].flags & MF_WRITING, 0u) << bytes;
    Deallocate(map[0].data);
  }
}

// A null stream leaves even the samples pointer alone, whereas SpeechRead sets it to null for a
// null path. In both calls the reserved output keeps its 77.
TEST(SpeechReadFP, NullArgumentsTouchNothing) {
  int16_t* samples = kUntouched;
  int32_t reserved = 77;
  EXPECT_EQ(SpeechReadFP(nullptr, 0, -1, &samples, nullptr, &reserved), -1);
  EXPECT_EQ(samples, kUntouched);
  EXPECT_EQ(reserved, 77);
  wav::PrivateFile file(kWave);
  MemFile* stream = file.open();
  // Without a samples pointer the call returns before it takes over the stream, so closing it
  // remains the caller's job.
  EXPECT_EQ(SpeechReadFP(stream, 0, -1, nullptr, nullptr, &reserved), -1);
  EXPECT_EQ(reserved, 77);
  // The stream is still open and unread.
  EXPECT_EQ(MemFileTell(stream), 0);
  MemFileClose(stream);
}

TEST(SpeechReadFP, ReadsAStandardStreamItWraps) {
  wav::ScratchDir dir;
  const std::string path = dir.write("wrapped.wav", kWave);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  MemFile* stream = MemStreamCreate(f);
  ASSERT_NE(stream, nullptr);
  int16_t* samples = nullptr;
  int32_t rate = 0;
  // The reader closes the stream it is given, so the test does not close it again.
  const int32_t n = SpeechReadFP(stream, 0, -1, &samples, &rate, nullptr);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(rate, 22050);
  EXPECT_EQ(take(samples, n), kWaveSamples);
}

// A standard stream over memory has no file length to ask for: the reader takes what arrives,
// in bounded steps, and refuses a size that the bytes do not bear out.
TEST(SpeechReadFP, ReadsAStreamOfUnknownLengthInBoundedSteps) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a seekable stream with no file length (fmemopen), which Windows lacks";
#else
  // 1,572,871 samples, which is 3 MiB of data and 14 bytes more, so the end does not fall on a
  // round size.
  std::vector<int16_t> big(3 * 1024 * 1024 / 2 + 7);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<int16_t>(i * 31);
  Bytes file = wav::mono16(44100, pcm16(big));
  // The stream reads straight from this buffer, so the buffer must outlive it.
  FILE* f = fmemopen(file.data(), file.size(), "rb");
  ASSERT_NE(f, nullptr);
  MemFile* stream = MemStreamCreate(f);
  ASSERT_NE(stream, nullptr);
  int16_t* samples = nullptr;
  const int32_t n = SpeechReadFP(stream, 0, -1, &samples, nullptr, nullptr);
  EXPECT_EQ(n, static_cast<int32_t>(big.size()));
  EXPECT_EQ(take(samples, n), big);

  // The data chunk claims 4,294,967,280 bytes and holds 6. Unlike the sizes in the streamed-file
  // test below, this one is not taken to mean "up to the end", so the read fails.
  Bytes lying = wav::riff(wav::chunk("fmt ", wav::fmt_body(1, 1, 8000, 16)) +
                          wav::chunk_claiming("data", 0xFFFFFFF0u, pcm16({1, 2, 3})));
  f = fmemopen(lying.data(), lying.size(), "rb");
  ASSERT_NE(f, nullptr);
  stream = MemStreamCreate(f);
  // Called ahead of the baseline, so anything it allocates is not counted against the read.
  GetGlobalCommonPtr();
  KvrMemResetLocalBytes();
  uint32_t before = 0;
  KvrMemGetActualBytes(nullptr, nullptr, &before);
  samples = kUntouched;
  EXPECT_EQ(SpeechReadFP(stream, 0, -1, &samples, nullptr, nullptr), -1);
  EXPECT_EQ(samples, nullptr);
  uint32_t local_peak = 0;
  KvrMemGetActualBytes(nullptr, &local_peak, nullptr);
  // Memory must grow with the bytes that arrive and not with the size claimed, which is close to 4
  // GiB. The difference is unsigned: a peak below the baseline would wrap to a huge value and fail
  // too.
  EXPECT_LT(local_peak - before, 4u * 1024u * 1024u);
#endif
}

// A streamed file (a placeholder data size) over a stream of unknown length: everything up to
// the end, whole samples only; 8-bit codes widened as they are for a known length.
TEST(SpeechReadFP, ReadsAStreamedFileOfUnknownLengthToItsEnd) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a seekable stream with no file length (fmemopen), which Windows lacks";
#else
  std::vector<int16_t> big(3 * 1024 * 1024 / 2 + 7);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<int16_t>(i * 31);
  const Bytes fmt16 = wav::chunk("fmt ", wav::fmt_body(1, 1, 8000, 16));
  const Bytes fmt_mulaw = wav::chunk("fmt ", wav::fmt_body(7, 1, 8000, 8));
  struct Streamed {
    Bytes file;
    std::vector<int16_t> samples;
  };
  // The first file ends in half a sample, the lone byte 0x01, which is dropped. In the second the
  // mu-law codes 0x80, 0x00 and 0xff widen to 32124, -32124 and 0. The third has no data at all
  // and gives a count of 0, not the -1 of a refusal. All three sizes claimed are read as "up to
  // the end".
  const Streamed cases[] = {
      {wav::riff(fmt16 + wav::chunk_claiming("data", 0xFFFFFFFFu, pcm16(big) + "\x01")), big},
      {wav::riff(fmt_mulaw + wav::chunk_claiming("data", 0x7FFFF000u, Bytes("\x80\x00\xff", 3))),
       {32124, -32124, 0}},
      {wav::riff(fmt16 + wav::chunk_claiming("data", 0x80000000u, "")), {}},
  };
  for (const Streamed& c : cases) {
    // fmemopen takes a pointer to non-const memory, so each round works on its own copy of the
    // const row.
    Bytes file = c.file;
    FILE* f = fmemopen(file.data(), file.size(), "rb");
    ASSERT_NE(f, nullptr);
    MemFile* stream = MemStreamCreate(f);
    int16_t* samples = nullptr;
    const int32_t n = SpeechReadFP(stream, 0, -1, &samples, nullptr, nullptr);
    EXPECT_EQ(n, static_cast<int32_t>(c.samples.size()));
    EXPECT_EQ(take(samples, n), c.samples);
  }
#endif
}

// A streamed file over a stream of unknown length that holds more whole samples than a count
// can hold is refused, with nothing handed out and nothing kept, as a sized one is; up to the
// limit (an odd byte after it included) it reads. The limit is lowered so that "more than a
// count holds" takes a few bytes instead of gigabytes.
TEST(SpeechReadFP, RefusesAStreamedFileOfMoreSamplesThanACountHolds) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a seekable stream with no file length (fmemopen), which Windows lacks";
#else
  constexpr int kLimit = 5;
  struct Case {
    const char* name;
    std::uint16_t tag;
    std::uint16_t bits;
    Bytes data;
    int32_t result;
  };
  const Case cases[] = {
      {"pcm16_at_limit", 1, 16, pcm16({1, 2, 3, 4, 5}), kLimit},
      {"pcm16_at_limit_odd_byte", 1, 16, pcm16({1, 2, 3, 4, 5}) + "\x07", kLimit},
      {"pcm16_past_limit", 1, 16, pcm16({1, 2, 3, 4, 5, 6}), -1},
      {"pcm8_at_limit", 1, 8, Bytes(kLimit, '\x80'), kLimit},
      {"pcm8_past_limit", 1, 8, Bytes(kLimit + 1, '\x80'), -1},
      {"mulaw_past_limit", 7, 8, Bytes(2 * kLimit, '\xff'), -1},
  };
  GetGlobalCommonPtr();
  kvr::speechfile::set_stream_limit_for_test(kLimit);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = wav::riff(wav::chunk("fmt ", wav::fmt_body(c.tag, 1, 8000, c.bits)) +
                           wav::chunk_claiming("data", 0xFFFFFFFFu, c.data));
    uint32_t before = 0;  // the stream's own record included: the reader closes it
    KvrMemGetActualBytes(nullptr, nullptr, &before);
    FILE* f = fmemopen(file.data(), file.size(), "rb");
    ASSERT_NE(f, nullptr);
    MemFile* stream = MemStreamCreate(f);
    ASSERT_NE(stream, nullptr);
    int16_t* samples = kUntouched;
    int32_t rate = 0;
    const int32_t n = SpeechReadFP(stream, 0, -1, &samples, &rate, nullptr);
    EXPECT_EQ(n, c.result);
    EXPECT_EQ(rate, 8000);
    if (c.result < 0) {
      EXPECT_EQ(samples, nullptr);
      uint32_t after = 0;
      KvrMemGetActualBytes(nullptr, nullptr, &after);
      EXPECT_EQ(after, before);
    } else {
      EXPECT_NE(samples, nullptr);
    }
    if (samples != nullptr) Deallocate(samples);
  }
  kvr::speechfile::set_stream_limit_for_test(0);
#endif
}

// A streamed file over a stream of unknown length whose data outgrows a doubling of the read
// block past the allocator's largest request still reads, as long as the data fits in a block
// the allocator hands out; more than that is refused, the loop ends and nothing is kept. The
// allocator's limit is lowered to a little over 3 MiB so that the block's last doubling (2 MiB
// to 4 MiB) passes it, as 2 GiB to 4 GiB does for a file of over 1.07e9 16-bit samples.
TEST(SpeechReadFP, ReadsAStreamedFileWhoseBlockWouldDoublePastTheLargestRequest) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a seekable stream with no file length (fmemopen), which Windows lacks";
#else
  constexpr std::uint32_t kLimit = (3u << 20) + 1000;
  struct Case {
    const char* name;
    std::uint16_t bits;
    std::uint32_t data_bytes;
    int32_t result;
  };
  const Case cases[] = {
      {"pcm16_past_a_doubling", 16, (5u << 19) + 6, static_cast<int32_t>(((5u << 19) + 6) / 2)},
      {"pcm16_filling_the_largest_block", 16, kLimit, static_cast<int32_t>(kLimit / 2)},
      {"pcm16_past_the_largest_block", 16, kLimit + 2, -1},
      {"pcm8_whose_samples_pass_it", 8, (2u << 20), -1},
  };
  GetGlobalCommonPtr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data(c.data_bytes, '\0');
    for (std::uint32_t i = 0; i + 1 < c.data_bytes; i += 2) {  // sample k is k mod 65536
      data[i] = static_cast<char>((i / 2) & 0xFF);
      data[i + 1] = static_cast<char>((i / 2) >> 8);
    }
    Bytes file = wav::riff(wav::chunk("fmt ", wav::fmt_body(1, 1, 16000, c.bits)) +
                           wav::chunk_claiming("data", 0xFFFFFFFFu, data));
    uint32_t before = 0;
    KvrMemGetActualBytes(nullptr, nullptr, &before);
    FILE* f = fmemopen(file.data(), file.size(), "rb");
    ASSERT_NE(f, nullptr);
    MemFile* stream = MemStreamCreate(f);
    ASSERT_NE(stream, nullptr);
    int16_t* samples = kUntouched;
    kvr::memory::set_request_limit_for_test(kLimit);
    const int32_t n = SpeechReadFP(stream, 0, -1, &samples, nullptr, nullptr);
    kvr::memory::set_request_limit_for_test(0);
    EXPECT_EQ(n, c.result);
    if (c.result < 0) {
      EXPECT_EQ(samples, nullptr);
      uint32_t after = 0;
      KvrMemGetActualBytes(nullptr, nullptr, &after);
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_NE(samples, nullptr);
    int32_t wrong = 0;
    for (int32_t k = 0; k < n; ++k) wrong += samples[k] != static_cast<int16_t>(k & 0xFFFF);
    EXPECT_EQ(wrong, 0);
    Deallocate(samples);
  }
#endif
}

struct RawName {
  const char* name;
  // True if the name alone sends SpeechRead down the raw path.
  bool raw;
};
void PrintTo(const RawName& c, std::ostream* os) {
  *os << c.name;
}

// The suffix .raw or .pcm counts in any case, but only at the very end of the name and with
// something in front of it. So ".raw" alone, "x.raw.wav" and a folder called "dir.raw" do not
// qualify.
constexpr RawName kRawNames[] = {
    {"speech.RAW", true}, {"x.Pcm", true},      {"a.raw", true},      {"b.pcm", true},
    {".raw", false},      {".PCM", false},      {"x.raw.wav", false}, {"x.rawx", false},
    {"xraw", false},      {"dir.raw/x", false},
};

class RawSuffix : public ::testing::TestWithParam<RawName> {};

TEST_P(RawSuffix, DecidesBetweenRawAndHeaderCheck) {
  const RawName& c = GetParam();
  // Bytes that are no RIFF file: a raw read takes them as samples, a header check refuses them.
  wav::RegisteredFile file(c.name, Bytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  int16_t* samples = nullptr;
  int32_t rate = 0;
  testing::internal::CaptureStderr();
  // At 11025 Hz a window from 100 to 200 ms would start past sample 1000, far beyond this file's
  // four. Getting all four back shows that raw files ignore the window.
  const int32_t n = SpeechRead(c.name, 100, 200, &samples, &rate, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  if (c.raw) {
    EXPECT_EQ(n, 4);  // (8 + 1) / 2, the window not applied
    // Raw data has no header to name a rate, so a fixed one is reported.
    EXPECT_EQ(rate, 11025);
    // Byte pairs are read low byte first: 01 02 becomes 0x0201.
    EXPECT_EQ(take(samples, n), (std::vector<int16_t>{0x0201, 0x0403, 0x0605, 0x0807}));
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(n, -1);
    EXPECT_EQ(samples, nullptr);
    EXPECT_EQ(err, "SpeechRead: unknown file type\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Front, RawSuffix, ::testing::ValuesIn(kRawNames),
                         [](const ::testing::TestParamInfo<RawName>& info) {
                           std::string s;
                           // GoogleTest allows only letters, digits and underscores in a test
                           // name, so other characters become '_'. The index at the end keeps the
                           // names distinct: "a.raw" turns into "a_raw_2".
                           for (const char* p = info.param.name; *p != 0; ++p) {
                             // The cast matters because isalnum is undefined for negative char
                             // values.
                             s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return s + "_" + std::to_string(info.index);
                         });

// The raw buffer carries one zero byte after the file's own. Five bytes become six and give (5 +
// 1) / 2 = 3 samples, the last pairing 0x05 with that zero. With an even length the extra byte is
// left over and dropped.
TEST(RawFile, OddLengthGivesALastSampleWithHighByteZero) {
  wav::RegisteredFile file("odd.raw", Bytes("\x01\x02\x03\x04\x05", 5));
  int16_t* samples = nullptr;
  int32_t rate = 0;
  const int32_t n = SpeechRead("odd.raw", 0, -1, &samples, &rate, nullptr);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(take(samples, n), (std::vector<int16_t>{0x0201, 0x0403, 0x0005}));
}

// Unlike the header-checked path, a raw name that cannot be opened returns 0 and not -1, with null
// samples and the rate stored all the same.
TEST(RawFile, UnreadableRawFileGivesZeroSamplesAndTheRawRate) {
  int16_t* samples = kUntouched;
  int32_t rate = 0;
  EXPECT_EQ(SpeechRead("/nonexistent/kvr/none.raw", 0, -1, &samples, &rate, nullptr), 0);
  EXPECT_EQ(samples, nullptr);
  EXPECT_EQ(rate, 11025);
}

TEST(ReadRawFile, HoldsTheFileAndOneByteZero) {
  wav::ScratchDir dir;
  const std::string path = dir.write("bytes.bin", Bytes("abc\xff", 4));
  uint32_t size = 0;
  auto* buffer = static_cast<unsigned char*>(ReadRawFile(path.c_str(), &size));
  ASSERT_NE(buffer, nullptr);
  // The size includes the added zero byte: 4 bytes on disk, 5 reported.
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::memcmp(buffer, "abc\xff\0", 5), 0);
  Deallocate(buffer);

  // An empty file still yields a buffer holding the single zero, so a null result means failure
  // and not emptiness. The size pointer may be null.
  const std::string empty = dir.write("empty.bin", Bytes());
  buffer = static_cast<unsigned char*>(ReadRawFile(empty.c_str(), nullptr));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer[0], 0);
  Deallocate(buffer);

  // The preset 9 shows that a failure stores 0 and does not merely skip the size.
  size = 9;
  EXPECT_EQ(ReadRawFile("/nonexistent/kvr/none.bin", &size), nullptr);
  EXPECT_EQ(size, 0u);
  size = 9;
  EXPECT_EQ(ReadRawFile(nullptr, &size), nullptr);
  EXPECT_EQ(size, 0u);
  // A folder opens for reading but has no length to stand by.
  size = 9;
  EXPECT_EQ(ReadRawFile(dir.file("").c_str(), &size), nullptr);
  EXPECT_EQ(size, 0u);
}

// The narrow literal is split after \xa4 because the "c" that follows is a hex digit and would be
// taken into the escape.
TEST(SpeechReadW, OpensTheUtf8FormOfAWidePath) {
  wav::ScratchDir dir;
  // "späch-€-😀.wav": two-, three- and four-byte characters.
  const std::string path = dir.write(
      "sp\xc3\xa4"
      "ch-\xe2\x82\xac-\xf0\x9f\x98\x80.wav",
      kWave);
  const std::string narrow_folder = dir.file("");
  // Widening char by char is right only for an ASCII folder path, so the special characters are
  // added from a wide literal instead.
  const std::wstring folder(narrow_folder.begin(), narrow_folder.end());
  const std::wstring wide = folder + L"sp\u00e4ch-\u20ac-\U0001F600.wav";
#if defined(_WIN32)
  // Narrow names are in the ANSI code page there, not UTF-8: the file is made under the wide
  // (UTF-16) name itself.
  std::filesystem::remove(path);
  std::ofstream(std::filesystem::path(wide), std::ios::binary) << kWave;
#endif
  int16_t* samples = nullptr;
  int32_t rate = 0;
  int32_t reserved = 3;
  const int32_t n = SpeechReadW(wide.c_str(), 0, -1, &samples, &rate, &reserved);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(rate, 22050);
  EXPECT_EQ(reserved, 0);
  EXPECT_EQ(take(samples, n), kWaveSamples);
}

// The name ends in .raw and would be read as samples by SpeechRead; the wide version sends it to
// the header check. Having been opened, the file leaves the samples null, while the bad paths
// further down leave them untouched.
TEST(SpeechReadW, HasNoRawPathAndRefusesWhatIsNoPath) {
  wav::ScratchDir dir;
  const std::string narrow = dir.write("w.raw", Bytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  const std::wstring wide(narrow.begin(), narrow.end());
  int16_t* samples = kUntouched;
  testing::internal::CaptureStderr();
  EXPECT_EQ(SpeechReadW(wide.c_str(), 0, -1, &samples, nullptr, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SpeechRead: unknown file type\n");
  EXPECT_EQ(samples, nullptr);

  samples = kUntouched;
  EXPECT_EQ(SpeechReadW(nullptr, 0, -1, &samples, nullptr, nullptr), -1);
  EXPECT_EQ(SpeechReadW(L"", 0, -1, &samples, nullptr, nullptr), -1);
  // A lone surrogate has no UTF-8 form, so no path can be made from it.
  const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'.', L'w', 0};
  EXPECT_EQ(SpeechReadW(surrogate, 0, -1, &samples, nullptr, nullptr), -1);
  // One past the last Unicode code point, 0x10FFFF. Where wchar_t has 16 bits the cast leaves 0,
  // and the string is then empty and refused as such.
  const wchar_t beyond[] = {static_cast<wchar_t>(0x110000), 0};
  EXPECT_EQ(SpeechReadW(beyond, 0, -1, &samples, nullptr, nullptr), -1);
  EXPECT_EQ(samples, kUntouched);
}

// A wide path opens the disk file: a file registered in memory under that name is not seen.
TEST(SpeechReadW, DoesNotReadRegisteredMemoryFiles) {
  wav::RegisteredFile file("memory-only.wav", kWave);
  int16_t* samples = kUntouched;
  int32_t rate = 5;
  testing::internal::CaptureStderr();
  // With no such file on disk this ends like any path that does not open: no message, and both
  // outputs as they were.
  EXPECT_EQ(SpeechReadW(L"memory-only.wav", 0, -1, &samples, &rate, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(samples, kUntouched);
  EXPECT_EQ(rate, 5);
}

}  // namespace
