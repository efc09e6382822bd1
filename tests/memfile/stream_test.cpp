// tests/memfile/stream_test.cpp: memory streams: reading, the end mark, writing and growth,
// seeking, characters and lines, the write-back at close, formatted I/O, and null handles.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "memfile_fixtures.h"
#include "testing/hooks.h"

namespace {

using kvr::memfile_test::OwnedEntry;
using kvr::memfile_test::RegistrationGuard;
using kvr::memfile_test::TempDir;

// Exercises memory streams over map entries, and some disk streams, through the public calls, and
// checks results, position and end mark along with the stream's own fields for capacity, length
// and buffer. A writer works on its entry's bytes and hands buffer and size back at close, so
// tests of written data close the stream before they compare the entry. Reader supplies read-only
// bytes and OwnedEntry bytes that may grow. Tests of registered maps clear the thread's
// registration through a guard, and RefusedMemory swaps the allocator's heap for the length of one
// test.
const char kConst[] = "abcdefghij";  // read-only data, like a generated array

// A reader over const bytes.
struct Reader {
  explicit Reader(const char* bytes, std::int32_t size) {
    // The cast drops const only to fit the field's type. It depends on the library not storing
    // into an entry with this flag, which ConstDataIsNeverWritten checks.
    map[0] = {KVR_MF_STATIC, size, "r.bin", const_cast<char*>(bytes)};
    f = MemFileOpenPrivate(map, "r.bin", "rb");
  }
  // The open may have failed, so this relies on MemFileClose accepting null, as NullHandle
  // expects.
  ~Reader() { MemFileClose(f); }
  // The open stream keeps a pointer to its entry in this array, so the array has to stay in place
  // until f is closed.
  KvrMemFileMapping map[2] = {{}, {0, 0, nullptr, nullptr}};
  MemFile* f = nullptr;
};

TEST(MemoryRead, PartialItemSetsMarkAndCountsWholeItems) {
  Reader r(kConst, 10);
  ASSERT_NE(r.f, nullptr);
  ASSERT_EQ(MemFileSeek(r.f, 4, 0), 0);
  char buf[40] = {};
  // Six bytes are left from position 4: one whole item of 4, and 2 bytes of the next. All six are
  // copied and the position moves by six, but only the whole item is counted.
  EXPECT_EQ(MemFileRead(buf, 4, 10, r.f), 1u);
  EXPECT_STREQ(buf, "efghij");
  EXPECT_NE(MemFileEof(r.f), 0);
  EXPECT_EQ(MemFileTell(r.f), 10);
  EXPECT_EQ(MemFileRead(buf, 1, 1, r.f), 0u);
}

TEST(MemoryRead, ExactReadLeavesMarkClearUntilNextRead) {
  Reader r(kConst, 10);
  char buf[10];
  // Two items of 5 take exactly the 10 bytes there are. The mark records a request that went
  // unfilled, not a position at the end, so it stays clear until the next read asks for more.
  EXPECT_EQ(MemFileRead(buf, 5, 2, r.f), 2u);
  EXPECT_EQ(MemFileEof(r.f), 0);
  EXPECT_EQ(MemFileRead(buf, 1, 1, r.f), 0u);
  EXPECT_NE(MemFileEof(r.f), 0);
}

TEST(MemoryRead, MarkStopsReadsAndLinesButNotGetc) {
  Reader r(kConst, 10);
  char buf[10];
  // A seek may go past the end; it is the read from there that finds nothing and sets the mark.
  ASSERT_EQ(MemFileSeek(r.f, 20, 0), 0);
  EXPECT_EQ(MemFileRead(buf, 1, 1, r.f), 0u);
  EXPECT_NE(MemFileEof(r.f), 0);
  // Stepping back without clearing the mark is only possible through a matching unget.
  ASSERT_EQ(MemFileSeek(r.f, 3, 0), 0);
  EXPECT_EQ(MemFileEof(r.f), 0);
  // From position 3 there are 7 bytes for a request of 8, so the mark is set again with the
  // position at 10.
  EXPECT_EQ(MemFileRead(buf, 1, 8, r.f), 7u);
  EXPECT_NE(MemFileEof(r.f), 0);
  // The byte before position 10 is 'j', so the unget only steps back to 9 and leaves the mark set.
  // One byte is now readable with the mark on: read and gets refuse because of the mark, while
  // getc looks at the position alone.
  ASSERT_EQ(MemFileUngetc('j', r.f), 'j');
  EXPECT_EQ(MemFileRead(buf, 1, 1, r.f), 0u);
  EXPECT_EQ(MemFileGets(buf, 10, r.f), nullptr);
  EXPECT_EQ(MemFileGetc(r.f), 'j');
  MemFileClearerr(r.f);
  EXPECT_NE(MemFileEof(r.f), 0) << "clearerr leaves a memory stream's mark alone";
  MemFileRewind(r.f);
  EXPECT_EQ(MemFileEof(r.f), 0);
  EXPECT_EQ(MemFileTell(r.f), 0);
}

TEST(MemoryRead, OverflowingItemProductIsNotTruncated) {
  Reader r(kConst, 10);
  char buf[16];
  // 0x10000 * 0x10000 wraps to 0 in 32 bits; the read must see the true request.
  EXPECT_EQ(MemFileRead(buf, 0x10000, 0x10000, r.f), 0u);
  EXPECT_NE(MemFileEof(r.f), 0);
  EXPECT_EQ(MemFileTell(r.f), 10);
}

TEST(MemoryChars, HighByteAndLines) {
  const char bytes[] = "one\n\xFFtwo\nlast";
  // The size leaves out the literal's terminator, so the last line ends with the data and not with
  // a zero byte.
  Reader r(bytes, sizeof bytes - 1);
  EXPECT_EQ(MemFileGetc(r.f), 'o');
  MemFileRewind(r.f);
  char line[32];
  ASSERT_EQ(MemFileGets(line, sizeof line, r.f), line);
  EXPECT_STREQ(line, "one\n");
  // Getc returns the byte as an unsigned value. Through a signed char 0xFF would come out as -1,
  // which is the end value.
  ASSERT_EQ(MemFileGetc(r.f), 255);
  // The data is read-only, so this succeeds only if 255 is compared with the stored byte as an
  // unsigned value too.
  ASSERT_EQ(MemFileUngetc(255, r.f), 255);
  ASSERT_EQ(MemFileGets(line, sizeof line, r.f), line);
  EXPECT_STREQ(line, "\xFFtwo\n");
  EXPECT_EQ(MemFileEof(r.f), 0);
  // The last line has no line feed, so gets runs into the end of the data: it still returns the
  // four bytes, but sets the mark, which makes the next call return null.
  ASSERT_EQ(MemFileGets(line, sizeof line, r.f), line);
  EXPECT_STREQ(line, "last");
  EXPECT_NE(MemFileEof(r.f), 0);
  EXPECT_EQ(MemFileGets(line, sizeof line, r.f), nullptr);
}

TEST(MemoryChars, GetsStopsAtSizeAndSizeOneReadsNothing) {
  Reader r(kConst, 10);
  char line[8];
  // A size of 5 means four characters and the terminator, so the position is 4 afterwards.
  ASSERT_EQ(MemFileGets(line, 5, r.f), line);
  EXPECT_STREQ(line, "abcd");
  EXPECT_EQ(MemFileEof(r.f), 0);
  std::memset(line, 'x', sizeof line);
  // Size 1 has room for the terminator only: the call succeeds with an empty string and uses up no
  // input. Size 0 has no room even for that and gives null.
  ASSERT_EQ(MemFileGets(line, 1, r.f), line);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(MemFileTell(r.f), 4);
  EXPECT_EQ(MemFileGets(line, 0, r.f), nullptr);
  // The size limit is reached together with the last byte, before gets has to look for another, so
  // the mark stays clear. The following call finds nothing, returns null and sets it.
  ASSERT_EQ(MemFileGets(line, 7, r.f), line);  // exactly the six bytes left
  EXPECT_STREQ(line, "efghij");
  EXPECT_EQ(MemFileEof(r.f), 0);
  EXPECT_EQ(MemFileGets(line, 7, r.f), nullptr);
  EXPECT_NE(MemFileEof(r.f), 0);
}

TEST(MemoryChars, TwoLinesEndingInLineFeed) {
  const char bytes[] = "ab\ncd\n";
  // The count of 6 stops after the second line feed, so a third call must give null and not an
  // empty line.
  Reader r(bytes, 6);
  char line[16];
  EXPECT_STREQ(MemFileGets(line, sizeof line, r.f), "ab\n");
  EXPECT_STREQ(MemFileGets(line, sizeof line, r.f), "cd\n");
  EXPECT_EQ(MemFileGets(line, sizeof line, r.f), nullptr);
}

TEST(MemoryUngetc, AtStartFailsAndSetsMark) {
  Reader r(kConst, 10);
  // At position 0 there is no byte to step back over. This refusal sets the mark, unlike the
  // refusal of a differing byte in the next test, which leaves it clear.
  EXPECT_EQ(MemFileUngetc('x', r.f), -1);
  EXPECT_NE(MemFileEof(r.f), 0);
  EXPECT_EQ(MemFileTell(r.f), 0);
}

TEST(MemoryUngetc, ConstDataIsNeverWritten) {
  Reader r(kConst, 10);
  ASSERT_EQ(MemFileSeek(r.f, 5, 0), 0);
  EXPECT_EQ(MemFileUngetc('X', r.f), -1) << "the byte before is 'e', and the data is const";
  EXPECT_EQ(MemFileTell(r.f), 5);
  EXPECT_EQ(MemFileEof(r.f), 0);
  // Pushing back the byte that is already there needs no store, only a step back, so it works on
  // read-only data.
  EXPECT_EQ(MemFileUngetc('e', r.f), 'e');
  EXPECT_EQ(MemFileTell(r.f), 4);
  EXPECT_EQ(MemFileGetc(r.f), 'e');
  ASSERT_EQ(MemFileSeek(r.f, 50, 0), 0);  // past the buffer: there is no byte before
  EXPECT_EQ(MemFileUngetc('j', r.f), -1);
  EXPECT_EQ(MemFileTell(r.f), 50);
  EXPECT_EQ(MemFileUngetc(EOF, r.f), -1);
}

class MemoryUngetcMode : public ::testing::TestWithParam<const char*> {};

// Over an entry that is not read-only the byte goes back into the buffer whatever the mode, and
// so into the entry's bytes.
TEST_P(MemoryUngetcMode, StoresTheByteIntoAWritableEntry) {
  OwnedEntry e("u.bin", "0123456789");
  // None of these modes empties the entry: even after \"wb\" the ten bytes are there, so the seek
  // to 5 has a byte before it to replace. Getc then reads the byte back even in the modes where
  // MemFileRead refuses.
  MemFile* f = MemFileOpenPrivate(e.map(), "u.bin", GetParam());
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(MemFileSeek(f, 5, 0), 0);
  EXPECT_EQ(MemFileUngetc('X', f), 'X');
  EXPECT_EQ(MemFileTell(f), 4);
  EXPECT_EQ(MemFileGetc(f), 'X');
  MemFileClose(f);
  EXPECT_EQ(e.bytes(), "0123X56789");
}
INSTANTIATE_TEST_SUITE_P(Modes, MemoryUngetcMode, ::testing::Values("rb", "r+b", "wb", "ab"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // GoogleTest does not accept a plus sign in a parameter name, so
                           // \"r+b\" becomes \"rpb\".
                           for (char& ch : name) ch = ch == '+' ? 'p' : ch;
                           return name;
                         });

TEST(MemoryUngetc, WriterStoresTheByte) {
  OwnedEntry e("w.bin", "0123456789");
  MemFile* f = MemFileOpenPrivate(e.map(), "w.bin", "r+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(MemFileSeek(f, 5, 0), 0);
  EXPECT_EQ(MemFileUngetc('X', f), 'X');
  EXPECT_EQ(MemFileTell(f), 4);
  EXPECT_EQ(MemFileGetc(f), 'X');
  // Taken as a byte, EOF would be 0xFF and would overwrite the 'X' at index 4. The check for the
  // end value has to come before the store.
  EXPECT_EQ(MemFileUngetc(EOF, f), -1) << "pushing back the end value changes nothing";
  EXPECT_EQ(MemFileTell(f), 5);
  ASSERT_EQ(MemFileSeek(f, 0, 2), 0);
  EXPECT_EQ(MemFileGetc(f), -1);
  EXPECT_EQ(MemFileUngetc(EOF, f), -1) << "as after a getc at the end: the last byte stays";
  EXPECT_EQ(MemFileTell(f), 10);
  // Stepping back from 11 would store at index 10, one byte outside a buffer of 10, so the unget
  // is refused.
  ASSERT_EQ(MemFileSeek(f, 11, 0), 0);  // beyond the capacity of 10
  EXPECT_EQ(MemFileUngetc('Y', f), -1);
  MemFileClose(f);
  EXPECT_EQ(e.bytes(), "0123X56789");
}

TEST(MemoryWrite, FirstWriteGrowsToMultipleOf512AndCloseHandsBack) {
  OwnedEntry e("new.bin");
  MemFile* f = MemFileOpenPrivate(e.map(), "new.bin", "wb");
  ASSERT_NE(f, nullptr);
  // The open marks the entry as being written. The mark is what turns away the second open below,
  // and close clears it.
  EXPECT_EQ(e.entry().flags, static_cast<std::uint32_t>(MF_WRITING));
  EXPECT_EQ(MemFileWrite("0123456789", 1, 10, f), 10u);
  // The end of the write, 10, is rounded up to 512, while the length counts only the bytes
  // written. Close hands back that length as the entry's size, not the capacity.
  EXPECT_EQ(f->capacity, 512);
  EXPECT_EQ(f->length, 10);
  // cur repeats base plus pos, so it has to be set anew when growth moves the buffer as well as
  // when the position changes.
  EXPECT_EQ(f->cur, f->base + 10);
  EXPECT_EQ(MemFileOpenPrivate(e.map(), "new.bin", "rb"), nullptr) << "refused while writing";
  MemFileClose(f);
  EXPECT_EQ(e.entry().flags, 0u);
  EXPECT_EQ(e.entry().size, 10);
  MemFile* r = MemFileOpenPrivate(e.map(), "new.bin", "rb");
  ASSERT_NE(r, nullptr);
  char buf[11] = {};
  EXPECT_EQ(MemFileRead(buf, 1, 10, r), 10u);
  EXPECT_STREQ(buf, "0123456789");
  MemFileClose(r);
}

// One step of a growing stream: a seek to at (when not negative), then a write of n bytes; the
// capacity and length after it.
struct GrowStep {
  std::int32_t at, n, capacity, length;
};
// entry_size is the number of bytes the entry holds at open, which is also the stream's first
// capacity.
struct GrowthCase {
  const char* name;
  const char* mode;
  std::int32_t entry_size;
  std::vector<GrowStep> steps;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in place of
// the struct's raw bytes.
void PrintTo(const GrowthCase& c, std::ostream* os) {
  *os << c.name;
}

class MemoryGrowth : public ::testing::TestWithParam<GrowthCase> {};

// Up to 16 KiB the buffer takes the end of the write rounded up to 512, whatever led there; a
// write that ends within the capacity keeps the buffer. Beyond, each growth at least doubles it.
TEST_P(MemoryGrowth, CapacityFollowsThe512Steps) {
  const GrowthCase& c = GetParam();
  OwnedEntry e("g.bin", std::string(static_cast<std::size_t>(c.entry_size), 'g'));
  MemFile* f = MemFileOpenPrivate(e.map(), "g.bin", c.mode);
  ASSERT_NE(f, nullptr);
  const std::string bytes(200000, 'w');
  for (const GrowStep& step : c.steps) {
    // A negative at writes from where the last step ended. Append cases use it too, since their
    // writes land at the end in any case.
    if (step.at >= 0) ASSERT_EQ(MemFileSeek(f, step.at, 0), 0);
    const std::int32_t capacity = f->capacity;
    char* const base = f->base;
    ASSERT_EQ(MemFileWrite(bytes.data(), 1, static_cast<std::uint32_t>(step.n), f),
              static_cast<std::uint32_t>(step.n));
    EXPECT_EQ(f->capacity, step.capacity) << "write of " << step.n << " to " << f->pos;
    EXPECT_EQ(f->length, step.length);
    EXPECT_EQ(f->cur, f->base + f->pos);
    // A write that fits must leave the buffer where it is, so that pointers into it stay valid.
    if (capacity == step.capacity) EXPECT_EQ(f->base, base) << "resized without growing";
  }
  MemFileClose(f);
  EXPECT_EQ(e.entry().size, c.steps.back().length);
}

// The end of the write picks the capacity. An end of 1025 gives 1536, while 16385 lies past 16384
// and doubles that to 32768. An end of 100000 is far beyond twice 512, so the rounded end, 196 *
// 512 = 100352, is taken, and one byte past it doubles to 200704. An entry of 1000 bytes starts at
// capacity 1000 and first grows at 1010, to 1024.
const GrowthCase kGrowthCases[] = {
    {"small_writes_and_seeks",
     "wb",
     0,
     {{-1, 10, 512, 10},
      {0, 600, 1024, 600},
      {-1, 424, 1024, 1024},  // ends exactly at the capacity
      {-1, 1, 1536, 1025},
      {-1, 4000, 5120, 5025},
      {9000, 1, 9216, 9001},  // past the end
      {16000, 384, 16384, 16384},
      {-1, 1, 32768, 16385}}},
    {"append_over_an_entry", "ab", 1000, {{-1, 10, 1024, 1010}, {-1, 20, 1536, 1030}}},
    {"one_write_far_past_the_steps",
     "wb",
     0,
     {{-1, 10, 512, 10},
      {99990, 10, 100352, 100000},
      {-1, 352, 100352, 100352},
      {-1, 1, 200704, 100353}}},
    {"large_entry_doubles", "ab", 1 << 20, {{-1, 1, 2 << 20, (1 << 20) + 1}}},
};
INSTANTIATE_TEST_SUITE_P(Cases, MemoryGrowth, ::testing::ValuesIn(kGrowthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A capacity is a multiple of 512 that fits 31 bits: a write whose end rounds up past 2^31 - 1
// is refused before anything is allocated.
TEST(MemoryWrite, EndRoundingUpPast31BitsIsRefused) {
  OwnedEntry e("edge.bin");
  MemFile* f = MemFileOpenPrivate(e.map(), "edge.bin", "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(MemFileWrite("abc", 1, 3, f), 3u);
  // The count is taken after the first write, so the 512-byte buffer is part of both figures and
  // any further allocation would show up as a difference.
  std::uint32_t before = 0;
  KvrMemGetActualBytes(nullptr, nullptr, &before);
  // INT32_MAX - 511 is 2^31 - 512, itself a multiple of 512. One byte written there ends at 2^31 -
  // 511, which rounds up to 2^31 and no longer fits. From INT32_MAX - 1 the end still fits 31
  // bits, but its rounded value does not.
  for (std::int32_t at : {INT32_MAX - 511, INT32_MAX - 1}) {
    ASSERT_EQ(MemFileSeek(f, at, 0), 0);
    EXPECT_EQ(MemFileWrite("x", 1, 1, f), 0u) << at;
    EXPECT_EQ(f->capacity, 512);
    EXPECT_EQ(f->length, 3);
    EXPECT_EQ(f->pos, at);
  }
  std::uint32_t after = 0;
  KvrMemGetActualBytes(nullptr, nullptr, &after);
  EXPECT_EQ(after, before) << "nothing was allocated";
  MemFileClose(f);
}

struct InnerSourceCase {
  const char* name;
  const char* mode;
  std::int32_t offset;  // where in the buffer the source starts
  std::int32_t count;   // bytes written from there
  bool puts;            // through MemFilePuts (the buffer then ends in a terminator)
};

class MemoryWriteFromOwnBuffer : public ::testing::TestWithParam<InnerSourceCase> {};

// The source of a write may be the stream's own buffer (bytes read through the entry's data):
// growing must not release it before the copy, and an overlapping copy must move the bytes.
TEST_P(MemoryWriteFromOwnBuffer, CopiesTheBytesAsTheyWereBeforeTheWrite) {
  const InnerSourceCase& c = GetParam();
  std::string bytes(600, '\0');
  // The loop stops one short and leaves the last byte zero, so that MemFilePuts finds its
  // terminator inside the buffer: 599 characters from offset 0.
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + i % 26);
  OwnedEntry e("self.bin", bytes);
  MemFile* f = MemFileOpenPrivate(e.map(), "self.bin", c.mode);
  ASSERT_NE(f, nullptr);
  const char* source = e.entry().data + c.offset;
  // The expected bytes are copied out first, because the write may overwrite or release the memory
  // that source points into.
  const std::string copied(source, static_cast<std::size_t>(c.count));
  // An append goes to the end of the 600 bytes, while the other mode starts at 0 because nothing
  // has moved the position.
  const std::int32_t at = (f->mode & MF_MODE_APPEND) != 0 ? 600 : 0;
  if (c.puts) {
    EXPECT_EQ(MemFilePuts(source, f), 0);
  } else {
    EXPECT_EQ(MemFileWrite(source, 1, static_cast<std::uint32_t>(c.count), f),
              static_cast<std::uint32_t>(c.count));
  }
  MemFileClose(f);
  std::string expected = bytes;
  // At 600 there is nothing to replace: std::string cuts the count to what is left, and the copied
  // bytes are simply added.
  expected.replace(static_cast<std::size_t>(at), static_cast<std::size_t>(c.count), copied);
  EXPECT_EQ(e.bytes(), expected);
}

// The append cases must grow, as the capacity is exactly 600: 1200 bytes go to 1536 and 610 to
// 1024. The in-place cases stay within 600 and overlap instead: bytes 1 to 8 move to 0 to 7, and
// bytes 100 to 499 move to 0 to 399.
const InnerSourceCase kInnerSourceCases[] = {
    {"append_all_grows", "ab", 0, 600, false},
    {"append_puts_grows", "ab", 0, 599, true},
    {"append_tail_grows", "ab", 590, 10, false},
    {"in_place_overlapping_forward", "r+b", 1, 8, false},
    {"in_place_overlapping_large", "r+b", 100, 400, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, MemoryWriteFromOwnBuffer, ::testing::ValuesIn(kInnerSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryWrite, SourceRunningOffTheOwnBufferIsRefused) {
  OwnedEntry e("off.bin", std::string(100, 'o'));
  MemFile* f = MemFileOpenPrivate(e.map(), "off.bin", "ab");
  ASSERT_NE(f, nullptr);
  // The source starts inside the stream's buffer but ends 10 bytes beyond it. The whole write is
  // refused, including the 10 bytes that do exist.
  EXPECT_EQ(MemFileWrite(e.entry().data + 90, 1, 20, f), 0u) << "bytes 100 to 109 are not its";
  EXPECT_EQ(f->length, 100);
  MemFileClose(f);
}

TEST(MemoryWrite, WritingAtStartKeepsTheRest) {
  OwnedEntry e("keep.bin", std::string(100, 'k'));
  // Over an entry \"wb\" neither empties nor reallocates: writing starts at 0 over the old bytes.
  // The capacity is the entry's size as it stands, and is rounded to 512 only when the buffer
  // grows.
  MemFile* f = MemFileOpenPrivate(e.map(), "keep.bin", "wb");
  ASSERT_EQ(f->length, 100);
  ASSERT_EQ(f->capacity, 100);
  ASSERT_EQ(MemFileWrite("0123456789", 10, 1, f), 1u);
  EXPECT_EQ(f->capacity, 100);
  MemFileClose(f);
  EXPECT_EQ(e.bytes(), "0123456789" + std::string(90, 'k'));
}

TEST(MemoryWrite, AppendLandsAtTheEnd) {
  OwnedEntry e("log.txt", "0123456789");
  MemFile* f = MemFileOpenPrivate(e.map(), "log.txt", "a+");
  // The seek succeeds but does not steer the output: the write goes to the end, at 10, and leaves
  // the position at 14.
  ASSERT_EQ(MemFileSeek(f, 0, 0), 0);
  ASSERT_EQ(MemFileWrite("abcd", 4, 1, f), 1u);
  EXPECT_EQ(MemFileTell(f), 14);
  char buf[4];
  EXPECT_EQ(MemFileRead(buf, 1, 4, f), 0u) << "append streams cannot read";
  // Putc, puts and printf must each go to the end as write does. After this seek to 2 the length
  // runs 14, 15, 17, 21, and puts adds no line feed.
  ASSERT_EQ(MemFileSeek(f, 2, 0), 0);
  EXPECT_EQ(MemFilePutc('!', f), '!');
  EXPECT_EQ(MemFilePuts("xy", f), 0);
  EXPECT_EQ(MemFilePrintf(f, "%d-%s", 42, "z"), 4);
  MemFileClose(f);
  EXPECT_EQ(e.bytes(), "0123456789abcd!xy42-z");
}

// Leaves blocks of the allocator that held a secret, so that a buffer the stream grows into
// is likely to be one of them.
void release_secrets() {
  for (std::uint32_t size : {512u, 1024u, 3072u, 4096u}) {
    // Four blocks are held at once before any is released, so each size leaves four different
    // blocks behind and not the same one reused.
    void* blocks[4];
    for (void*& b : blocks) {
      b = Allocate(size);
      std::memset(b, 'P', size);
    }
    for (void* b : blocks) Deallocate(b);
  }
}

struct GapCase {
  const char* name;
  const char* before;   // the entry's bytes at open
  std::int32_t first;   // bytes written at 0 before the seek (0: none)
  std::int32_t target;  // seek target, from the start
};

class MemoryWriteGap : public ::testing::TestWithParam<GapCase> {};

// Bytes skipped by a seek past the end read as zeros, as stdio gives them on a disk file, never
// as whatever the allocator's block held before (entries are written back and saved).
TEST_P(MemoryWriteGap, SkippedBytesAreZeros) {
  const GapCase& c = GetParam();
  OwnedEntry e("gap.bin", c.before);
  MemFile* f = MemFileOpenPrivate(e.map(), "gap.bin", "r+");
  ASSERT_NE(f, nullptr);
  const std::string first(static_cast<std::size_t>(c.first), 'f');
  // The blocks are prepared twice, because either write can be the one that grows: the first write
  // takes a new buffer in the third case, and the write after the seek does in the others.
  release_secrets();
  if (c.first > 0) {
    ASSERT_EQ(MemFileWrite(first.data(), 1, static_cast<std::uint32_t>(c.first), f),
              static_cast<std::uint32_t>(c.first));
  }
  release_secrets();
  ASSERT_EQ(MemFileSeek(f, c.target, 0), 0);
  ASSERT_EQ(MemFileWrite("Z", 1, 1, f), 1u);
  ASSERT_EQ(MemFileSeek(f, 0, 2), 0);
  EXPECT_EQ(MemFileTell(f), c.target + 1) << "origin 2 counts from the written length";
  MemFileClose(f);
  std::string head = c.before;
  head.replace(0, first.size(), first);
  // Target minus the bytes already there gives the number of zeros: 14 - 4 = 10 in the first case,
  // and 100 - 10 = 90 in the last, with the Z at the target itself.
  const std::string expected =
      head + std::string(static_cast<std::size_t>(c.target) - head.size(), '\0') + "Z";
  EXPECT_EQ(e.bytes(), expected);
}

// The first two cases need a new buffer, of 512 and of 3072 bytes. In the last one the skipped
// bytes 10 to 99 lie in a buffer the stream already has, so clearing only on growth would miss
// them.
const GapCase kGapCases[] = {
    {"grows_over_the_gap", "0123", 0, 14},
    {"large_gap_grows", "0123", 0, 2999},
    {"gap_within_the_buffer", "", 10, 100},  // the buffer already holds 512 bytes
};
INSTANTIATE_TEST_SUITE_P(Cases, MemoryWriteGap, ::testing::ValuesIn(kGapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryWrite, EndPastThe32BitRangeChangesNothing) {
  OwnedEntry e("huge.bin", "0123456789");
  MemFile* f = MemFileOpenPrivate(e.map(), "huge.bin", "r+");
  ASSERT_EQ(MemFileSeek(f, INT_MAX - 2, 0), 0);
  char* base = f->base;
  // The end would be INT_MAX - 2 + 4, which is 2^31 + 1. Added up in 32 bits it would turn
  // negative and seem to fit the buffer.
  EXPECT_EQ(MemFileWrite("abcd", 1, 4, f), 0u);
  EXPECT_EQ(MemFileWrite("abcd", 0x10000, 0x10000, f), 0u) << "product wraps to 0 in 32 bits";
  EXPECT_EQ(f->base, base);
  EXPECT_EQ(f->length, 10);
  EXPECT_EQ(f->capacity, 10);
  EXPECT_EQ(f->pos, INT_MAX - 2);
  EXPECT_EQ(MemFileSeek(f, 5, 1), -1) << "a target past the range is refused";
  // Even a single byte written here would end at 2^31, so putc and printf report failure with -1
  // and leave the length at 10.
  ASSERT_EQ(MemFileSeek(f, INT_MAX, 0), 0);
  EXPECT_EQ(MemFilePutc('a', f), -1);
  EXPECT_EQ(MemFilePrintf(f, "%d", 1), -1);
  EXPECT_EQ(f->length, 10);
  ASSERT_EQ(MemFileSeek(f, INT_MAX - 2, 0), 0);
  // Origin 2 adds the offset to the length, 10, so this sum overflows as well and the position
  // stays where it was.
  EXPECT_EQ(MemFileSeek(f, INT_MAX, 2), -1);
  EXPECT_EQ(f->pos, INT_MAX - 2);
  MemFileClose(f);
  EXPECT_EQ(e.bytes(), "0123456789");
}

TEST(MemoryWrite, ReadOnlyStreamRefusesOutput) {
  Reader r(kConst, 10);
  EXPECT_EQ(MemFileWrite("x", 1, 1, r.f), 0u);
  EXPECT_EQ(MemFilePutc('x', r.f), -1);
  EXPECT_EQ(MemFilePuts("x", r.f), -1);
  EXPECT_EQ(MemFilePrintf(r.f, "%d", 1), -1);
  EXPECT_EQ(MemFileSetpos(r.f, nullptr), 0);
  EXPECT_EQ(MemFileScanf(r.f, "%d", nullptr), 0);
  // Flush succeeds even on a stream that refuses output, and none of the refused writes raises the
  // error indicator.
  EXPECT_EQ(MemFileFlush(r.f), 0);
  EXPECT_EQ(MemFileError(r.f), 0);
  EXPECT_EQ(std::string(kConst), "abcdefghij");
}

TEST(MemoryWrite, LongPrintfGoesThroughTheWritePath) {
  OwnedEntry e("p.txt");
  MemFile* f = MemFileOpenPrivate(e.map(), "p.txt", "wb");
  const std::string word(1500, 'w');
  // 1500 characters and the two brackets make 1502, which rounds up to 1536. The terminator that
  // formatting adds is not counted and does not reach the entry.
  EXPECT_EQ(MemFilePrintf(f, "<%s>", word.c_str()), 1502);
  EXPECT_EQ(f->capacity, 1536);
  MemFileClose(f);
  EXPECT_EQ(e.bytes(), "<" + word + ">");
}

TEST(MemoryWrite, WriteOnlyStreamGetcReadsButReadDoesNot) {
  OwnedEntry e("wo.bin", "xyz");
  MemFile* f = MemFileOpenPrivate(e.map(), "wo.bin", "wb");
  char buf[4];
  // Getc does not look at the open mode. It leaves two bytes unread, so the refusals of read and
  // gets below come from the mode and not from the end of the data.
  EXPECT_EQ(MemFileGetc(f), 'x');
  EXPECT_EQ(MemFileRead(buf, 1, 1, f), 0u);
  EXPECT_EQ(MemFileGets(buf, 4, f), nullptr);
  MemFileClose(f);
}

TEST(MemorySeek, OriginsAndRefusals) {
  Reader r(kConst, 10);
  EXPECT_EQ(MemFileSeek(r.f, 0, 2), 0);
  EXPECT_EQ(MemFileTell(r.f), 10);
  EXPECT_EQ(MemFileSeek(r.f, -3, 1), 0);
  EXPECT_EQ(MemFileTell(r.f), 7);
  EXPECT_EQ(MemFileGetc(r.f), 'h');
  ASSERT_EQ(MemFileSeek(r.f, 0, 2), 0);
  EXPECT_EQ(MemFileGetc(r.f), -1);
  ASSERT_NE(MemFileEof(r.f), 0);
  // 11 back from the end is one byte before the start. The refusal leaves the mark set, whereas a
  // seek that succeeds clears it.
  EXPECT_EQ(MemFileSeek(r.f, -11, 2), -1);
  EXPECT_EQ(MemFileTell(r.f), 10);
  EXPECT_NE(MemFileEof(r.f), 0) << "a refused seek changes nothing";
  // With an origin other than 0, 1 or 2 the offset 4 is ignored, yet the call counts as a seek
  // that succeeded and so clears the mark.
  EXPECT_EQ(MemFileSeek(r.f, 4, 9), 0) << "another origin keeps the position";
  EXPECT_EQ(MemFileTell(r.f), 10);
  EXPECT_EQ(MemFileEof(r.f), 0);
  EXPECT_EQ(MemFileGetFileLength(r.f), 10);
}

TEST(MemoryClose, WriterHandsBackToItsOwnEntryWhereverClosed) {
  RegistrationGuard guard;
  OwnedEntry mine("out.bin");
  OwnedEntry other("out.bin");
  KvrMemFileRegister(mine.map());
  MemFile* f = MemFileOpen("out.bin", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->index, 0);
  ASSERT_EQ(MemFileWrite("data", 4, 1, f), 1u);
  other.entry().flags = MF_WRITING;  // as if a writer were open on it
  // Both maps hold \"out.bin\" at index 0. If close looked the entry up again by name or index it
  // would find this one, give it the data and clear its mark; it has to use the entry remembered
  // at open.
  KvrMemFileRegister(other.map());
  MemFileClose(f);
  EXPECT_EQ(mine.entry().size, 4);
  EXPECT_EQ(mine.bytes(), "data");
  EXPECT_EQ(mine.entry().flags, 0u);
  EXPECT_EQ(other.entry().size, 0);
  EXPECT_EQ(other.entry().data, nullptr);
  EXPECT_EQ(other.entry().flags, static_cast<std::uint32_t>(MF_WRITING));
}

TEST(MemoryOpen, WriterIsRefusedWhileAReaderIsOpenAndReadersWhileAWriterIs) {
  OwnedEntry e("shared.bin", "abc");
  MemFile* first = MemFileOpenPrivate(e.map(), "shared.bin", "rb");
  // Names are compared without regard to case, so this is a second reader of the same entry.
  MemFile* second = MemFileOpenPrivate(e.map(), "SHARED.BIN", "rb");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Growing the buffer under an open reader would leave it reading released memory.
  EXPECT_EQ(MemFileOpenPrivate(e.map(), "shared.bin", "r+b"), nullptr);
  EXPECT_EQ(MemFileOpenPrivate(e.map(), "shared.bin", "ab"), nullptr);
  EXPECT_EQ(e.entry().flags, 0u) << "a refused writer leaves no mark";
  MemFileClose(first);
  // Closing one reader must not admit a writer while the other is open, so open readers have to be
  // counted and not just flagged.
  EXPECT_EQ(MemFileOpenPrivate(e.map(), "shared.bin", "wb"), nullptr) << "one reader is left";
  char c = 0;
  EXPECT_EQ(MemFileRead(&c, 1, 1, second), 1u);
  MemFileClose(second);
  MemFile* writer = MemFileOpenPrivate(e.map(), "shared.bin", "r+b");
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(MemFileOpenPrivate(e.map(), "shared.bin", "rb"), nullptr);
  const std::string block(4096, 'w');
  ASSERT_EQ(MemFileWrite(block.data(), 1, 4096, writer), 4096u);
  MemFileClose(writer);
  EXPECT_EQ(e.entry().flags, 0u);
  EXPECT_EQ(e.entry().size, 4096);
  // A read-only entry can never get a writer: its readers are not counted, and any number opens.
  Reader a(kConst, 10), b(kConst, 10);
  EXPECT_NE(a.f, nullptr);
  EXPECT_NE(b.f, nullptr);
}

TEST(MemoryOpen, ReaderThroughTheRegisteredMapBlocksAWriterToo) {
  RegistrationGuard guard;
  OwnedEntry e("reg.bin", "xyz");
  KvrMemFileRegister(e.map());
  MemFile* reader = MemFileOpen("reg.bin", "rb");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(MemFileOpen("reg.bin", "wb"), nullptr);
  // Readers are tied to the entry and not to the route that opened it, so one opened through the
  // registered map also holds off a writer that names the map directly.
  EXPECT_EQ(MemFileOpenPrivate(e.map(), "reg.bin", "w+"), nullptr);
  MemFileClose(reader);
  MemFile* writer = MemFileOpen("reg.bin", "wb");
  EXPECT_NE(writer, nullptr);
  MemFileClose(writer);
}

TEST(PrivateOpen, EntryClaimingBytesItLacksIsRefused) {
  // A size must be backed by data and must not be negative. The third entry, with neither size nor
  // data, is a valid empty file.
  KvrMemFileMapping map[] = {{0, 5, "nodata", nullptr},
                             {0, -1, "negative", const_cast<char*>(kConst)},
                             {0, 0, "empty", nullptr},
                             {0, 0, nullptr, nullptr}};
  EXPECT_EQ(MemFileOpenPrivate(map, "nodata", "rb"), nullptr);
  EXPECT_EQ(MemFileOpenPrivate(map, "negative", "rb"), nullptr);
  MemFile* f = MemFileOpenPrivate(map, "empty", "rb");
  ASSERT_NE(f, nullptr);
  char line[8];
  EXPECT_EQ(MemFileSeek(f, 9, 0), 0);  // positioned, though there is no buffer at all
  EXPECT_EQ(MemFileGetc(f), -1);
  EXPECT_EQ(MemFileGets(line, 8, f), nullptr);
  // Position 9 is past a buffer of no bytes, so there is nothing before it to replace.
  EXPECT_EQ(MemFileUngetc('a', f), -1);
  MemFileClose(f);
  // Opening, seeking and reading an empty entry must not give it a buffer; nothing in this test
  // would release one.
  EXPECT_EQ(map[2].data, nullptr);
}

TEST(PrivateOpen, LooksAtTheFirst64Entries) {
  std::vector<std::string> names;
  for (int i = 0; i < 70; ++i) names.push_back("f" + std::to_string(i));
  std::vector<KvrMemFileMapping> map;
  // The map holds pointers into these strings, so names has to be complete first: adding more
  // could move short strings along with their characters.
  for (const auto& n : names) map.push_back({0, 3, n.c_str(), const_cast<char*>(kConst)});
  map.push_back({0, 0, nullptr, nullptr});
  MemFile* f = MemFileOpenPrivate(map.data(), "F63", "rb");
  ASSERT_NE(f, nullptr);
  // Index 63 is the 64th entry and the last one searched. The entry named f64 exists at index 64
  // but is out of reach.
  EXPECT_EQ(f->index, 63);
  EXPECT_EQ(f->entry, &map[63]);
  MemFileClose(f);
  EXPECT_EQ(MemFileOpenPrivate(map.data(), "f64", "rb"), nullptr);
  EXPECT_EQ(MemFileOpenPrivate(nullptr, "f1", "rb"), nullptr);
  EXPECT_EQ(MemFileOpenPrivate(map.data(), nullptr, "rb"), nullptr);
  EXPECT_EQ(MemFileOpenPrivate(map.data(), "f1", nullptr), nullptr);
  EXPECT_EQ(MemFileOpenPrivate(map.data(), "nothing", "rb"), nullptr);
}

TEST(Registered, RemoveAndRenameLeaveEntriesAlone) {
  RegistrationGuard guard;
  TempDir dir;
  const std::string path = dir.write("keep.wav", "disk");
  // The entry carries the path of a real file with other contents, so the checks can tell which of
  // the two a call reached.
  KvrMemFileMapping map[] = {{KVR_MF_STATIC, 10, path.c_str(), const_cast<char*>(kConst)},
                             {0, 0, nullptr, nullptr}};
  KvrMemFileRegister(map);
  EXPECT_EQ(MemFileRemove(path.c_str()), 0);
  EXPECT_EQ(MemFileRename(path.c_str(), dir.file("moved.wav").c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(path)) << "the disk file of that name is not touched";
  EXPECT_FALSE(std::filesystem::exists(dir.file("moved.wav")));
  EXPECT_STREQ(map[0].name, path.c_str());
  MemFile* f = MemFileOpen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // 'a' comes from the entry's bytes; the disk file would have given 'd'.
  EXPECT_EQ(MemFileGetc(f), 'a');
  MemFileClose(f);

  const std::string loose = dir.write("loose.wav", "x");
  // A name that is in no entry goes to the disk, so here the rename and the remove do take effect.
  EXPECT_EQ(MemFileRename(loose.c_str(), dir.file("renamed.wav").c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(dir.file("renamed.wav")));
  EXPECT_EQ(MemFileRemove(dir.file("renamed.wav").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("renamed.wav")));
  EXPECT_NE(MemFileRemove(dir.file("renamed.wav").c_str()), 0);
  EXPECT_EQ(MemFileRemove(nullptr), -1);
}

// Pass-through mode over a runtime heap that refuses every request of g_refuse_from bytes or more.
std::size_t g_refuse_from = SIZE_MAX;
// Lambdas that become plain function pointers cannot capture, so the threshold is a global that
// tests change while the table is in use.
const kvr::memory::HeapOps kRefusingHeap{
    [](std::size_t n) -> void* { return n >= g_refuse_from ? nullptr : std::malloc(n); },
    [](std::size_t n, std::size_t k) -> void* {
      return n * k >= g_refuse_from ? nullptr : std::calloc(n, k);
    },
    [](void* p, std::size_t n) -> void* {
      // A refused resize returns null and leaves the old block as it was, as realloc does, so the
      // stream can keep using its buffer.
      return n >= g_refuse_from ? nullptr : std::realloc(p, n);
    },
    [](void* p) { std::free(p); },
};

class RefusedMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::uint32_t live = 0;
    KvrMemGetActualBytes(nullptr, nullptr, &live);
    if (live != 0) GTEST_SKIP() << "blocks are live: the mode cannot be switched";
    // The mode is saved before the switch. Block size 0 passes requests on to the heap table, so
    // the thresholds in the tests compare with the stream's own request sizes.
    saved_ = KvrMemGetBlockSize();
    ASSERT_EQ(KvrMemSetBlockSize(0), 0);
    kvr::memory::set_heap_for_test(&kRefusingHeap);
    switched_ = true;
  }
  void TearDown() override {
    // The threshold goes back first, since a failed ASSERT can leave a test with it still lowered,
    // and it is a global that outlives the fixture.
    g_refuse_from = SIZE_MAX;
    // TearDown also runs after a skipped or failed SetUp, when there is no switch to undo.
    if (!switched_) return;
    kvr::memory::set_heap_for_test(nullptr);
    if (saved_ != 0) KvrMemSetBlockSize(saved_);
  }
  static std::size_t open_descriptors() {
    std::size_t n = 0;
    // The listing itself holds a descriptor open, which is counted too. That adds the same to both
    // counts, so only their difference has a meaning.
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
      ++n;
    return n;
  }

 private:
  std::int32_t saved_ = 0;
  bool switched_ = false;
};

TEST_F(RefusedMemory, DiskOpenWithoutARecordClosesTheFileAgain) {
  TempDir dir;
  const std::string path = dir.write("d.bin", "abc");
#if defined(_WIN32)
  // Windows refuses to delete a file that a stream still holds open.
  g_refuse_from = 0;
  EXPECT_EQ(MemFileOpen(path.c_str(), "rb"), nullptr);
  g_refuse_from = SIZE_MAX;
  EXPECT_EQ(std::remove(path.c_str()), 0) << "the file is still open";
#else
  const std::size_t before = open_descriptors();
  // A threshold of 0 refuses requests of any size, so the open cannot get its stream record and
  // must give back whatever else it had acquired.
  g_refuse_from = 0;
  EXPECT_EQ(MemFileOpen(path.c_str(), "rb"), nullptr);
  g_refuse_from = SIZE_MAX;
  EXPECT_EQ(open_descriptors(), before);
#endif
}

TEST_F(RefusedMemory, GrowthFallsBackToThePlainStepThenFailsWithoutChange) {
  const std::string big(2048, 'b');
  {
    OwnedEntry e("g.bin");
    MemFile* f = MemFileOpenPrivate(e.map(), "g.bin", "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(MemFileWrite(big.data(), 1, 2048, f), 2048u);
    // One byte at 16383 brings the capacity to exactly 16384, the last value reached by plain
    // rounding, so that the next growth is the first to try doubling.
    ASSERT_EQ(MemFileSeek(f, 16383, 0), 0);
    ASSERT_EQ(MemFileWrite(big.data(), 1, 1, f), 1u);
    ASSERT_EQ(f->capacity, 16384);
    g_refuse_from = 32768;  // the doubled block cannot be had, the next 512-step can
    // The write ends at 16384 + 500 = 16884. Doubling asks for 32768 and is refused, and the end
    // rounded up to 512, 16896, is below the threshold and is granted.
    ASSERT_EQ(MemFileWrite(big.data(), 1, 500, f), 500u);
    EXPECT_EQ(f->capacity, 16896);
    g_refuse_from = 1;
    char* const base = f->base;
    // The end, 17884, is past 16896, and now no block at all can be had. Buffer, capacity, length
    // and position must all stay as they were.
    EXPECT_EQ(MemFileWrite(big.data(), 1, 1000, f), 0u);
    EXPECT_EQ(f->base, base);
    EXPECT_EQ(f->capacity, 16896);
    EXPECT_EQ(f->length, 16884);
    EXPECT_EQ(f->pos, 16884);
    g_refuse_from = SIZE_MAX;
    MemFileClose(f);
    EXPECT_EQ(e.entry().size, 16884);

    MemFile* a = MemFileOpenPrivate(e.map(), "g.bin", "ab");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(MemFileSeek(a, 0, 0), 0);
    g_refuse_from = 1;
    // The append needs more room than the entry's 16884 bytes and cannot get it. The move to the
    // end must therefore wait until the memory is there, or the position would no longer be 0.
    EXPECT_EQ(MemFileWrite(big.data(), 1, 100, a), 0u);
    EXPECT_EQ(MemFileTell(a), 0) << "a failed append leaves the position where it was";
    g_refuse_from = SIZE_MAX;
    MemFileClose(a);
  }
}

TEST(NullHandle, NeutralResults) {
  char buf[4];
  EXPECT_EQ(MemFileClose(nullptr), 0);
  EXPECT_EQ(MemFileRead(buf, 1, 1, nullptr), 0u);
  EXPECT_EQ(MemFileWrite(buf, 1, 1, nullptr), 0u);
  EXPECT_EQ(MemFileSeek(nullptr, 0, 0), -1);
  EXPECT_EQ(MemFileTell(nullptr), 0);
  MemFileRewind(nullptr);
  EXPECT_EQ(MemFileGetc(nullptr), -1);
  // With no stream the character is handed back as if it had been pushed, unlike a real refusal,
  // which gives -1.
  EXPECT_EQ(MemFileUngetc('q', nullptr), 'q');
  EXPECT_EQ(MemFileGets(buf, 4, nullptr), nullptr);
  EXPECT_EQ(MemFileEof(nullptr), 0);
  EXPECT_EQ(MemFileError(nullptr), 0);
  MemFileClearerr(nullptr);
  EXPECT_EQ(MemFileFlush(nullptr), 0);
  // Output to a null handle gives 0, neither the character nor the -1 of a stream that refuses
  // output, so callers can tell the cases apart.
  EXPECT_EQ(MemFilePutc('a', nullptr), 0);
  EXPECT_EQ(MemFilePuts("a", nullptr), 0);
  EXPECT_EQ(MemFileSetpos(nullptr, nullptr), 0);
  EXPECT_EQ(MemFilePrintf(nullptr, "%d", 1), 0);
  EXPECT_EQ(MemFileScanf(nullptr, "%d", nullptr), 0);
  EXPECT_EQ(MemFileGetFileLength(nullptr), -1);
  EXPECT_EQ(MemStreamCreate(nullptr), nullptr);
  MemStreamDestroy(nullptr);
  EXPECT_EQ(MemFileOpen(nullptr, "rb"), nullptr);
  EXPECT_EQ(MemFileOpen("x", nullptr), nullptr);
}

TEST(DiskStream, WrappedStreamOutlivesDestroyButNotClose) {
  TempDir dir;
  std::FILE* raw = std::fopen(dir.file("w.txt").c_str(), "w+b");
  ASSERT_NE(raw, nullptr);
  MemFile* f = MemStreamCreate(raw);
  ASSERT_NE(f, nullptr);
  // A wrapped disk stream has mode 0 and keeps the FILE pointer it was given.
  EXPECT_EQ(f->mode, 0u);
  EXPECT_EQ(f->stream, raw);
  EXPECT_EQ(MemFilePrintf(f, "%d %s\n", 17, "seventeen"), 13);
  EXPECT_EQ(MemFileGetFileLength(f), 13) << "written bytes count before a flush";
  const std::uint32_t tag = f->tag;
  EXPECT_NE(tag, 0u);
  // Destroy releases only the wrapper. The FILE stays open and can be written to or wrapped again.
  MemStreamDestroy(f);
  EXPECT_GE(std::fputs("more\n", raw), 0);
  MemFile* again = MemStreamCreate(raw);
  // The C library requires a repositioning between output and input on an update stream; the
  // rewind provides it as well as going back to the start.
  MemFileRewind(again);
  int number = 0;
  char word[32] = {};
  // The result is not the number of values stored: both number and word are filled, and the call
  // returns 1.
  EXPECT_EQ(MemFileScanf(again, "%d %s", &number, word), 1);
  EXPECT_EQ(number, 17);
  EXPECT_STREQ(word, "seventeen");
  // Close, unlike destroy, also closes raw, which flushes it. The file is complete on disk from
  // here on, and raw must not be used again.
  MemFileClose(again);
  EXPECT_EQ(kvr::memfile_test::read_file(dir.file("w.txt")), "17 seventeen\nmore\n");
}

TEST(DiskStream, CloseReportsTheFlushThatAFullDiskRefuses) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  MemFile* f = MemFileOpen("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(MemFileWrite("0123456789", 1, 10, f), 10u) << "buffered, not yet refused";
  // The ten bytes sit in the stdio buffer, so the failure shows only when closing flushes them. A
  // caller that ignores this result would miss the lost data.
  EXPECT_EQ(MemFileClose(f), -1);
  // The same steps on a device that accepts the bytes give 0, so the -1 above comes from the
  // refused flush.
  MemFile* fine = MemFileOpen("/dev/null", "wb");
  ASSERT_NE(fine, nullptr);
  EXPECT_EQ(MemFileWrite("0123456789", 1, 10, fine), 10u);
  EXPECT_EQ(MemFileClose(fine), 0);
}

TEST(DiskStream, ScanfSkipsOtherConversionsAndLongPieces) {
  TempDir dir;
  const std::string long_literal(300, 'x');
  const std::string path = dir.write("s.txt", "12 3.5 word 7" + long_literal + " tail");
  MemFile* f = MemFileOpen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  int number = 0;
  char text[32] = {};
  // The %f piece takes neither input nor an argument, so %s reads the \"3.5\" and stores it
  // through the second pointer.
  EXPECT_EQ(MemFileScanf(f, "%d %f %s", &number, text), 1);
  EXPECT_EQ(number, 12);
  EXPECT_STREQ(text, "3.5") << "the %f piece reads nothing and takes no pointer";
  char word[32] = {};
  EXPECT_EQ(MemFileScanf(f, "%s", word), 1);
  EXPECT_STREQ(word, "word");
  int seven = 0;
  char tail[32] = {};
  const std::string format = "%d" + long_literal + " %s";
  // The 300 letters in the format have to use up the same 300 in the input, so that %s starts at
  // the last word. Otherwise it would store them into an array of 32.
  EXPECT_EQ(MemFileScanf(f, format.c_str(), &seven, tail), 1);
  EXPECT_EQ(seven, 7);
  EXPECT_STREQ(tail, "tail");
  EXPECT_EQ(MemFileScanf(f, "no conversions", nullptr), 0);
  EXPECT_EQ(MemFileScanf(f, "", nullptr), 0);
  // The input is used up, which gives -1, while a format without conversions gives 0.
  EXPECT_EQ(MemFileScanf(f, "%d", &number), -1) << "end of file";
  MemFileClose(f);
}

}  // namespace
