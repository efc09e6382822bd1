// tests/memfile/search_test.cpp: file search over the registered map, private maps and the disk.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "memfile_fixtures.h"

namespace {

using kvr::memfile_test::RegistrationGuard;
using kvr::memfile_test::TempDir;

// Searches for names by pattern with MemFileFindFirst, MemFileFindNext and MemFileFindClose, over
// a registered map, over a map passed in directly and over the disk. The Search fixture puts each
// case into its own current folder and drops the registration afterwards, and all_names drives one
// search from the first result to the close. The caller's record carries the state of a search, so
// it has to stay in place until the close. A record filled from a registered map has kind 0xF000,
// one filled from the disk has kind 0, which is how the tests tell the sources apart.
char kData[] = "x";

// Runs each case in an empty folder of its own, so that a search that falls back to the disk
// finds nothing there unless the test put it there.
class Search : public ::testing::Test {
 protected:
  // The current folder belongs to the whole process, so the old path is saved before it changes;
  // relative patterns such as "*.wav" then look into dir_.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override {
    // dir_ is destroyed after TearDown, so the process has to leave the folder first; Windows
    // refuses to remove a folder that is still current.
    std::filesystem::current_path(previous_);
    // The maps are locals of the test bodies, so a registration left in place would outlast the
    // entries it points to.
    KvrMemFileRegister(nullptr);
  }
  // Gives an empty set when nothing matches, and then there is no search to close. The set drops
  // order and repeats, so it cannot show a name reported twice.
  std::set<std::string> all_names(const char* pattern, MemFileFindData* rec) {
    std::set<std::string> names;
    const intptr_t h = MemFileFindFirst(pattern, rec);
    if (h == -1) return names;
    // The first call has already put a result into the record, so it is stored before the search
    // moves on.
    do names.insert(rec->name);
    while (MemFileFindNext(h, rec) == 0);
    EXPECT_EQ(MemFileFindClose(rec), 0);
    return names;
  }
  TempDir dir_;
  std::filesystem::path previous_;
};

struct MatchCase {
  const char* name;
  const char* pattern;
  const char* entry;
  bool matches;
};
// GoogleTest finds this overload by argument lookup and prints the case's name in place of the raw
// bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << c.name;
}
// Without a star the pattern is a prefix; with one, the text before the first star must begin the
// name and the text after it must end the name, ignoring case. The two parts may overlap: "ab*bc"
// matches "abc", sharing the b. In "*.*" the ending is the literal ".*", so "x.wav" fails and
// "x.*" matches.
constexpr MatchCase kMatchCases[] = {
    {"prefix_exact", "abc", "abc", true},
    {"prefix_ignores_case", "abc", "ABCdef", true},
    {"prefix_too_short", "abc", "ab", false},
    {"overlapping_prefix_suffix", "ab*bc", "abc", true},
    {"star_empty_middle", "a*c", "ac", true},
    {"star_one_char", "a*c", "abc", true},
    {"star_dot", "a*c", "a.c", true},
    {"star_wrong_end", "a*c", "abd", false},
    {"single_star", "*", "anything.raw", true},
    {"second_star_is_literal", "*.*", "x.wav", false},
    {"second_star_matches_itself", "*.*", "x.*", true},
    {"name_shorter_than_suffix", "*long", "ng", false},
    {"suffix_ignores_case", "*.WAV", "a.wav", true},
    {"question_mark_is_literal", "a?c", "abc", false},
    {"empty_pattern", "", "z", true},
};
class SearchMatch : public Search, public ::testing::WithParamInterface<MatchCase> {};
TEST_P(SearchMatch, FirstStarRules) {
  const MatchCase& c = GetParam();
  KvrMemFileMapping map[] = {{0, 1, c.entry, kData}, {0, 0, nullptr, nullptr}};
  KvrMemFileRegister(map);
  MemFileFindData rec;
  const intptr_t h = MemFileFindFirst(c.pattern, &rec);
  // Without a match the search goes on to the (empty) folder, where "." and ".." may match.
  const bool from_map = h != -1 && rec.kind == 0xF000u;
  EXPECT_EQ(from_map, c.matches);
  if (from_map) {
    // A search in memory uses the address of the record as its handle.
    EXPECT_EQ(h, reinterpret_cast<intptr_t>(&rec));
    EXPECT_STREQ(rec.name, c.entry);
    EXPECT_EQ(rec.attrib, 0u);
    EXPECT_EQ(MemFileFindNext(h, &rec), -1);
  }
  // A search that the fallback opened on the disk has to be closed as well; when both sources
  // fail, the record is left with handle -1.
  if (h != -1) {
    EXPECT_EQ(MemFileFindClose(&rec), 0);
  } else {
    EXPECT_EQ(rec.handle, -1);
  }
}
INSTANTIATE_TEST_SUITE_P(Search, SearchMatch, ::testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// d.wav exists on the disk alone, so it would turn up in the set if the two sources were merged.
TEST_F(Search, RegisteredMatchHidesTheDisk) {
  dir_.write("a.wav", "disk");
  dir_.write("d.wav", "disk");
  KvrMemFileMapping map[] = {
      {0, 1, "a.wav", kData}, {0, 1, "b.raw", kData}, {0, 0, nullptr, nullptr}};
  KvrMemFileRegister(map);
  MemFileFindData rec;
  EXPECT_EQ(all_names("*.wav", &rec), std::set<std::string>{"a.wav"});
  EXPECT_EQ(MemFileFindNext(reinterpret_cast<intptr_t>(&rec), &rec), -1) << "stays at the end";
}

TEST_F(Search, NoRegisteredMatchFallsBackToTheDisk) {
  dir_.write("one.wav", "1");
  dir_.write("two.wav", "22");
  dir_.write(".hidden.wav", "3");
  dir_.write("three.raw", "333");
  std::filesystem::create_directory(dir_.path() / "sub.wav");
  KvrMemFileMapping map[] = {{0, 1, "b.raw", kData}, {0, 0, nullptr, nullptr}};
  KvrMemFileRegister(map);
  MemFileFindData rec;
  const intptr_t h = MemFileFindFirst("*.wav", &rec);
  ASSERT_NE(h, -1);
  EXPECT_EQ(rec.kind, 0u);
  EXPECT_EQ(rec.tag, 0u);
  std::set<std::string> names;
  // The disk gives names in no fixed order, so attributes are checked by name as the entries pass
  // and the names are compared as a set.
  do {
    names.insert(rec.name);
    const std::string n = rec.name;
    if (n == "sub.wav") EXPECT_EQ(rec.attrib, 0x10u);
    if (n == "one.wav") EXPECT_EQ(rec.attrib, 0x20u);
    // The leading dot adds 0x02 to the 0x20 of an ordinary file.
    if (n == ".hidden.wav") EXPECT_EQ(rec.attrib, 0x22u);
  } while (MemFileFindNext(h, &rec) == 0);
  EXPECT_EQ(names, (std::set<std::string>{"one.wav", "two.wav", ".hidden.wav", "sub.wav"}));
  EXPECT_EQ(MemFileFindNext(h, &rec), -1);
  EXPECT_EQ(MemFileFindClose(&rec), 0);
  EXPECT_EQ(MemFileFindClose(&rec), -1) << "a closed search is not closed twice";
}

TEST_F(Search, DiskPatternWithFolderAndReadOnlyFile) {
  TempDir other;
  const std::string path = other.write("locked.txt", "r");
  // With the write permission gone, the file's 0x20 gains 0x01, giving the 0x21 expected below.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  MemFileFindData rec;
  const std::string pattern = (other.path() / "*.txt").string();
  ASSERT_NE(MemFileFindFirst(pattern.c_str(), &rec), -1);
  EXPECT_STREQ(rec.name, "locked.txt") << "disk names come without their folder";
  EXPECT_EQ(rec.attrib, 0x21u);
  EXPECT_EQ(MemFileFindClose(&rec), 0);
}

TEST_F(Search, NothingAnywhereFails) {
  MemFileFindData rec;
  EXPECT_EQ(MemFileFindFirst("*.none", &rec), -1);
  EXPECT_EQ(rec.handle, -1);
  EXPECT_EQ(MemFileFindClose(&rec), -1);
  EXPECT_EQ(MemFileFindFirst("missing_folder/*", &rec), -1);
  EXPECT_EQ(MemFileFindFirst(nullptr, &rec), -1);
  EXPECT_EQ(MemFileFindFirst("*", nullptr), -1);
  // Handle 0 comes with a record that has no open search, handle 1 with no record at all; both
  // steps fail.
  EXPECT_EQ(MemFileFindNext(0, &rec), -1);
  EXPECT_EQ(MemFileFindNext(1, nullptr), -1);
  EXPECT_EQ(MemFileFindClose(nullptr), -1);
}

TEST_F(Search, PrivateEnumerationListsEveryEntry) {
  KvrMemFileMapping map[] = {{0, 1, "first", kData},
                             {0, 1, "second", kData},
                             {0, 1, "third", kData},
                             {0, 0, nullptr, nullptr}};
  MemFileFindData rec;
  const intptr_t h = MemFileFindFirstPrivate(map, &rec);
  ASSERT_EQ(h, reinterpret_cast<intptr_t>(&rec));
  EXPECT_STREQ(rec.name, "first");
  // Entry 0 has been delivered and the record already stands at 1.
  EXPECT_EQ(rec.handle, 1);
  EXPECT_STREQ(rec.pattern, "");
  ASSERT_EQ(MemFileFindNext(h, &rec), 0);
  EXPECT_STREQ(rec.name, "second");
  ASSERT_EQ(MemFileFindNext(h, &rec), 0);
  EXPECT_STREQ(rec.name, "third");
  EXPECT_EQ(MemFileFindNext(h, &rec), -1);
  EXPECT_STREQ(rec.name, "third") << "the record keeps its last result";
  EXPECT_EQ(MemFileFindClose(&rec), 0);
}

// An empty name ends the list just as the null name of the terminator does, so "later" and "c" are
// not reached.
TEST_F(Search, EmptyNameEndsAnEnumeration) {
  KvrMemFileMapping none[] = {{0, 0, nullptr, nullptr}};
  KvrMemFileMapping empty_first[] = {
      {0, 1, "", kData}, {0, 1, "later", kData}, {0, 0, nullptr, nullptr}};
  KvrMemFileMapping empty_middle[] = {
      {0, 1, "a", kData}, {0, 1, "", kData}, {0, 1, "c", kData}, {0, 0, nullptr, nullptr}};
  MemFileFindData rec;
  EXPECT_EQ(MemFileFindFirstPrivate(none, &rec), -1);
  EXPECT_EQ(MemFileFindFirstPrivate(empty_first, &rec), -1);
  EXPECT_EQ(MemFileFindFirstPrivate(nullptr, &rec), -1);
  EXPECT_EQ(MemFileFindFirstPrivate(empty_middle, nullptr), -1);
  const intptr_t h = MemFileFindFirstPrivate(empty_middle, &rec);
  ASSERT_NE(h, -1);
  EXPECT_EQ(MemFileFindNext(h, &rec), -1);
  KvrMemFileRegister(empty_middle);
  // An empty pattern matches any name, so it is the empty entry in the middle that keeps "c" out.
  EXPECT_EQ(all_names("", &rec), std::set<std::string>{"a"});
}

TEST_F(Search, OverlongPatternsAndNamesNeverOverflowTheRecord) {
  const std::string long_name(300, 'n');
  const std::string just_fits(259, 'm');
  KvrMemFileMapping map[] = {
      {0, 1, long_name.c_str(), kData}, {0, 1, just_fits.c_str(), kData}, {0, 0, nullptr, nullptr}};
  KvrMemFileRegister(map);
  MemFileFindData rec;
  // The name of 300 letters is passed over, not shortened: a cut copy would appear in the set.
  EXPECT_EQ(all_names("*", &rec), std::set<std::string>{just_fits});
  // A pattern of 260 characters is refused, while the one of 259 below still works.
  EXPECT_EQ(MemFileFindFirst(std::string(260, '*').c_str(), &rec), -1);
  EXPECT_EQ(rec.handle, -1);
  EXPECT_EQ(all_names(std::string(259, 'm').c_str(), &rec), std::set<std::string>{just_fits});
  const intptr_t h = MemFileFindFirstPrivate(map, &rec);
  ASSERT_NE(h, -1);
  EXPECT_EQ(rec.name, just_fits);
  EXPECT_EQ(MemFileFindNext(h, &rec), -1);
}

TEST_F(Search, MemorySearchKeepsItsMapAcrossRegistration) {
  KvrMemFileMapping first[] = {{0, 1, "k1", kData}, {0, 1, "k2", kData}, {0, 0, nullptr, nullptr}};
  KvrMemFileMapping second[] = {{0, 1, "z", kData}, {0, 0, nullptr, nullptr}};
  KvrMemFileRegister(first);
  MemFileFindData rec;
  const intptr_t h = MemFileFindFirst("k", &rec);
  ASSERT_NE(h, -1);
  // The search stays with the map it began in; looking at the new one, it would find "z" and lose
  // "k2".
  KvrMemFileRegister(second);
  ASSERT_EQ(MemFileFindNext(h, &rec), 0);
  EXPECT_STREQ(rec.name, "k2");
  EXPECT_EQ(MemFileFindClose(&rec), 0);
}

}  // namespace
