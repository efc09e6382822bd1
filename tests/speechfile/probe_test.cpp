// tests/speechfile/probe_test.cpp: the probe of a file by path, as SpeechRead takes paths, and its
// words.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

#include "KavroCommon.h"
#include "speechfile/speech_probe.h"
#include "speechfile/wav_bytes.h"
#include "tools/probe_text.h"

namespace {

using kvr::speechfile::probe_speech_file;
using kvr::speechfile::ProbeKind;
using kvr::speechfile::ProbeStatus;
using kvr::speechfile::SpeechProbe;
using kvr::tool::probe_encoding;
using kvr::tool::probe_reason;
using wav::Bytes;
using wav::pcm16;

// The text is copied into a std::string before the local buffer goes out of scope, so callers can
// keep it.
std::string reason_of(const SpeechProbe& p) {
  char text[200];
  return probe_reason(p, text, sizeof text);
}

// A row names the file, its bytes and what a probe of it must give. The extension in file_name
// matters as much as the bytes: b.RAW and c.pcm are expected to be raw whatever they hold.
struct PathCase {
  const char* name;
  const char* file_name;
  Bytes bytes;
  ProbeStatus status;
  // Stays kRiffWave in rows refused for their format, rate or data, and is kNone where no type was
  // settled.
  ProbeKind kind;
  // A refused row expects -1, which keeps it apart from a readable file of 0 samples.
  std::int64_t samples;
  const char* encoding;
  const char* reason;  // a part of the reason's words
};

// gtest finds this overload by argument type and prints the row's name in failures, not a dump of
// the struct.
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.name;
}

// In raw_wave_bytes_by_name the .pcm name overrides the RIFF header: 44 header bytes and 2 data
// bytes are 46 bytes, so 23 raw samples and not 1.
const PathCase kPaths[] = {
    {"wave", "a.wav", wav::mono16(16000, pcm16({1, 2, 3})), ProbeStatus::kReadable,
     ProbeKind::kRiffWave, 3, "16-bit PCM", ""},
    // A raw file of 2n + 1 bytes gives n + 1 samples, the last one half made of a zero byte.
    {"raw_odd_length", "b.RAW", Bytes("\x01\x02\x03", 3), ProbeStatus::kReadable, ProbeKind::kRaw,
     2, "raw 16-bit PCM", ""},
    {"raw_wave_bytes_by_name", "c.pcm", wav::mono16(8000, pcm16({1})), ProbeStatus::kReadable,
     ProbeKind::kRaw, 23, "raw 16-bit PCM", ""},
    {"too_short", "d.wav", Bytes("RIFF"), ProbeStatus::kTooShort, ProbeKind::kNone, -1, "",
     "shorter than"},
    {"sphere", "e.sph", Bytes("NIST_1A\n   1024\n"), ProbeStatus::kSphere, ProbeKind::kNone, -1, "",
     "SPHERE"},
    {"text", "f.txt", Bytes("hello, world"), ProbeStatus::kUnknownType, ProbeKind::kNone, -1, "",
     "unknown file type"},
    {"alaw", "g.wav",
     wav::riff(wav::chunk("fmt ", wav::fmt_body(6, 1, 8000, 8)) + wav::chunk("data", "ab")),
     ProbeStatus::kFormatTag, ProbeKind::kRiffWave, -1, "", "format tag 6 (A-law)"},
    {"extensible_float", "h.wav",
     wav::riff(wav::chunk("fmt ", wav::fmt_extensible(3, 1, 8000, 32)) + wav::chunk("data", "ab")),
     ProbeStatus::kFormatTag, ProbeKind::kRiffWave, -1, "", "sub-format 3 (IEEE float)"},
    {"stereo", "i.wav",
     wav::riff(wav::chunk("fmt ", wav::fmt_body(1, 2, 8000, 16)) + wav::chunk("data", "abcd")),
     ProbeStatus::kChannels, ProbeKind::kRiffWave, -1, "", "2 channels"},
    {"truncated_data", "j.wav",
     wav::riff(wav::chunk("fmt ", wav::fmt_body(1, 1, 8000, 16)) +
               wav::chunk_claiming("data", 1000, "abcd")),
     ProbeStatus::kTruncated, ProbeKind::kRiffWave, -1, "",
     "the data chunk claims 1000 bytes, 4 are present"},
    {"rate_0", "k.wav", wav::mono16(0, pcm16({1})), ProbeStatus::kRate, ProbeKind::kRiffWave, -1,
     "", "sample rate 0"},
};

class ProbeByPath : public ::testing::TestWithParam<PathCase> {};

// One set of expectations serves both sources, so a difference between disk and memory fails the
// row.
TEST_P(ProbeByPath, OnDiskAndRegisteredInMemoryAlike) {
  const PathCase& c = GetParam();
  wav::ScratchDir dir;
  const SpeechProbe disk = probe_speech_file(dir.write(c.file_name, c.bytes).c_str());
  // The probe on the next line and SpeechRead further down both open this bare name, so the object
  // lives to the end of the test.
  wav::RegisteredFile file(c.file_name, c.bytes);
  const SpeechProbe memory = probe_speech_file(c.file_name);
  for (const SpeechProbe& p : {disk, memory}) {
    EXPECT_EQ(p.status, c.status);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.samples, c.samples);
    EXPECT_STREQ(probe_encoding(p), c.encoding);
    const std::string reason = reason_of(p);
    // A readable row has an empty c.reason, which find() matches at 0, so the check on the next
    // line is what demands an empty reason there.
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(reason.empty(), c.status == ProbeStatus::kReadable) << reason;
  }
  // SpeechRead agrees: the count for a readable file, -1 for a refused one.
  int16_t* samples = nullptr;
  // A refused file may make the reader print, so stderr is captured around the call and its text
  // dropped.
  testing::internal::CaptureStderr();
  const int32_t n = SpeechRead(c.file_name, 0, -1, &samples, nullptr, nullptr);
  testing::internal::GetCapturedStderr();
  // Runs for both outcomes; after a refusal the pointer is still null.
  Deallocate(samples);
  EXPECT_EQ(n, c.status == ProbeStatus::kReadable ? c.samples : -1);
}

// The row's name becomes the test's suffix, so names must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Probe, ProbeByPath, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Probe, PathsThatOpenNothing) {
  wav::ScratchDir dir;
  // The cast is needed: a bare nullptr beside string literals would leave the list without a
  // single element type.
  for (const char* path : {static_cast<const char*>(nullptr), "", "/nonexistent/kvr/x.wav",
                           "/nonexistent/kvr/x.raw"}) {
    const SpeechProbe p = probe_speech_file(path);
    EXPECT_EQ(p.status, ProbeStatus::kCannotOpen);
    EXPECT_NE(reason_of(p), "");
  }
  // A folder opens but has no length: neither reader takes anything from it.
  std::filesystem::create_directory(dir.file("sub.raw"));
  const SpeechProbe folder = probe_speech_file(dir.file("sub.raw").c_str());
  EXPECT_EQ(folder.status, ProbeStatus::kCannotOpen);
  EXPECT_EQ(kvr::speechfile::probe_speech_stream(nullptr).status, ProbeStatus::kCannotOpen);
}

// The probe reads headers only: a large data chunk costs no memory and no read of its bytes.
TEST(Probe, ReadsOnlyTheHeaders) {
  wav::ScratchDir dir;
  const std::string path = dir.write("big.wav", wav::mono16(8000, Bytes(8u << 20, '\x11')));
  // The thread's record is made on first use, so it is made here, before the counters are read,
  // and is not charged to the probe.
  GetGlobalCommonPtr();
  // Resets the peak after the 8 MiB file was built and written, so that work is not counted
  // either.
  KvrMemResetLocalBytes();
  uint32_t before = 0;
  KvrMemGetActualBytes(nullptr, nullptr, &before);
  const SpeechProbe p = probe_speech_file(path.c_str());
  uint32_t peak = 0;
  KvrMemGetActualBytes(nullptr, &peak, nullptr);
  EXPECT_EQ(p.status, ProbeStatus::kReadable);
  // 8388608 bytes of data at 2 bytes a sample give 4194304 samples.
  EXPECT_EQ(p.samples, 4 << 20);
  EXPECT_EQ(p.data_offset, 44);
  EXPECT_EQ(p.file_length, 44 + (8 << 20));
  // Leaves room for small buffers, while loading the data would take over 8 million bytes.
  EXPECT_LT(peak - before, 4096u);
}

}  // namespace
