// tests/records/records_test.cpp: network-byte-order values, blocks, texts and text lists.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>  // fopencookie (GNU), for a stream whose writes fail on demand
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <unistd.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "KavroCommon.h"
#include "testing/hooks.h"

namespace {

// A memory stream over a private entry: reading from given bytes, or writing into a growing
// block whose final bytes the test reads after closing.
class Bytes {
 public:
  // The "r" entry points into bytes_, the object's own copy, so the caller's string may be a
  // temporary. bytes_ must not change while the reader is in use.
  explicit Bytes(const std::string& bytes = {}) : bytes_(bytes) {
    map_[0] = KvrMemFileMapping{0, static_cast<int32_t>(bytes_.size()), "r", bytes_.data()};
    map_[1] = KvrMemFileMapping{0, 0, "w", nullptr};
    // The entry without a name ends the table: the open calls get no count of entries.
    map_[2] = KvrMemFileMapping{0, 0, nullptr, nullptr};
  }
  // Both streams are closed before the written block is freed, because the writer works on that
  // block through its entry. The block belongs to the entry and is not released by closing the
  // stream.
  ~Bytes() {
    if (reader_ != nullptr) MemFileClose(reader_);
    if (writer_ != nullptr) MemFileClose(writer_);
    Deallocate(map_[1].data);
  }
  // Opened on first use and then kept, so successive calls go on reading from the same position.
  MemFile* reader() {
    if (reader_ == nullptr) reader_ = MemFileOpenPrivate(map_, "r", "rb");
    return reader_;
  }
  MemFile* writer() {
    if (writer_ == nullptr) writer_ = MemFileOpenPrivate(map_, "w", "wb");
    return writer_;
  }
  // The bytes written so far (closes the writer).
  std::string written() {
    // The entry's data and size are read only after the close. Clearing writer_ keeps the
    // destructor from closing the stream a second time.
    if (writer_ != nullptr) MemFileClose(writer_);
    writer_ = nullptr;
    return map_[1].data == nullptr ? std::string() : std::string(map_[1].data, map_[1].size);
  }

 private:
  std::string bytes_;
  KvrMemFileMapping map_[3];
  MemFile* reader_ = nullptr;
  MemFile* writer_ = nullptr;
};

// Taking ints lets a list mix values such as 0xFF with characters and needs no cast at the call;
// each value keeps its low 8 bits.
std::string b(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TEST(RecordsValues, SixteenBitValuesKeepTheirLowBitsHighByteFirst) {
  Bytes s;
  EXPECT_EQ(WriteInt16NBO(s.writer(), 0x1234), 0);
  // The bits above the low 16 are dropped without an error: 0x12345 is stored as 0x2345.
  EXPECT_EQ(WriteInt16NBO(s.writer(), 0x12345), 0);
  EXPECT_EQ(WriteInt16NBO(s.writer(), -2), 0);
  EXPECT_EQ(s.written(), b({0x12, 0x34, 0x23, 0x45, 0xFF, 0xFE}));
}

TEST(RecordsValues, ThirtyTwoBitValuesRoundTrip) {
  Bytes s;
  EXPECT_EQ(WriteInt32NBO(s.writer(), 0x01020304), 0);
  EXPECT_EQ(WriteCalcTypeNBO(s.writer(), static_cast<int32_t>(0xFEDCBA98u)), 0);
  std::string bytes = s.written();
  EXPECT_EQ(bytes, b({1, 2, 3, 4, 0xFE, 0xDC, 0xBA, 0x98}));

  // The written bytes are read back with two more behind them, which form the 16-bit value 0x8001.
  // As a signed value that is -32767, so the read must keep the sign bit.
  Bytes r(bytes + b({0x80, 0x01}));
  int32_t v = 0;
  ASSERT_EQ(ReadInt32NBO(r.reader(), &v), 0);
  EXPECT_EQ(v, 0x01020304);
  ASSERT_EQ(ReadCalcTypeNBO(r.reader(), &v), 0);
  EXPECT_EQ(v, static_cast<int32_t>(0xFEDCBA98u));
  int16_t h = 0;
  ASSERT_EQ(ReadInt16NBO(r.reader(), &h), 0);
  EXPECT_EQ(h, static_cast<int16_t>(0x8001));
  EXPECT_EQ(ReadInt16NBO(r.reader(), &h), -1);  // nothing left
}

// A value needs all its bytes: three are too few for 32 bits and one is too few for 16. A null
// stream or a null destination gives the same -1.
TEST(RecordsValues, ShortReadsFail) {
  Bytes three(b({1, 2, 3}));
  int32_t v = 0;
  EXPECT_EQ(ReadInt32NBO(three.reader(), &v), -1);
  Bytes one(b({1}));
  int16_t h = 0;
  EXPECT_EQ(ReadInt16NBO(one.reader(), &h), -1);
  EXPECT_EQ(ReadInt32NBO(nullptr, &v), -1);
  EXPECT_EQ(WriteInt32NBO(nullptr, 1), -1);
  EXPECT_EQ(ReadInt32NBO(three.reader(), nullptr), -1);
}

TEST(RecordsSwap, SwapsAndBlocks) {
  EXPECT_EQ(LittleEndian(), std::endian::native == std::endian::little ? 1 : 0);
  EXPECT_EQ(ByteSwap16(0x1234), 0x3412);
  // The result is signed, so the expected constant is cast as well: both sides are -256, where a
  // plain 0xFF00 would be 65280.
  EXPECT_EQ(ByteSwap16(0x00FF), static_cast<int16_t>(0xFF00));
  EXPECT_EQ(ByteSwap32(0x01020304), 0x04030201);
  int16_t h[] = {0x0102, 0x0304};
  // A count of 0 must leave the array alone, although the pointer is valid.
  BlockByteSwap16(h, 0);
  EXPECT_EQ(h[0], 0x0102);
  BlockByteSwap16(h, 2);
  EXPECT_EQ(h[0], 0x0201);
  EXPECT_EQ(h[1], 0x0403);
  int32_t w[] = {0x01020304, 0x05060708};
  BlockByteSwap32(w, 0);
  EXPECT_EQ(w[1], 0x05060708);
  BlockByteSwap32(w, 2);
  EXPECT_EQ(w[0], 0x04030201);
  EXPECT_EQ(w[1], 0x08070605);
}

TEST(RecordsBlocks, WriteThenReadAndTheCallersArrayIsKept) {
  Bytes s;
  int16_t h[] = {0x0102, -2, 0x7FFF};
  int32_t w[] = {0x0A0B0C0D, -1};
  EXPECT_EQ(WriteInt16BlockNBO(s.writer(), h, 3), 0);
  EXPECT_EQ(WriteInt32BlockNBO(s.writer(), w, 2), 0);
  // The values must read the same after the write as before it, whatever byte order the stream
  // needed.
  EXPECT_EQ(h[0], 0x0102);
  EXPECT_EQ(h[1], -2);
  EXPECT_EQ(w[0], 0x0A0B0C0D);
  std::string bytes = s.written();
  EXPECT_EQ(bytes,
            b({1, 2, 0xFF, 0xFE, 0x7F, 0xFF, 0x0A, 0x0B, 0x0C, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF}));

  Bytes r(bytes);
  int16_t h2[3] = {};
  int32_t w2[2] = {};
  ASSERT_EQ(ReadInt16BlockNBO(r.reader(), h2, 3), 0);
  ASSERT_EQ(ReadInt32BlockNBO(r.reader(), w2, 2), 0);
  EXPECT_EQ(std::memcmp(h, h2, sizeof h), 0);
  EXPECT_EQ(std::memcmp(w, w2, sizeof w), 0);
}

TEST(RecordsBlocks, FailedWriteStillRestoresTheArray) {
  Bytes s(b({0}));
  int16_t h[] = {0x0102, 0x0304};
  int32_t w[] = {0x01020304};
  // The reader serves as a stream that refuses writes. Both arrays must come out with their values
  // in host order although nothing was stored.
  EXPECT_EQ(WriteInt16BlockNBO(s.reader(), h, 2), -1);  // opened for reading only
  EXPECT_EQ(WriteInt32BlockNBO(s.reader(), w, 1), -1);
  EXPECT_EQ(h[0], 0x0102);
  EXPECT_EQ(h[1], 0x0304);
  EXPECT_EQ(w[0], 0x01020304);
  EXPECT_EQ(WriteInt32BlockNBO(s.reader(), w, -1), -1);
}

TEST(RecordsBlocks, ShortBlockReadFailsAndLeavesTheBytesUnconverted) {
  // Three bytes hold one and a half 16-bit values, so a block of two cannot be filled.
  Bytes r(b({0x12, 0x34, 0x56}));
  int16_t h[2] = {0, 0x7777};
  EXPECT_EQ(ReadInt16BlockNBO(r.reader(), h, 2), -1);
  // The element is compared byte by byte, since its value as an int16_t would depend on the host's
  // byte order.
  unsigned char first[2];
  std::memcpy(first, h, sizeof first);
  EXPECT_EQ(first[0], 0x12);  // as it arrived: stream byte order
  EXPECT_EQ(first[1], 0x34);
  // Zero elements can be read even from an empty stream: the call succeeds and stores nothing.
  int16_t none[1] = {5};
  Bytes empty;
  EXPECT_EQ(ReadInt16BlockNBO(empty.reader(), none, 0), 0);
  EXPECT_EQ(none[0], 5);
}

TEST(RecordsStrings, WritesLengthThenBytes) {
  Bytes s;
  // A null text and an empty one are both stored as length 0, so a reader cannot tell them apart.
  EXPECT_EQ(WriteString(s.writer(), nullptr), 0);
  EXPECT_EQ(WriteString(s.writer(), ""), 0);
  EXPECT_EQ(WriteString(s.writer(), "abc"), 0);
  EXPECT_EQ(s.written(), b({0, 0, 0, 0, 0, 3, 'a', 'b', 'c'}));
}

struct LongTextCase {
  const char* name;
  std::size_t length;
  int32_t result;
};

class RecordsLongText : public ::testing::TestWithParam<LongTextCase> {};

// The length field holds 16 bits: a longer text is stored as its length modulo 65536 and that
// many bytes, so the records after it stay where a reader expects them, and the loss is reported.
TEST_P(RecordsLongText, IsStoredCutToTheLengthFieldAndLaterRecordsStayInPlace) {
  Bytes s;
  const std::string text(GetParam().length, 'x');
  // A length of 65535 is kept whole, 65536 leaves 0 bytes and 70000 leaves 70000 - 65536 = 4464.
  const std::string stored = text.substr(0, GetParam().length % 65536);
  EXPECT_EQ(WriteString(s.writer(), "ab"), 0);
  EXPECT_EQ(WriteString(s.writer(), text.c_str()), GetParam().result);
  EXPECT_EQ(WriteString(s.writer(), "cd"), 0);
  const std::string written = s.written();
  const int n = static_cast<int>(stored.size());
  // The length is split into its high and low byte: 4464 is 0x1170, so 0x11 and 0x70 come before
  // the cut text.
  EXPECT_EQ(written, b({0, 2, 'a', 'b', n >> 8, n & 0xFF}) + stored + b({0, 2, 'c', 'd'}));
  Bytes r(written);
  // Reading all three back shows that the stored length matches the bytes behind it; otherwise
  // "cd" would be read from the wrong place.
  for (const std::string& expected : {std::string("ab"), stored, std::string("cd")}) {
    char* back = nullptr;
    ASSERT_EQ(ReadString(r.reader(), &back), 0);
    EXPECT_EQ(std::string(back), expected);
    Deallocate(back);
  }
}

const LongTextCase kLongTextCases[] = {
    {"longest_that_fits", 65535, 0},
    {"exactly_65536", 65536, -1},
    {"seventy_thousand", 70000, -1},
};
INSTANTIATE_TEST_SUITE_P(Lengths, RecordsLongText, ::testing::ValuesIn(kLongTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordsStringLists, LongTextInAListIsStoredCutAndReported) {
  Bytes s;
  std::string big(70000, 'y');
  // The list takes char*, not const char*, so the texts are writable arrays and not literals.
  char t0[] = "a", t2[] = "c";
  char* texts[] = {t0, big.data(), t2};
  // The result is -1 although all three texts are in the stream: the failure reports the cut and
  // does not stop the list.
  EXPECT_EQ(WriteStringList(s.writer(), texts, 3), -1);
  const std::string cut(70000 - 65536, 'y');
  EXPECT_EQ(s.written(), b({0, 0, 0, 3, 0, 1, 'a', (70000 - 65536) >> 8, (70000 - 65536) & 0xFF}) +
                             cut + b({0, 1, 'c'}));
}

TEST(RecordsStrings, ReadGivesNewTexts) {
  // Three records: an empty text, "hi", and one that claims 5 bytes but has only 2.
  Bytes r(b({0, 0, 0, 2, 'h', 'i', 0, 5, 'a', 'b'}));
  char* text = nullptr;
  ASSERT_EQ(ReadString(r.reader(), &text), 0);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  Deallocate(text);
  ASSERT_EQ(ReadString(r.reader(), &text), 0);
  EXPECT_STREQ(text, "hi");
  Deallocate(text);
  // Cleared so that a non-null pointer afterwards can only come from the failing call.
  text = nullptr;
  // Cut short: -1, and the block is still the caller's.
  EXPECT_EQ(ReadString(r.reader(), &text), -1);
  ASSERT_NE(text, nullptr);
  Deallocate(text);
  // The address of r serves as a marker that no read could hand out, so any store to the pointer
  // would show. When even the length is missing, the caller's pointer must stay as it was.
  char* untouched = reinterpret_cast<char*>(&r);
  EXPECT_EQ(ReadString(r.reader(), &untouched), -1);  // no length left
  EXPECT_EQ(untouched, reinterpret_cast<char*>(&r));
}

// The texts go first, since their pointers live in the array. Entries may be null after a failed
// read, and n must be the count the array was made for.
void free_list(char** list, int32_t n) {
  for (int32_t i = 0; i < n; ++i) Deallocate(list[i]);
  Deallocate(list);
}

TEST(RecordsStringLists, RoundTrip) {
  Bytes s;
  char t0[] = "one", t2[] = "three";
  // The null entry goes out as length 0 and comes back as an empty text, not as null.
  char* texts[] = {t0, nullptr, t2};
  EXPECT_EQ(WriteStringList(s.writer(), texts, 3), 0);
  std::string bytes = s.written();
  EXPECT_EQ(bytes, b({0, 0, 0, 3, 0, 3, 'o', 'n', 'e', 0, 0, 0, 5, 't', 'h', 'r', 'e', 'e'}));
  Bytes r(bytes);
  char** list = nullptr;
  int32_t n = -1;
  ASSERT_EQ(ReadStringList(r.reader(), &list, &n), 0);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(list[0], "one");
  EXPECT_STREQ(list[1], "");
  EXPECT_STREQ(list[2], "three");
  free_list(list, n);
}

TEST(RecordsStringLists, CountZeroGivesAnEmptyArray) {
  Bytes r(b({0, 0, 0, 0}));
  char** list = nullptr;
  int32_t n = -1;
  ASSERT_EQ(ReadStringList(r.reader(), &list, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_NE(list, nullptr);
  // Even an array for no texts is an allocation the caller has to free.
  Deallocate(list);
}

TEST(RecordsStringLists, FailureInTheThirdTextKeepsTheFirstTwo) {
  // The count promises 4 texts. "a" and "b" are whole, the third claims 4 bytes but has only 'c',
  // and the fourth is absent.
  Bytes r(b({0, 0, 0, 4, 0, 1, 'a', 0, 1, 'b', 0, 4, 'c'}));
  char** list = nullptr;
  int32_t n = 0;
  ASSERT_EQ(ReadStringList(r.reader(), &list, &n), -1);
  ASSERT_NE(list, nullptr);
  // n is the count from the stream, not the number of texts read. Entries never reached are null,
  // so the caller can free all n of them.
  ASSERT_EQ(n, 4);
  EXPECT_STREQ(list[0], "a");
  EXPECT_STREQ(list[1], "b");
  EXPECT_NE(list[2], nullptr);  // the cut-short text is handed over too
  EXPECT_EQ(list[3], nullptr);
  free_list(list, n);
}

TEST(RecordsStringLists, ThirdTextWithoutItsLengthStaysNull) {
  // Only one byte of the third length is left, so the read fails before there is a size to
  // allocate for, and the entry stays null.
  Bytes r(b({0, 0, 0, 3, 0, 1, 'a', 0, 1, 'b', 0}));
  char** list = nullptr;
  int32_t n = 0;
  ASSERT_EQ(ReadStringList(r.reader(), &list, &n), -1);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list[0], "a");
  EXPECT_STREQ(list[1], "b");
  EXPECT_EQ(list[2], nullptr);
  free_list(list, n);
}

struct CountCase {
  const char* name;
  std::string bytes;
  int32_t result;
  bool handed;  // an array of the count is handed over
};
// Makes GoogleTest show a case by its name in messages; otherwise it would dump the struct's raw
// bytes.
void PrintTo(const CountCase& c, std::ostream* os) {
  *os << c.name;
}

class RecordsListCount : public ::testing::TestWithParam<CountCase> {};

// Each pair of zero bytes after the count is one empty text, the smallest a text can be, so 4
// zeros hold exactly 2 texts.
std::string count_then_zeros(int32_t count, std::size_t zeros) {
  return b({(count >> 24) & 0xFF, (count >> 16) & 0xFF, (count >> 8) & 0xFF, count & 0xFF}) +
         std::string(zeros, '\0');
}

// A count up to 2^20 gets its array, also when the stream then fails; a larger one only where the
// stream could hold it at two bytes a text, and otherwise is refused before any allocation.
TEST_P(RecordsListCount, IsRefusedOnlyAboveTheLimitAndWhatTheStreamHolds) {
  const CountCase& c = GetParam();
  Bytes r(c.bytes);
  // A marker address again: if it is still there after the call, no array was handed over.
  char** list = reinterpret_cast<char**>(&r);
  int32_t n = 0;
  uint32_t before = 0, after = 0;
  MemFile* f = r.reader();
  // Measured after the stream is open, so that the difference covers only what ReadStringList
  // itself allocates.
  KvrMemGetActualBytes(nullptr, nullptr, &before);
  EXPECT_EQ(ReadStringList(f, &list, &n), c.result);
  if (c.handed) {
    ASSERT_NE(list, reinterpret_cast<char**>(&r));
    // Whatever follows the 4 count bytes is two bytes a text. With a count of 3 and 4 zeros, 2
    // texts are empty strings and the third entry is null.
    const int32_t texts = static_cast<int32_t>(c.bytes.size() - 4) / 2;
    for (int32_t i = 0; i < n; ++i) {
      if (i < texts) {
        EXPECT_STREQ(list[i], "") << i;
      } else {
        EXPECT_EQ(list[i], nullptr) << i;
      }
    }
    free_list(list, n);
  } else {
    KvrMemGetActualBytes(nullptr, nullptr, &after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(list, reinterpret_cast<char**>(&r));
  }
}

constexpr int32_t kTrusted = 1 << 20;
// The cases sit on both sides of each bound. One text above the limit needs 2 * 1048577 = 2097154
// bytes: the held case has exactly that many, the other one byte fewer. At the limit itself, 6
// bytes are enough to get the array, with 3 texts in it.
const CountCase kCountCases[] = {
    {"negative", b({0xFF, 0xFF, 0xFF, 0xFF}), -1, false},
    {"huge", b({0x7F, 0xFF, 0xFF, 0xFF, 0, 0}), -1, false},
    {"one_more_than_fits", count_then_zeros(3, 4), -1, true},
    {"exactly_fits", count_then_zeros(2, 4), 0, true},
    {"limit_on_a_short_stream", count_then_zeros(kTrusted, 6), -1, true},
    {"above_the_limit_held", count_then_zeros(kTrusted + 1, 2 * (kTrusted + 1)), 0, true},
    {"above_the_limit_not_held", count_then_zeros(kTrusted + 1, 2 * kTrusted + 1), -1, false},
    {"no_count", b({0, 0}), -1, false},
};
INSTANTIATE_TEST_SUITE_P(Counts, RecordsListCount, ::testing::ValuesIn(kCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordsStringLists, DiskStreamCountIsCheckedToo) {
  // The random suffix keeps test runs going on at the same time from sharing a file.
  auto path = std::filesystem::temp_directory_path() /
              ("kvr_records_" + std::to_string(std::random_device{}()));
  {
    std::ofstream out(path, std::ios::binary);
    // The count is 0x10000000, or 268435456 texts, with two bytes behind it: far above the limit
    // and far more than the file holds.
    out << b({0x10, 0, 0, 0, 0, 0});
  }
  MemFile* f = MemFileOpen(path.string().c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char** list = nullptr;
  int32_t n = 0;
  EXPECT_EQ(ReadStringList(f, &list, &n), -1);
  EXPECT_EQ(list, nullptr);
  // Closed before the removal, since Windows does not normally delete a file that is still open.
  MemFileClose(f);
  std::filesystem::remove(path);
}

#if defined(_WIN32)
int make_pipe(int ends[2]) {
  // Binary mode keeps the bytes as they are; in text mode Windows would translate line ends inside
  // the records.
  return _pipe(ends, 65536, _O_BINARY);
}
#else
int make_pipe(int ends[2]) {
  return pipe(ends);
}
#endif

// A stream of unknown length: the bytes come through a pipe, written by a thread so that a
// large list cannot fill the pipe and stall the test.
class Piped {
 public:
  // Without a pipe the constructor returns early and f() stays null, which the test checks before
  // it reads.
  explicit Piped(std::string bytes) : bytes_(std::move(bytes)) {
    int fds[2];
    if (make_pipe(fds) != 0) return;
    read_ = fdopen(fds[0], "rb");
    // The thread reads bytes_ through this, so the object must stay in place and the destructor
    // must join before the members go.
    writer_ = std::thread([this, fd = fds[1]] {
      std::size_t done = 0;
      // A write may take only part of the bytes, so the loop goes on from where it stopped.
      // Closing the write end afterwards lets the reader see the end of the stream.
      while (done < bytes_.size()) {
        const ssize_t n = ::write(fd, bytes_.data() + done, bytes_.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    f_ = MemStreamCreate(read_);
  }
  // The close must come before the join: a writer blocked on a full pipe would otherwise never
  // finish, and the join would wait forever.
  ~Piped() {
    MemFileClose(f_);  // closes the read end, so a writer still writing gets EPIPE and stops
    if (writer_.joinable()) writer_.join();
  }
  MemFile* f() { return f_; }

 private:
  std::string bytes_;
  std::FILE* read_ = nullptr;
  MemFile* f_ = nullptr;
  std::thread writer_;
};

// The count and the number of texts are separate, so a list can promise more than it carries. The
// texts "t0", "t1" and so on are short enough for the high length byte to be 0.
std::string list_bytes(int32_t count, int32_t texts) {
  std::string s =
      b({(count >> 24) & 0xFF, (count >> 16) & 0xFF, (count >> 8) & 0xFF, count & 0xFF});
  for (int32_t i = 0; i < texts; ++i) {
    const std::string t = "t" + std::to_string(i);
    s += b({0, static_cast<int>(t.size())}) + t;
  }
  return s;
}

struct PipedListCase {
  const char* name;
  int32_t count;
  int32_t texts;  // texts actually in the stream
  int32_t result;
  bool handed;  // an array is handed over
};

void PrintTo(const PipedListCase& c, std::ostream* os) {
  *os << c.name;
}

class RecordsPipedList : public ::testing::TestWithParam<PipedListCase> {};

// Where the stream cannot tell its length, a count up to 2^20 gets its array (handed over with
// the texts that arrived also when the stream runs dry); a larger one allocates nothing.
TEST_P(RecordsPipedList, ReadsUpToTheLimit) {
#if defined(SIGPIPE)
  // By default, writing to a pipe whose read end is closed ends the process. With the signal
  // ignored the write fails instead, which lets the writer thread stop in the cases that leave
  // bytes unread.
  signal(SIGPIPE, SIG_IGN);
#endif
  const PipedListCase& c = GetParam();
  Piped p(list_bytes(c.count, c.texts));
  ASSERT_NE(p.f(), nullptr);
  // The case depends on this: with a known length the reader could weigh a large count against the
  // bytes left.
  ASSERT_EQ(MemFileGetFileLength(p.f()), -1) << "a pipe has no length";
  char** list = reinterpret_cast<char**>(&p);
  int32_t n = 0;
  EXPECT_EQ(ReadStringList(p.f(), &list, &n), c.result);
  // The count is reported even when the list is refused, so n alone does not say that there is an
  // array.
  EXPECT_EQ(n, c.count);
  if (!c.handed) {
    EXPECT_EQ(list, reinterpret_cast<char**>(&p));
    return;
  }
  ASSERT_NE(list, reinterpret_cast<char**>(&p));
  for (int32_t i = 0; i < c.count; ++i) {
    // The entry at i == texts is where the stream ran dry, and it is left unchecked. With 300
    // texts out of 1000, entries 0 to 299 must match and those from 301 on must be null.
    if (i < c.texts) {
      EXPECT_EQ(std::string(list[i]), "t" + std::to_string(i));
    } else if (i > c.texts) {
      EXPECT_EQ(list[i], nullptr);
    }
  }
  free_list(list, c.count);
}

// Refusal starts one above 2^20: that count gets no array, while 2^20 itself gets one although
// only 3 texts follow.
const PipedListCase kPipedListCases[] = {
    {"three", 3, 3, 0, true},
    {"many_beyond_the_first_room", 1000, 1000, 0, true},
    {"empty", 0, 0, 0, true},
    {"small_count_cut_short", 4, 2, -1, true},
    {"huge_count_claimed", 0x7FFFFFFF, 3, -1, false},
    {"above_the_limit_claimed", (1 << 20) + 1, 3, -1, false},
    {"large_count_cut_short", 1000, 300, -1, true},
    {"limit_cut_short", 1 << 20, 3, -1, true},
};
INSTANTIATE_TEST_SUITE_P(Counts, RecordsPipedList, ::testing::ValuesIn(kPipedListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pass-through mode over a runtime heap that refuses every request while refusing is set; the
// stream is opened before, so only the reader's own allocations are refused.
bool g_refusing = false;
// Free does not look at the flag, so blocks handed out before the refusal can still be released
// during it.
const kvr::memory::HeapOps kSometimesRefusingHeap{
    [](std::size_t n) -> void* { return g_refusing ? nullptr : std::malloc(n); },
    [](std::size_t n, std::size_t k) -> void* { return g_refusing ? nullptr : std::calloc(n, k); },
    [](void* p, std::size_t n) -> void* { return g_refusing ? nullptr : std::realloc(p, n); },
    [](void* p) { std::free(p); },
};

TEST(RecordsAllocation, RefusedMemoryIsAFailureAndLeavesThePointersAlone) {
  uint32_t live = 0;
  KvrMemGetActualBytes(nullptr, nullptr, &live);
  if (live != 0) GTEST_SKIP() << "blocks are live: the mode cannot be switched";
  const int32_t saved = KvrMemGetBlockSize();
  // The block size is set to 0 before the test heap goes in, and both are undone at the end in the
  // opposite order.
  ASSERT_EQ(KvrMemSetBlockSize(0), 0);
  kvr::memory::set_heap_for_test(&kSometimesRefusingHeap);
  {
    // The first 4 bytes are the text "hi" with its length. At offset 4 a list begins with count 1
    // and one empty text. The inner scope ends the stream's life before the heap and the block
    // size are put back.
    Bytes r(b({0, 2, 'h', 'i', 0, 0, 0, 1, 0, 0}));
    MemFile* f = r.reader();
    ASSERT_NE(f, nullptr);
    g_refusing = true;
    char* text = reinterpret_cast<char*>(&r);
    EXPECT_EQ(ReadString(f, &text), -1);
    EXPECT_EQ(text, reinterpret_cast<char*>(&r));
    // The failed read may have moved the position, so the list is sought out by its offset.
    MemFileSeek(f, 4, 0);
    char** list = reinterpret_cast<char**>(&r);
    int32_t n = 0;
    EXPECT_EQ(ReadStringList(f, &list, &n), -1);
    EXPECT_EQ(list, reinterpret_cast<char**>(&r));
    g_refusing = false;
  }
  kvr::memory::set_heap_for_test(nullptr);
  // The saved size is put back only when it was not 0, since 0 is already in force.
  if (saved != 0) KvrMemSetBlockSize(saved);
}

#if !defined(_WIN32)
// A stream whose writes of a given text fail, so that a list write meets a failure part way.
struct Sink {
  std::string bytes;
};

// A return of 0 tells the C library that the write failed. The text is matched as one whole piece
// of 3 bytes, which works only because the stream is unbuffered. The refused bytes are not added
// to the sink.
ssize_t sink_write(void* cookie, const char* data, size_t n) {
  if (n == 3 && std::memcmp(data, "bad", 3) == 0) return 0;
  static_cast<Sink*>(cookie)->bytes.append(data, n);
  return static_cast<ssize_t>(n);
}

TEST(RecordsStringLists, WriteGoesOnAfterAFailedText) {
  Sink sink;
  cookie_io_functions_t io{nullptr, sink_write, nullptr, nullptr};
  FILE* file = fopencookie(&sink, "w", io);
  ASSERT_NE(file, nullptr);
  setvbuf(file, nullptr, _IONBF, 0);  // every record reaches the sink as it is written
  MemFile* f = MemStreamCreate(file);
  char t0[] = "bad", t1[] = "ok";
  char* texts[] = {t0, t1};
  EXPECT_EQ(WriteStringList(f, texts, 2), -1);
  MemFileClose(f);
  // The length 3 of "bad" was stored before its bytes failed, so it stands there with nothing
  // behind it. The second text still follows whole, and the failure shows only in the result.
  EXPECT_EQ(sink.bytes, b({0, 0, 0, 2, 0, 3, 0, 2, 'o', 'k'}));
}
#else
TEST(RecordsStringLists, WriteGoesOnAfterAFailedText) {
  GTEST_SKIP() << "needs a stream whose writes fail on demand (fopencookie), which Windows lacks";
}
#endif

}  // namespace
