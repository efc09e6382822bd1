// tests/memfile/filemap_test.cpp: mode decoding, admission, registration, lookup and joining.
#include <gtest/gtest.h>

#include <string>

#include "memfile/memfile_internal.h"
#include "memfile_fixtures.h"

namespace {

using kvr::memfile_test::OwnedEntry;
using kvr::memfile_test::RegistrationGuard;
using kvr::memfile_test::TempDir;

// Exercises the in-memory file table from mode strings up to opened streams. Private opens take a
// table directly, while MemFileOpen first looks in the registered table and goes to the disk only
// for a name that is not there. The tables are local arrays ending in a row with a null name, and
// most rows point at this one buffer. Since the tests share it, a write that got through would
// change what later tests read.
char kBytes[] = "0123456789";

struct ModeCase {
  const char* name;
  const char* mode;
  std::uint32_t bits;
};
void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.name;
}
// Only a lowercase first letter and a plus anywhere after it count; b changes nothing. With r or w
// a plus replaces the letter's own bit, so "rb+x" gives 0x080 and not 0x001, while a gives 0x200
// with or without it. An unknown first letter, an empty text and null all give 0.
constexpr ModeCase kModeCases[] = {
    {"r", "r", 0x001},         {"rb", "rb", 0x001},
    {"wb", "wb", 0x002},       {"r_plus", "r+", 0x080},
    {"rb_plus", "rb+", 0x080}, {"w_plus", "w+", 0x080},
    {"wb_plus", "wb+", 0x080}, {"a", "a", 0x200},
    {"ab", "ab", 0x200},       {"a_plus", "a+", 0x200},
    {"upper_r", "Rb", 0},      {"empty", "", 0},
    {"null", nullptr, 0},      {"plus_anywhere", "rb+x", 0x080},
};
class DecodeMode : public ::testing::TestWithParam<ModeCase> {};
TEST_P(DecodeMode, FirstCharacterAndPlus) {
  EXPECT_EQ(kvr::memfile::decode_mode(GetParam().mode), GetParam().bits);
}
INSTANTIATE_TEST_SUITE_P(FileMap, DecodeMode, ::testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AdmitCase {
  const char* name;
  std::uint32_t flags;
  const char* mode;
  bool admitted;
};
void PrintTo(const AdmitCase& c, std::ostream* os) {
  *os << c.name;
}
// A read-only entry admits just the modes that decode to plain reading, so "Rb", which decodes to
// 0, is refused there but admitted on an entry without flags. An entry already marked MF_WRITING
// refuses even a reader. The 0x100 row shows that an unrelated bit neither blocks the open nor
// gets lost.
constexpr AdmitCase kAdmitCases[] = {
    {"readonly_rb", MF_READONLY, "rb", true},
    {"readonly_r_plus", MF_READONLY, "r+", false},
    {"readonly_rb_plus", MF_READONLY, "rb+", false},
    {"readonly_wb", MF_READONLY, "wb", false},
    {"readonly_a", MF_READONLY, "a", false},
    {"readonly_upper_r", MF_READONLY, "Rb", false},
    {"plain_upper_r", 0, "Rb", true},
    {"plain_wb", 0, "wb", true},
    {"writing_rb", MF_WRITING, "rb", false},
    {"writing_wb", MF_WRITING, "wb", false},
    {"other_bits_kept", 0x100, "a+", true},
};
class Admission : public ::testing::TestWithParam<AdmitCase> {};
TEST_P(Admission, PrivateOpenFollowsEntryFlags) {
  const AdmitCase& c = GetParam();
  KvrMemFileMapping map[] = {{c.flags, 10, "a.wav", kBytes}, {0, 0, nullptr, nullptr}};
  MemFile* f = MemFileOpenPrivate(map, "a.wav", c.mode);
  EXPECT_EQ(f != nullptr, c.admitted);
  if (f != nullptr) {
    // An open for writing may mark the entry with MF_WRITING while the stream lives, so that bit
    // is masked out here and checked only after the close.
    EXPECT_EQ(map[0].flags & ~static_cast<std::uint32_t>(MF_WRITING), c.flags);
    MemFileClose(f);
  }
  // For the MF_WRITING rows this also shows that a refused open does not clear the mark of whoever
  // holds the entry.
  EXPECT_EQ(map[0].flags, c.flags) << "a refused or closed open leaves the entry as it was";
}
INSTANTIATE_TEST_SUITE_P(FileMap, Admission, ::testing::ValuesIn(kAdmitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A mode that decodes to 0 still yields a stream on a plain entry, but transfers through it move 0
// items.
TEST(FileMap, UnknownModeStreamNeitherReadsNorWrites) {
  KvrMemFileMapping map[] = {{0, 10, "a.wav", kBytes}, {0, 0, nullptr, nullptr}};
  MemFile* f = MemFileOpenPrivate(map, "a.wav", "Rb");
  ASSERT_NE(f, nullptr);
  char buf[4];
  EXPECT_EQ(MemFileRead(buf, 1, 4, f), 0u);
  EXPECT_EQ(MemFileWrite("xy", 1, 2, f), 0u);
  // Checked while the stream is still open: it never took the writing mark, so it would not block
  // other opens.
  EXPECT_EQ(map[0].flags, 0u);
  MemFileClose(f);
  EXPECT_EQ(std::string(kBytes), "0123456789");
}

TEST(FileMap, RegistrationCountsReplacesAndUnregisters) {
  RegistrationGuard guard;
  KvrMemFileMapping first[] = {
      {0, 1, "a.wav", kBytes}, {0, 1, "b.wav", kBytes}, {0, 0, nullptr, nullptr}};
  KvrMemFileMapping second[] = {{0, 1, "c.wav", kBytes}, {0, 0, nullptr, nullptr}};
  KvrMemFileMapping empty[] = {{0, 0, nullptr, nullptr}};

  KvrMemFileRegister(first);
  GlobalCommon* gc = GetGlobalCommonPtr();
  ASSERT_NE(gc, nullptr);
  // The end row is not counted: three rows in the array give 2.
  EXPECT_EQ(gc->memFileCount, 2);
  // The global keeps the caller's array itself and not a copy, so a table must outlive its
  // registration.
  EXPECT_EQ(gc->memFileMap, first);

  KvrMemFileRegister(second);
  EXPECT_EQ(gc->memFileCount, 1);
  // Registering replaces the former table as a whole instead of adding to it; -1 means not found.
  EXPECT_EQ(kvr::memfile::lookup(kvr::memfile::registered(), "a.wav"), -1);
  EXPECT_EQ(kvr::memfile::lookup(kvr::memfile::registered(), "c.wav"), 0);

  KvrMemFileRegister(empty);
  EXPECT_EQ(gc->memFileCount, 0);
  EXPECT_EQ(kvr::memfile::lookup(kvr::memfile::registered(), "c.wav"), -1);

  KvrMemFileRegister(nullptr);
  EXPECT_EQ(gc->memFileCount, 0);
  EXPECT_EQ(gc->memFileMap, nullptr);
}

TEST(FileMap, LookupIgnoresCaseComparesWholeNamesFirstWins) {
  RegistrationGuard guard;
  // The first row would match "a.wav" if folders were ignored. The next two differ only in case,
  // and their sizes 1 and 2 tell which of them an open picked.
  KvrMemFileMapping map[] = {{0, 1, "sub\\a.wav", kBytes},
                             {0, 1, "a.wav", kBytes},
                             {0, 2, "A.WAV", kBytes},
                             {0, 0, nullptr, nullptr}};
  KvrMemFileRegister(map);
  const auto reg = kvr::memfile::registered();
  EXPECT_EQ(kvr::memfile::lookup(reg, "A.WAV"), 1);
  EXPECT_EQ(kvr::memfile::lookup(reg, "a.wav"), 1);
  EXPECT_EQ(kvr::memfile::lookup(reg, "./a.wav"), -1);
  EXPECT_EQ(kvr::memfile::lookup(reg, "a.wa"), -1);
  MemFile* f = MemFileOpen("A.Wav", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->index, 1);
  EXPECT_EQ(f->length, 1);
  // A stream on the registered table refers to its row by index and leaves entry null.
  EXPECT_EQ(f->entry, nullptr);
  MemFileClose(f);
}

TEST(FileMap, RegisteredEntryThatRefusesNeverReachesTheDisk) {
  RegistrationGuard guard;
  TempDir dir;
  const std::string path = dir.write("on_disk.wav", "disk bytes");
  // The row is named after a real file, so an open that fell through to the disk would succeed and
  // "wb" would empty that file.
  KvrMemFileMapping map[] = {{MF_READONLY, 10, path.c_str(), kBytes}, {0, 0, nullptr, nullptr}};
  KvrMemFileRegister(map);
  EXPECT_EQ(MemFileOpen(path.c_str(), "wb"), nullptr);
  EXPECT_EQ(kvr::memfile_test::read_file(path), "disk bytes");
  MemFile* f = MemFileOpen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // One byte more than is read, zeroed, so the text ends properly for the comparison.
  char buf[11] = {};
  EXPECT_EQ(MemFileRead(buf, 1, 10, f), 10u);
  EXPECT_STREQ(buf, "0123456789");
  MemFileClose(f);
}

TEST(FileMap, UnregisteredNameOpensTheDisk) {
  RegistrationGuard guard;
  TempDir dir;
  const std::string path = dir.write("x.raw", "abc");
  KvrMemFileMapping map[] = {{0, 10, "other.raw", kBytes}, {0, 0, nullptr, nullptr}};
  KvrMemFileRegister(map);
  MemFile* f = MemFileOpen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // A disk stream is told apart by mode 0 together with a non-null stream.
  EXPECT_EQ(f->mode, 0u);
  EXPECT_NE(f->stream, nullptr);
  EXPECT_EQ(MemFileGetc(f), 'a');
  MemFileClose(f);
  EXPECT_EQ(MemFileOpen(dir.file("missing").c_str(), "rb"), nullptr);
}

TEST(FileMap, CombineCopiesInOrderAndEndsWithTerminator) {
  KvrMemFileMapping a[] = {{1, 1, "a1", kBytes}, {0, 2, "a2", kBytes}, {0, 0, nullptr, nullptr}};
  KvrMemFileMapping b[] = {{0, 0, nullptr, nullptr}};
  KvrMemFileMapping c[] = {{0x40, 3, "c1", kBytes},
                           {0, 4, "a1", kBytes},
                           {0, 5, "c3", kBytes},
                           {0, 0, nullptr, nullptr}};
  KvrMemFileMapping* maps[] = {a, b, c};
  // Room is needed for the rows of all tables plus one end row: 2 + 0 + 3 + 1 = 6, leaving one
  // slot spare.
  KvrMemFileMapping out[7];
  // The filler makes a field that was never written differ from the expected zeros and nulls.
  std::memset(out, 0xAB, sizeof out);
  KvrMemFileMapping* end = KvrCombineMemFileMaps(maps, 3, out);
  // The result points at the end row, not past it, so it also gives the number of rows copied.
  // Both rows named "a1" are kept; with such duplicates a lookup finds the earlier one.
  ASSERT_EQ(end, out + 5);
  const char* names[] = {"a1", "a2", "c1", "a1", "c3"};
  const std::int32_t sizes[] = {1, 2, 3, 4, 5};
  for (int i = 0; i < 5; ++i) {
    EXPECT_STREQ(out[i].name, names[i]);
    EXPECT_EQ(out[i].size, sizes[i]);
    EXPECT_EQ(out[i].data, kBytes);
  }
  EXPECT_EQ(out[0].flags, 1u);
  EXPECT_EQ(out[2].flags, 0x40u);
  EXPECT_EQ(end->flags, 0u);
  EXPECT_EQ(end->size, 0);
  EXPECT_EQ(end->name, nullptr);
  EXPECT_EQ(end->data, nullptr);

  std::memset(out, 0xAB, sizeof out);
  // With no tables to copy, the end row still goes into the first slot, so the output is a valid
  // empty table. A negative count returns the same position.
  EXPECT_EQ(KvrCombineMemFileMaps(maps, 0, out), out);
  EXPECT_EQ(out[0].name, nullptr);
  EXPECT_EQ(KvrCombineMemFileMaps(maps, -3, out), out);
}

TEST(FileMap, StaticFlagsAreReadOnly) {
  // The public flag and the internal one must stay the same bit, because a table built with the
  // first is tested against the second when it is opened.
  static_assert(KVR_MF_STATIC == MF_READONLY);
  KvrMemFileMapping map[] = {{KVR_MF_STATIC, 10, "g.wav", kBytes}, {0, 0, nullptr, nullptr}};
  EXPECT_EQ(MemFileOpenPrivate(map, "g.wav", "wb"), nullptr);
  MemFile* f = MemFileOpenPrivate(map, "g.wav", "rb");
  ASSERT_NE(f, nullptr);
  MemFileClose(f);
}

}  // namespace
