// tests/speechfile/speech_write_test.cpp: the WAVE writer's header and window, round trips, mu-law
// data.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "speechfile/wav_bytes.h"

namespace {

using wav::Bytes;

// The values climb by 3 from -1000, so a window that starts one sample off no longer matches. From
// index 11256 on (3 * 11256 - 1000 = 32768) the cast wraps to negative values, which only the
// full-disk tests reach.
std::vector<int16_t> ramp(int n) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<int16_t>(i * 3 - 1000);
  return v;
}

// A writable entry of a registered map, for writing into memory and reading back.
class WritableFile {
 public:
  // The second entry, with its null name, ends the map. The entry keeps the pointer it is given,
  // so the name must outlive the object; the tests pass literals.
  explicit WritableFile(const char* name) {
    map_[0] = KvrMemFileMapping{0, 0, name, nullptr};
    map_[1] = KvrMemFileMapping{0, 0, nullptr, nullptr};
    KvrMemFileRegister(map_);
  }
  ~WritableFile() {
    // The registration goes first, so that it does not outlast the data freed next and the array
    // that dies with the object.
    KvrMemFileRegister(nullptr);
    Deallocate(map_[0].data);
  }
  // A copy of the contents. The tests take it only when writing is over: after SpeechWrite has
  // returned or the stream is closed.
  Bytes bytes() const { return Bytes(map_[0].data, map_[0].data + map_[0].size); }
  // Opens the entry through the map itself rather than by its registered name. The caller must
  // close the stream.
  MemFile* open(const char* mode) { return MemFileOpenPrivate(map_, map_[0].name, mode); }

 private:
  KvrMemFileMapping map_[2];
};

uint32_t u32_at(const Bytes& b, std::size_t at) {
  // Each byte passes through uint8_t so that a char of 0x80 or more is not sign-extended, and the
  // top byte is widened before its shift so that it cannot run into the sign of an int. The bytes
  // d0 07 00 00 give 208 + 7 * 256 = 2000.
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
         static_cast<uint8_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

uint32_t u16_at(const Bytes& b, std::size_t at) {
  return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8;
}

TEST(SpeechWrite, WritesTheFortyEightByteHeader) {
  WritableFile file("out.wav");
  const std::vector<int16_t> samples = ramp(1000);
  // Start and end of -1 select the whole buffer, and 3 is the one file type these tests see
  // accepted. The 12345 shows up nowhere in the file, since the checks below fix every byte of it.
  ASSERT_EQ(SpeechWrite("out.wav", -1, -1, samples.data(), 1000, 11025, 3, 12345, 0), 0);
  const Bytes b = file.bytes();
  ASSERT_EQ(b.size(), 2048u);
  // The length is passed because the literal holds zero bytes. The RIFF size is 0x07f8 = 2040, the
  // file less its first 8 bytes. The fmt body is 0x14 = 20 bytes, four zeros longer than the plain
  // 16, which puts the samples at 48 instead of 44.
  const Bytes header(
      "RIFF\xf8\x07\x00\x00WAVEfmt \x14\x00\x00\x00"
      "\x01\x00\x01\x00\x11\x2b\x00\x00\x22\x56\x00\x00\x02\x00\x10\x00\x00\x00\x00\x00"
      "data\xd0\x07\x00\x00",
      48);
  EXPECT_EQ(b.substr(0, 48), header);
  EXPECT_EQ(u32_at(b, 4), 2040u);
  EXPECT_EQ(u16_at(b, 22), 1u);
  EXPECT_EQ(u32_at(b, 28), 22050u);
  EXPECT_EQ(u16_at(b, 32), 2u);
  EXPECT_EQ(u32_at(b, 44), 2000u);
  EXPECT_EQ(b.substr(48), wav::pcm16(samples));
}

TEST(SpeechWrite, StereoFlagSetsChannelsRateAndAlign) {
  WritableFile file("stereo.wav");
  const std::vector<int16_t> samples = ramp(1000);
  // The last argument turns stereo on. The count of 1000 still means single 16-bit values, not
  // pairs, so the data stays at 2000 bytes, while the byte rate becomes 11025 * 2 * 2 = 44100 and
  // the block size 4.
  ASSERT_EQ(SpeechWrite("stereo.wav", -1, -1, samples.data(), 1000, 11025, 3, 0, 1), 0);
  const Bytes b = file.bytes();
  ASSERT_EQ(b.size(), 2048u);
  EXPECT_EQ(u16_at(b, 22), 2u);
  EXPECT_EQ(u32_at(b, 28), 44100u);
  EXPECT_EQ(u16_at(b, 32), 4u);
  EXPECT_EQ(u32_at(b, 44), 2000u);
}

// The window goes in as milliseconds and is expected back as samples: first is an index into the
// buffer, count the number written.
struct WriteWindow {
  const char* name;
  int32_t start_ms;
  int32_t end_ms;
  int32_t first;
  int32_t count;
};
// googletest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const WriteWindow& c, std::ostream* os) {
  *os << c.name;
}

// Worked out for 2000 samples at 8000 Hz, 8 to the millisecond: 100 to 200 ms is samples 800 to
// 1600, and 200 to 9000 ms is cut at the buffer's end, 2000 - 1600 = 400. Empty windows have first
// at 0 so that the iterators built from it stay inside the buffer.
constexpr WriteWindow kWriteWindows[] = {
    {"whole", -1, -1, 0, 2000},
    {"start_100_end_200", 100, 200, 800, 800},
    {"end_truncates", 0, 100, 0, 800},
    {"end_beyond_buffer", 200, 9000, 1600, 400},
    {"start_equals_end", 100, 100, 0, 0},
    {"start_after_end", 200, 100, 0, 0},
    {"start_beyond_buffer", 400, -1, 0, 0},
};

class SpeechWriteWindow : public ::testing::TestWithParam<WriteWindow> {};

TEST_P(SpeechWriteWindow, WritesSamplesStartToEndTruncated) {
  const WriteWindow& w = GetParam();
  WritableFile file("w.wav");
  const std::vector<int16_t> samples = ramp(2000);
  // An empty window succeeds as well and leaves a bare header of 48 bytes.
  ASSERT_EQ(SpeechWrite("w.wav", w.start_ms, w.end_ms, samples.data(), 2000, 8000, 3, 0, 0), 0);
  const Bytes b = file.bytes();
  ASSERT_EQ(b.size(), 48u + 2 * w.count);
  EXPECT_EQ(u32_at(b, 4), 40u + 2 * w.count);
  EXPECT_EQ(u32_at(b, 44), 2u * w.count);
  const std::vector<int16_t> expected(samples.begin() + w.first,
                                      samples.begin() + w.first + w.count);
  EXPECT_EQ(b.substr(48), wav::pcm16(expected));
}

INSTANTIATE_TEST_SUITE_P(Writer, SpeechWriteWindow, ::testing::ValuesIn(kWriteWindows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpeechWrite, OtherFileTypesFail) {
  const std::vector<int16_t> samples = ramp(10);
  for (int32_t type : {0, 1, 2, 4, -3}) {
    WritableFile file("t.wav");
    MemFile* stream = file.open("wb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(SpeechWriteFP(stream, -1, -1, samples.data(), 10, 8000, type, 0, 0), -1);
    EXPECT_EQ(MemFileTell(stream), 0);  // nothing written, stream still open
    MemFileClose(stream);
  }
  wav::ScratchDir dir;
  const std::string path = dir.write("typed.wav", Bytes("old contents"));
  // Given a path, the writer opens the file before it looks at the type, so a refused type still
  // costs the old contents. A refused rate does not: RefusesARateOfZeroOrBelowAndLeavesTheFile
  // holds that order.
  EXPECT_EQ(SpeechWrite(path.c_str(), -1, -1, samples.data(), 10, 8000, 1, 0, 0), -1);
  EXPECT_EQ(wav::ScratchDir::read(path), "");  // the open has emptied it
}

TEST(SpeechWrite, FailuresOfTheStream) {
  const std::vector<int16_t> samples = ramp(10);
  EXPECT_EQ(SpeechWrite("/nonexistent/kvr/x.wav", -1, -1, samples.data(), 10, 8000, 3, 0, 0), -1);
  EXPECT_EQ(SpeechWriteFP(nullptr, -1, -1, samples.data(), 10, 8000, 3, 0, 0), -1);
  // A stream that cannot write fails at its first write.
  const Bytes bytes("read only");
  wav::PrivateFile read_only(bytes);
  MemFile* stream = read_only.open();
  EXPECT_EQ(SpeechWriteFP(stream, -1, -1, samples.data(), 10, 8000, 3, 0, 0), -1);
  MemFileClose(stream);
  // Samples that are not there are not written from.
  WritableFile file("null.wav");
  // Null samples are refused only when there is something to copy; with a count of 0 the call
  // succeeds and writes just the header.
  EXPECT_EQ(SpeechWrite("null.wav", -1, -1, nullptr, 10, 8000, 3, 0, 0), -1);
  EXPECT_EQ(SpeechWrite("null.wav", -1, -1, nullptr, 0, 8000, 3, 0, 0), 0);
  EXPECT_EQ(file.bytes().size(), 48u);
}

TEST(SpeechWrite, WritesAtTheStreamsPositionAndLeavesItOpen) {
  WritableFile file("pos.wav");
  MemFile* stream = file.open("wb");
  ASSERT_EQ(MemFileWrite("PREFIX", 1, 6, stream), 6u);
  const std::vector<int16_t> samples = ramp(4);
  ASSERT_EQ(SpeechWriteFP(stream, -1, -1, samples.data(), 4, 16000, 3, 0, 0), 0);
  // The prefix, the header and 4 samples of 2 bytes: 62. The header goes where the stream stands,
  // not at offset 0.
  EXPECT_EQ(MemFileTell(stream), 6 + 48 + 8);
  MemFileClose(stream);
  EXPECT_EQ(file.bytes().substr(0, 10), "PREFIXRIFF");
}

TEST(SpeechWrite, RoundTripsThroughTheReaderInMemoryAndOnDisk) {
  std::vector<int16_t> samples(5000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // 7919 is odd, so the 5000 values are all different and spread over the whole 16-bit range; a
    // lost or swapped sample shows. The subtraction wraps in size_t and the cast keeps the low 16
    // bits: i = 0 gives -32768, i = 9 gives 5735 - 32768 = -27033.
    samples[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
  }
  WritableFile file("trip.wav");
  ASSERT_EQ(SpeechWrite("trip.wav", -1, -1, samples.data(), 5000, 16000, 3, 0, 0), 0);
  int16_t* read = nullptr;
  int32_t rate = 0;
  int32_t n = SpeechRead("trip.wav", 0, -1, &read, &rate, nullptr);
  ASSERT_EQ(n, 5000);
  EXPECT_EQ(rate, 16000);
  EXPECT_EQ(std::vector<int16_t>(read, read + n), samples);
  // Each read hands out a new block that the caller frees; the disk read below overwrites this
  // pointer.
  Deallocate(read);

  wav::ScratchDir dir;
  const std::string path = dir.file("trip.wav");
  ASSERT_EQ(SpeechWrite(path.c_str(), -1, -1, samples.data(), 5000, 44100, 3, 0, 0), 0);
  n = SpeechRead(path.c_str(), 0, -1, &read, &rate, nullptr);
  ASSERT_EQ(n, 5000);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(std::vector<int16_t>(read, read + n), samples);
  Deallocate(read);
}

TEST(MuLawData, WritesOneCodePerSample) {
  WritableFile file("mu.raw");
  MemFile* stream = file.open("wb");
  const int16_t samples[] = {-32768, 0, 1000, -1000, 32767};
  EXPECT_EQ(Write_MuLaw_Data(samples, 5, stream), 5);
  EXPECT_EQ(Write_MuLaw_Data(samples, 0, stream), 0);
  EXPECT_EQ(Write_MuLaw_Data(samples, -4, stream), 0);
  MemFileClose(stream);
  // One byte per sample. 1000 and -1000 differ only in the top bit (0xce, 0x4e), and the lowest
  // sample gives 0x02, not 0x00.
  EXPECT_EQ(file.bytes(), Bytes("\x02\xff\xce\x4e\x80", 5));
}

TEST(MuLawData, LongRunsMatchTheCodecSampleBySample) {
  // More than 65536 entries, so every 16-bit value is encoded at least once and the first 4464
  // twice.
  std::vector<int16_t> samples(70000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i);
  WritableFile file("long.raw");
  MemFile* stream = file.open("wb");
  ASSERT_EQ(Write_MuLaw_Data(samples.data(), 70000, stream), 70000);
  MemFileClose(stream);
  const Bytes codes = file.bytes();
  ASSERT_EQ(codes.size(), 70000u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(static_cast<uint8_t>(codes[i]), linearToulaw(samples[i])) << i;
  }
  stream = file.open("rb");
  std::vector<int16_t> back(70000);
  ASSERT_EQ(Read_MuLaw_Data(back.data(), 70000, stream), 70000);
  MemFileClose(stream);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Compared with the decoded code, not with the original sample, because mu-law is lossy.
    ASSERT_EQ(back[i], ulawTolinear(static_cast<uint8_t>(codes[i]))) << i;
  }
}

TEST(MuLawData, WriteToAStreamThatCannotWriteFails) {
  const Bytes bytes("read only");
  wav::PrivateFile read_only(bytes);
  MemFile* stream = read_only.open();
  const int16_t samples[] = {1, 2, 3};
  EXPECT_EQ(Write_MuLaw_Data(samples, 3, stream), -1);
  // A null stream counts as nothing written, 0, whereas Read_MuLaw_Data answers -1 for one.
  EXPECT_EQ(Write_MuLaw_Data(samples, 3, nullptr), 0);
  MemFileClose(stream);
}

TEST(MuLawData, ReadCountsWhatTheStreamHolds) {
  // Five codes, twice over: index 2 is 0x80, which decodes to 32124, and index 9 is 0x02, which
  // decodes to -30076.
  const Bytes ten("\xff\x7f\x80\x00\x02\xff\x7f\x80\x00\x02", 10);
  int16_t samples[10] = {};
  {
    wav::PrivateFile file(ten);
    MemFile* stream = file.open();
    EXPECT_EQ(Read_MuLaw_Data(samples, 10, stream), 10);
    EXPECT_EQ(samples[2], 32124);
    EXPECT_EQ(samples[9], -30076);
    // The stream is at its end but its mark is still clear: the next read runs out at once.
    EXPECT_EQ(Read_MuLaw_Data(samples, 1, stream), -1);
    // Now the mark is set.
    EXPECT_EQ(Read_MuLaw_Data(samples, 1, stream), 0);
    MemFileClose(stream);
  }
  {
    wav::PrivateFile file(ten.substr(0, 9));
    MemFile* stream = file.open();
    int16_t more[10] = {};
    // Ten wanted and nine there: the result is -1, not 9, so a caller cannot learn from it how
    // many samples were stored.
    EXPECT_EQ(Read_MuLaw_Data(more, 10, stream), -1);
    EXPECT_EQ(more[8], -32124);  // what arrived before the end is stored
    EXPECT_EQ(Read_MuLaw_Data(more, 0, stream), 0);
    MemFileClose(stream);
  }
  {
    // A disk file of exactly the count, longer than one read step of the reader.
    wav::ScratchDir dir;
    const Bytes codes(5000, '\x80');
    MemFile* stream = MemFileOpen(dir.write("codes.ul", codes).c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    std::vector<int16_t> many(5000);
    EXPECT_EQ(Read_MuLaw_Data(many.data(), 5000, stream), 5000);
    EXPECT_EQ(many[4999], 32124);
    EXPECT_EQ(Read_MuLaw_Data(many.data(), 1, stream), -1);
    MemFileClose(stream);
  }
}

TEST(MuLawData, ReadFromAStreamThatCannotReadFails) {
  WritableFile file("wo.raw");
  MemFile* stream = file.open("wb");
  MemFileWrite("abc", 1, 3, stream);
  // Back at the start, three bytes lie ahead, so the failure comes from the write-only mode and
  // not from the end of the data.
  MemFileSeek(stream, 0, 0);
  int16_t samples[3] = {};
  EXPECT_EQ(Read_MuLaw_Data(samples, 3, stream), -1);
  EXPECT_EQ(Read_MuLaw_Data(samples, 3, nullptr), -1);
  EXPECT_EQ(Read_MuLaw_Data(nullptr, 3, stream), -1);
  MemFileClose(stream);
}

TEST(SpeechWrite, RefusesARateOfZeroOrBelowAndLeavesTheFile) {
  const std::vector<int16_t> samples = ramp(10);
  wav::ScratchDir dir;
  const std::string path = dir.write("rate.wav", Bytes("old contents"));
  for (int32_t rate : {0, -8000}) {
    // The rate is checked before the file is opened, which is why the old contents survive both
    // calls.
    EXPECT_EQ(SpeechWrite(path.c_str(), -1, -1, samples.data(), 10, rate, 3, 0, 0), -1);
    WritableFile file("r.wav");
    MemFile* stream = file.open("wb");
    EXPECT_EQ(SpeechWriteFP(stream, -1, -1, samples.data(), 10, rate, 3, 0, 0), -1);
    EXPECT_EQ(MemFileTell(stream), 0);
    MemFileClose(stream);
  }
  EXPECT_EQ(wav::ScratchDir::read(path), "old contents");
}

#if defined(__linux__)  // /dev/full, tmpfs and mount namespaces
// A disk that is full: the writers report what the stream's buffer hid until its flush, for a
// file small enough to sit in the buffer and for one that is not.
TEST(FullDisk, WritersReportTheLostEnd) {
  const std::vector<int16_t> samples = ramp(40000);
  // 10 samples make a file of 68 bytes that waits in the stream's buffer, so only a flush inside
  // the writer can reveal the error; 40000 make 80,048 bytes.
  for (int32_t n : {10, 40000}) {
    EXPECT_EQ(SpeechWrite("/dev/full", -1, -1, samples.data(), n, 8000, 3, 0, 0), -1) << n;
    FILE* f = std::fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    MemFile* stream = MemStreamCreate(f);
    EXPECT_EQ(SpeechWriteFP(stream, -1, -1, samples.data(), n, 8000, 3, 0, 0), -1) << n;
    EXPECT_EQ(Write_MuLaw_Data(samples.data(), n, stream), -1) << n;
    MemFileClose(stream);
  }
}

// A 64 KB file system (a tmpfs in a mount namespace of a child process): a file of 65,588
// bytes does not fit, and SpeechWrite says so; one that fits is written and reads back.
TEST(FullDisk, SmallFileSystemRefusesWhatDoesNotFit) {
  wav::ScratchDir dir;
  const std::string mount_point = dir.file("");
  // The mount is made in a child so that the test process keeps its own view of the file system.
  // The child leaves through _exit, which skips the destructors and googletest's reporting, so its
  // findings travel as bits of the exit status.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The mounts are made private before the tmpfs is added, or it could spread to the parent's
    // namespace. Where any step is not permitted, 77, which no mix of the bits 1, 2 and 4 can
    // give, makes the parent skip.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("kvr", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
      _exit(77);
    }
    const std::vector<int16_t> samples = ramp(32770);  // 48 + 65,540 bytes
    const std::string big = mount_point + "/big.wav";
    const std::string small = mount_point + "/small.wav";
    int status = 0;
    if (SpeechWrite(big.c_str(), -1, -1, samples.data(), 32770, 8000, 3, 0, 0) != -1) status |= 1;
    // Whatever part of the big file was written has to go, or the small one would find no room.
    std::remove(big.c_str());
    if (SpeechWrite(small.c_str(), -1, -1, samples.data(), 1000, 8000, 3, 0, 0) != 0) status |= 2;
    int16_t* back = nullptr;
    if (SpeechRead(small.c_str(), 0, -1, &back, nullptr, nullptr) != 1000) status |= 4;
    Deallocate(back);
    _exit(status);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private tmpfs can be mounted here";
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "a file that does not fit was reported written";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "a file that fits was not written";
  EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "the file that fits does not read back";
}

#endif  // __linux__

}  // namespace
