// tests/memfile/stream_compare_test.cpp: one sequence of operations against a memory stream and
// a disk stream over the same bytes; every result must agree.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "memfile_fixtures.h"

namespace {

using kvr::memfile_test::OwnedEntry;
using kvr::memfile_test::TempDir;

// Runs one list of operations on a memory stream and on a disk stream over the same bytes and
// compares what the two report, with the disk as the reference. A step returns its results as
// text, run collects the texts in order, and expect_same compares them pairwise and closes both
// streams. Steps continue from the position and end mark left by the step before, so their order
// matters. The sample has 40 lines holding a high byte and a control byte, then a tail without a
// line feed, which exercises sign handling and the end of data.
std::string sample_bytes() {
  std::string s;
  for (int i = 0; i < 40; ++i) s += "line " + std::to_string(i) + " \xF0\x01\n";
  s += "no line feed at the end";
  return s;
}

// One step: does something to a stream and describes what it saw.
using Step = std::function<std::string(MemFile*)>;

std::string read_step(MemFile* f, std::uint32_t size, std::uint32_t count) {
  // The product is formed in size_t, so a large request is not cut to 32 bits.
  std::string buf(std::size_t{size} * count, '\0');
  const std::uint32_t n = MemFileRead(buf.data(), size, count, f);
  const std::int32_t pos = MemFileTell(f);
  // Whole items alone go into the text, because C leaves the bytes of a partial item unspecified.
  // Ten bytes read as items of four give n = 2, so eight bytes are kept, while the position still
  // shows that all ten were consumed.
  buf.resize(std::min<std::size_t>(buf.size(), static_cast<std::size_t>(n) * size));
  return "read " + std::to_string(n) + " [" + buf + "] at " + std::to_string(pos) + " eof " +
         std::to_string(MemFileEof(f) != 0);
}

// size must not exceed the 128 bytes of line.
std::string gets_step(MemFile* f, std::int32_t size) {
  char line[128];
  const char* got = MemFileGets(line, size, f);
#if defined(_WIN32)
  // With room for the terminator only, the Windows runtime's fgets gives null where a memory
  // stream gives an empty text; both read nothing, and that is what is compared.
  if (size == 1) got = nullptr;
#endif
  // line is used when the call succeeded; after a null result it may still be uninitialised.
  return std::string("gets ") + (got == nullptr ? "null" : line) + " at " +
         std::to_string(MemFileTell(f)) + " eof " + std::to_string(MemFileEof(f) != 0);
}

// Taking 64 bits lets signed results such as -1 and unsigned counts both print unchanged.
std::string value(const char* what, std::int64_t v) {
  return std::string(what) + " " + std::to_string(v);
}

// The unget of 0xF0 works on both streams because the step before has just read that byte at
// offset 7; static memory takes back no other value than the one already there. The reads that
// follow the partial item run with the end mark set, until a seek clears it.
const std::vector<Step>& reading_steps() {
  static const std::vector<Step> steps = {
      [](MemFile* f) { return read_step(f, 1, 7); },
      [](MemFile* f) { return value("getc", MemFileGetc(f)); },
      [](MemFile* f) { return gets_step(f, 64); },
      [](MemFile* f) { return gets_step(f, 4); },
      [](MemFile* f) { return gets_step(f, 1); },
      [](MemFile* f) { return value("getc high byte", (MemFileSeek(f, 7, 0), MemFileGetc(f))); },
      [](MemFile* f) { return value("ungetc", MemFileUngetc(0xF0, f)); },
      [](MemFile* f) { return value("tell", MemFileTell(f)); },
      [](MemFile* f) { return read_step(f, 4, 3); },
      [](MemFile* f) { return value("seek cur", MemFileSeek(f, -5, 1)); },
      [](MemFile* f) { return read_step(f, 2, 2); },
      [](MemFile* f) { return value("seek end", MemFileSeek(f, -10, 2)); },
      [](MemFile* f) { return read_step(f, 4, 10); },  // partial item at the end
      [](MemFile* f) { return read_step(f, 1, 1); },
      [](MemFile* f) { return gets_step(f, 64); },
      [](MemFile* f) { return value("seek clears mark", (MemFileSeek(f, -3, 2), MemFileEof(f))); },
      [](MemFile* f) { return read_step(f, 3, 1); },  // ends exactly at the end
      [](MemFile* f) { return read_step(f, 3, 1); },
      [](MemFile* f) { return value("seek negative", MemFileSeek(f, -1, 0)); },
      [](MemFile* f) { return value("tell", MemFileTell(f)); },
      [](MemFile* f) { return value("seek past end", MemFileSeek(f, 100, 2)); },
      [](MemFile* f) { return read_step(f, 1, 1); },
      [](MemFile* f) { return value("length", MemFileGetFileLength(f)); },
      [](MemFile* f) { return (MemFileRewind(f), value("rewind eof", MemFileEof(f))); },
      [](MemFile* f) { return gets_step(f, 128); },
      [](MemFile* f) { return value("error", MemFileError(f)); },
      [](MemFile* f) {
        std::string lines;
        // Fifteen characters fit beside the terminator, so the sample lines of 10 or 11 bytes come
        // back whole and the tail of 23 comes in pieces of 15 and 8; the bar shows where each call
        // stopped.
        char line[16];
        while (MemFileGets(line, sizeof line, f) != nullptr) lines += line + std::string("|");
        return "rest " + lines + " eof " + std::to_string(MemFileEof(f) != 0);
      },
  };
  return steps;
}

// A seek or a flush stands between writing and reading in either direction, as C requires of a
// stream opened for update. The putc of 0x1F5 stores its low byte, 0xF5. For puts just the sign of
// the result is compared, because C promises no particular value on success.
const std::vector<Step>& updating_steps() {
  static const std::vector<Step> steps = {
      [](MemFile* f) { return value("seek", MemFileSeek(f, 10, 0)); },
      [](MemFile* f) { return value("write", MemFileWrite("ABCDE", 5, 1, f)); },
      [](MemFile* f) { return value("tell", MemFileTell(f)); },
      [](MemFile* f) { return (MemFileSeek(f, 0, 0), read_step(f, 1, 20)); },
      [](MemFile* f) {
        return (MemFileSeek(f, 0, 2), value("extend", MemFileWrite("xyz", 1, 3, f)));
      },
      [](MemFile* f) { return value("putc", MemFilePutc(0x1F5, f)); },
      [](MemFile* f) { return value("puts ok", MemFilePuts("text", f) >= 0); },
      [](MemFile* f) { return value("printf", MemFilePrintf(f, "<%d|%s>", -12, "ab")); },
      [](MemFile* f) { return value("length", MemFileGetFileLength(f)); },
      [](MemFile* f) { return value("flush", MemFileFlush(f)); },
      [](MemFile* f) { return (MemFileSeek(f, -20, 2), read_step(f, 1, 40)); },
      [](MemFile* f) { return value("seek past end", MemFileSeek(f, 4, 2)); },
      [](MemFile* f) { return value("write after gap", MemFileWrite("!", 1, 1, f)); },
      [](MemFile* f) { return value("length", MemFileGetFileLength(f)); },
  };
  return steps;
}

std::vector<std::string> run(const std::vector<Step>& steps, MemFile* f) {
  std::vector<std::string> seen;
  for (const Step& s : steps) seen.push_back(s(f));
  return seen;
}

// Runs the steps on both streams, compares what each step saw, and closes both.
void expect_same(const std::vector<Step>& steps, MemFile* memory, MemFile* disk) {
  // A null stream ends the helper here, before a step could be run on it.
  ASSERT_NE(memory, nullptr);
  ASSERT_NE(disk, nullptr);
  const auto from_memory = run(steps, memory);
  const auto from_disk = run(steps, disk);
  // Both lists come from the same steps, so one index fits both. The first difference is the one
  // to look at, since a wrong position carries over into later steps.
  for (std::size_t i = 0; i < from_memory.size(); ++i) {
    EXPECT_EQ(from_memory[i], from_disk[i]) << "step " << i;
  }
  // Closing hands the writer's buffer back to its entry and flushes the disk file, so the caller
  // can compare the contents afterwards.
  MemFileClose(memory);
  MemFileClose(disk);
}

TEST(StreamCompare, ReadingAgreesWithDisk) {
  TempDir dir;
  const std::string bytes = sample_bytes();
  const std::string path = dir.write("same.txt", bytes);
  // The entry points straight at the string's bytes, so bytes has to outlive the stream.
  KvrMemFileMapping map[] = {{KVR_MF_STATIC, static_cast<std::int32_t>(bytes.size()), "same.txt",
                              const_cast<char*>(bytes.data())},
                             {0, 0, nullptr, nullptr}};
  MemFile* memory = MemFileOpenPrivate(map, "same.txt", "rb");
  MemFile* disk = MemFileOpen(path.c_str(), "rb");
  expect_same(reading_steps(), memory, disk);
}

TEST(StreamCompare, UpdatingAgreesWithDisk) {
  TempDir dir;
  const std::string bytes = sample_bytes();
  const std::string path = dir.write("same.bin", bytes);
  OwnedEntry entry("same.bin", bytes);
  // "r+b" keeps the existing bytes on both sides and allows reading as well as writing, which the
  // steps mix.
  MemFile* memory = MemFileOpenPrivate(entry.map(), "same.bin", "r+b");
  MemFile* disk = MemFileOpen(path.c_str(), "r+b");
  expect_same(updating_steps(), memory, disk);
  std::string on_disk = kvr::memfile_test::read_file(path);
  // The gap left by a seek past the end is zeros in both.
  EXPECT_EQ(entry.bytes(), on_disk);
}

}  // namespace
