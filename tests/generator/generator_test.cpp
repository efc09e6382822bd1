// tests/generator/generator_test.cpp: the text the file-map generator writes, its refusals and
// its failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "memfile/generator_internal.h"
#include "testing/hooks.h"
#include "tests/generator/generator_fixtures.h"

namespace kvr::generator_test {
namespace {

// Runs the file-map generator and compares the text it writes with literal text or with what
// expected_file and expected_map build. In many tests a Registered map supplies inputs and output
// in memory, so add comes before install and output is read after the run; the disk tests use a
// TempDir instead. Further groups cover refused names, the progress callback and read or write
// failures. The helper here writes to Registered::kOutput and so needs an installed map on the
// same thread. A successful run overwrites the texts in Names with identifiers, so a Names object
// serves one run.
int32_t run(Names& names, char** directories = nullptr, const char* map = nullptr,
            KvrMemFileCallback callback = nullptr, intptr_t value = 0) {
  return WriteArbitraryMemFileEx(Registered::kOutput, names.count(), names.data(), directories,
                                 callback, value, map);
}

TEST(GeneratorText, ThreeBytesInDataGiveTheExactText) {
  Registered r;
  r.add("data/a.wav", std::string("\x01\x02\x03", 3));
  r.install();
  Names names({"a.wav"});
  char dir[] = "data";
  char* dirs[] = {dir};
  ASSERT_EQ(WriteArbitraryMemFile(Registered::kOutput, 1, names.data(), dirs, nullptr, 0), 0);
  // The comment line shows the joined path, but the map entry holds the bare name. This entry
  // point takes no map name, so the map is called KVR_MEMFILE_MAP.
  EXPECT_EQ(r.output(),
            "\n// data/a.wav\n\n"
            "static const unsigned char a_wav[3] =\n{\n  1,2,3\n};\n"
            "\nKvrMemFileMapping KVR_MEMFILE_MAP[ KVR_MF_MAXFILES ] =\n{\n  "
            "\t{KVR_MF_STATIC, 3, \"a.wav\", (char *)a_wav},\n"
            "\t{0, 0, NULL, NULL}\n};\n  ");
  EXPECT_EQ(names.now(0), "a_wav");  // the caller's text now holds the identifier
}

TEST(GeneratorText, ThirtyThreeBytesBreakAfterTheThirtySecondValue) {
  Registered r;
  std::string bytes(33, '\0');
  // All these values lie above 127, so printing through a signed char would show: 184 would come
  // out as -72.
  for (int i = 0; i < 33; ++i) bytes[i] = static_cast<char>(i + 200 - 16);  // 184..216
  r.add("b", bytes);
  r.install();
  Names names({"b"});
  ASSERT_EQ(run(names), 0);
  std::string text = r.output();
  std::string first_line =
      "  184,185,186,187,188,189,190,191,192,193,194,195,196,197,198,199,200,201,202,203,204,205,"
      "206,207,208,209,210,211,212,213,214,215,\n";
  EXPECT_NE(text.find("{\n" + first_line + "  216\n};\n"), std::string::npos) << text;
}

struct LayoutCase {
  const char* name;
  std::size_t size;
};
// googletest finds PrintTo by the argument's type and uses it to describe the parameter, so a
// failure shows the case name instead of raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

class GeneratorLayout : public ::testing::TestWithParam<LayoutCase> {};

// Every size around a line end and a block end comes out as the rule lays it out, bytes 0 to 255
// all written unsigned.
TEST_P(GeneratorLayout, MatchesTheLineRule) {
  Registered r;
  // The pattern starts 7, 138, 13. As its step of 131 is odd, 256 bytes in a row hold every value
  // once, while the smaller sizes see just a part.
  std::string bytes = pattern_bytes(GetParam().size);
  r.add("f.bin", bytes);
  r.install();
  Names names({"f.bin"});
  ASSERT_EQ(run(names, nullptr, "m"), 0);
  EXPECT_EQ(r.output(),
            expected_file("f.bin", "f_bin", bytes) +
                expected_map("m", {{static_cast<int32_t>(bytes.size()), "f.bin", "f_bin"}}));
}

// Lines end after 32 values, and input is read in blocks of 8192 bytes, which is 256 full lines. A
// value with its comma takes about 3.57 characters on average, so 300000 bytes give over a million
// characters of text; 1000003 leaves three values for the last line.
constexpr LayoutCase kLayoutCases[] = {
    {"one", 1},
    {"thirty_one", 31},
    {"thirty_two_one_line", 32},
    {"thirty_three", 33},
    {"sixty_four", 64},
    {"sixty_five", 65},
    {"block", 8192},
    {"block_and_one", 8193},
    {"several_blocks", 20000},
    // Texts past one and several of the blocks in which an array's text is written.
    {"text_past_a_write", 300000},
    {"text_of_several_writes", 1000003},
};
// The case name becomes part of the test name, so it must be unique in its table and keep to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sizes, GeneratorLayout, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A heap that refuses every block of more than 256 KiB (the pool's usual chunks it gives).
void* small_only_malloc(std::size_t n) {
  // A request of exactly 262144 bytes is still served; one byte more gets null, as from a failed
  // malloc.
  return n > 262144 ? nullptr : std::malloc(n);
}
const kvr::memory::HeapOps kSmallOnlyHeap{small_only_malloc, std::calloc, std::realloc, std::free};

// Without memory for its large text block the generator writes the same text in small ones (a
// file on disk each way: a registered output would need the refused memory itself).
TEST(GeneratorText, SameTextWhenNoLargeBlockCanBeHad) {
  TempDir tmp;
  std::string bytes = pattern_bytes(300000);
  tmp.write("f.bin", bytes);
  Names names({"f.bin"});
  std::string dir = tmp.file("");
  char* dirs[] = {dir.data()};
  std::string out = tmp.file("out.c");
  kvr::memory::set_heap_for_test(&kSmallOnlyHeap);
  const int32_t result =
      WriteArbitraryMemFileEx(out.c_str(), 1, names.data(), dirs, nullptr, 0, "m");
  // Put back before the first check, since a failing ASSERT leaves the test at once and the limit
  // would stay in force for later tests.
  kvr::memory::set_heap_for_test(nullptr);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(read_file(out),
            expected_file(dir + "f.bin", "f_bin", bytes) +
                expected_map("m", {{static_cast<int32_t>(bytes.size()), "f.bin", "f_bin"}}));
}

TEST(GeneratorText, EmptyFileGetsAOneByteArrayAndSizeZero) {
  Registered r;
  r.add("e.txt", "");
  r.add("x", "A");
  r.install();
  Names names({"e.txt", "x"});
  ASSERT_EQ(run(names), 0);
  // Standard C and C++ have no arrays of length zero, so the empty file gets a single 0 as filler.
  // The size 0 in the map tells it from a real one-byte file such as "x".
  EXPECT_EQ(r.output(),
            "\n// e.txt\n\nstatic const unsigned char e_txt[1] =\n{\n  0\n};\n"
            "\n// x\n\nstatic const unsigned char x[1] =\n{\n  65\n};\n" +
                expected_map("KVR_MEMFILE_MAP", {{0, "e.txt", "e_txt"}, {1, "x", "x"}}));
}

TEST(GeneratorText, BackslashNameIsDoubledInTheMapAndUnderscoredInTheIdentifier) {
  Registered r;
  r.add("talk\\b.raw", "\x09");
  r.install();
  Names names({"talk\\b.raw"});
  ASSERT_EQ(run(names), 0);
  // The map holds the name as a C string literal, so its one backslash is written twice there; the
  // comment line is not a literal and shows it once.
  EXPECT_EQ(r.output(), expected_file("talk\\b.raw", "talk_b_raw", "\x09") +
                            expected_map("KVR_MEMFILE_MAP", {{1, "talk\\\\b.raw", "talk_b_raw"}}));
  EXPECT_EQ(names.now(0), "talk_b_raw");
}

struct JoinCase {
  const char* name;
  const char* directory;  // null: no directory for the file
  const char* path;
};
void PrintTo(const JoinCase& c, std::ostream* os) {
  *os << c.name;
}

class GeneratorJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(GeneratorJoin, ReadsTheJoinedPath) {
  Registered r;
  r.add(GetParam().path, "z");
  r.install();
  Names names({"n.x"});
  std::string dir = GetParam().directory != nullptr ? GetParam().directory : "";
  char* dirs[] = {GetParam().directory != nullptr ? dir.data() : nullptr};
  ASSERT_EQ(run(names, dirs), 0);
  // rfind from position 0 matches at the start or not at all. Just the joined path is registered
  // as an input, so a wrong join would already have failed the run.
  EXPECT_EQ(r.output().rfind(std::string("\n// ") + GetParam().path + "\n\n", 0), 0u) << r.output();
}

// A slash is added unless the directory already ends in a slash or a backslash; a null or empty
// directory gives the name alone, with no leading slash.
constexpr JoinCase kJoinCases[] = {
    {"slash_added", "data", "data/n.x"},
    {"ends_in_slash", "data/", "data/n.x"},
    {"ends_in_backslash", "data\\", "data\\n.x"},
    {"empty_directory", "", "n.x"},
    {"null_element", nullptr, "n.x"},
};
INSTANTIATE_TEST_SUITE_P(Paths, GeneratorJoin, ::testing::ValuesIn(kJoinCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GeneratorText, NullDirectoryArrayReadsTheNamesAlone) {
  Registered r;
  r.add("n.x", "z");
  r.install();
  Names names({"n.x"});
  ASSERT_EQ(run(names, nullptr), 0);
  EXPECT_EQ(r.output().rfind("\n// n.x\n\n", 0), 0u);
}

TEST(GeneratorText, CountZeroWritesOnlyTheTerminator) {
  Registered r;
  r.install();
  // With a count of 0 no names array is needed, so null is accepted here; with a count of 1 it is
  // refused.
  ASSERT_EQ(WriteArbitraryMemFileEx(Registered::kOutput, 0, nullptr, nullptr, nullptr, 0, "M"), 0);
  EXPECT_EQ(r.output(),
            "\nKvrMemFileMapping M[ KVR_MF_MAXFILES ] =\n{\n  \t{0, 0, NULL, NULL}\n};\n  ");
}

struct CommentCase {
  const char* name;
  const char* directory;
  const char* file;
  const char* line;  // the comment line written
};

void PrintTo(const CommentCase& c, std::ostream* os) {
  *os << c.name;
}

class GeneratorComment : public ::testing::TestWithParam<CommentCase> {};

// The path can neither end the comment (a control character) nor continue it onto the next line
// (a backslash, or the trigraph of one, with nothing but spaces after it: -Wcomment, and the next
// line joins the comment).
TEST_P(GeneratorComment, KeepsThePathOnItsOwnLine) {
  const CommentCase& c = GetParam();
  Registered r;
  std::string dir = c.directory;
  char* dirs[] = {dir.data()};
  char path[memfile::kGenTextLimit];
  // Joined with the generator's own function, so the registered path is the very one the run will
  // look up, control characters included.
  ASSERT_TRUE(memfile::gen_join_path(dir.c_str(), c.file, path));
  r.add(path, "z");
  r.install();
  Names names({c.file});
  ASSERT_EQ(run(names, dirs), 0);
  EXPECT_EQ(r.output().rfind(std::string("\n// ") + c.line + "\n\n", 0), 0u) << r.output();
}

constexpr CommentCase kCommentCases[] = {
    {"line_feed_in_directory", "x\ny", "n.x", "x\\012y/n.x"},
    {"backslash_at_the_end", "d", "a\\", "d/a\\134"},
    {"backslash_then_spaces", "d", "a\\  ", "d/a\\134  "},
    {"backslash_inside_kept", "d", "talk\\b.raw", "d/talk\\b.raw"},
    {"trigraph_at_the_end", "d??", " ", "d\\077?/ "},
};
INSTANTIATE_TEST_SUITE_P(Paths, GeneratorComment, ::testing::ValuesIn(kCommentCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct QuoteCase {
  const char* name;
  const char* in;
  const char* out;
};
void PrintTo(const QuoteCase& c, std::ostream* os) {
  *os << c.name;
}

class GeneratorQuote : public ::testing::TestWithParam<QuoteCase> {};

// The literal must always denote the name itself, whatever the name holds.
TEST_P(GeneratorQuote, EscapesWhatWouldEndOrChangeTheLiteral) {
  char out[memfile::kGenTextLimit];
  ASSERT_TRUE(memfile::gen_quote_name(GetParam().in, out));
  EXPECT_STREQ(out, GetParam().out);
}

// An octal escape ends after three digits, so \015 followed by the character 1 still means two
// characters. Line feed has its short form \n, while carriage return and delete (127, octal 177)
// go out in octal. The two UTF-8 bytes above 127 stay as they are.
constexpr QuoteCase kQuoteCases[] = {
    {"plain", "a.wav", "a.wav"},
    {"backslash", "a\\b", "a\\\\b"},
    {"double_quote", "a\"b", "a\\\"b"},
    {"line_feed", "a\nb", "a\\nb"},
    {"carriage_return_before_digit", "\r1", "\\0151"},
    {"delete", "\x7f", "\\177"},
    {"trigraph", "a?\?/", "a\\?\\?/"},
    {"utf8_kept", "\xc3\xa9", "\xc3\xa9"},
};
INSTANTIATE_TEST_SUITE_P(Names, GeneratorQuote, ::testing::ValuesIn(kQuoteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GeneratorName, ConvertNameReplacesTheFiveCharactersOnly) {
  // Dot, colon, caret, space and backslash turn into underscores. The dash and the slash stay, so
  // a name that holds one still fails as an identifier.
  char text[] = "a.b:c^d e\\f-g/h";
  ConvertName(text);
  EXPECT_STREQ(text, "a_b_c_d_e_f-g/h");
  ConvertName(nullptr);
}

// ---- refusals: nothing is written, not even an empty output file

struct RefusalCase {
  const char* name;
  std::vector<std::string> files;
  std::string directory;
  const char* map;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class GeneratorRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The output is not even created: a refused run cannot have been refused by a missing input.
TEST_P(GeneratorRefusal, ReturnsMinusOneBeforeWritingAnything) {
  TempDir tmp;
  const RefusalCase& c = GetParam();
  Names names(c.files);
  std::string dir = c.directory;
  std::vector<char*> dirs(c.files.size(), dir.empty() ? nullptr : dir.data());
  std::string out = tmp.file("out.c");
  EXPECT_EQ(WriteArbitraryMemFileEx(out.c_str(), names.count(), names.data(), dirs.data(), nullptr,
                                    0, c.map),
            -1);
  EXPECT_FALSE(std::filesystem::exists(out));
  // A refused run must also leave the caller's names unconverted: in the same_identifier case
  // "a.b" is still "a.b", so the names have to be checked before the first one is changed.
  for (std::size_t i = 0; i < c.files.size(); ++i) EXPECT_EQ(names.now(i), names[i]);
}

// Two cases sit one past the limit of 255: 254 letters, a slash and "n" make a path of 256, and
// 128 backslashes double to 256 when quoted. "m.x" becomes m_x and meets the map's own name. "ab"
// and "AB" are different C identifiers, so that pair fails on the file name rule alone.
const RefusalCase kRefusalCases[] = {
    {"dash", {"a-b.wav"}, "", nullptr},
    {"slash", {"sub/a.wav"}, "", nullptr},
    {"leading_digit", {"1a.wav"}, "", nullptr},
    {"double_quote", {"a\"b.wav"}, "", nullptr},
    {"line_feed", {"a\nb.wav"}, "", nullptr},
    {"keyword", {"int"}, "", nullptr},
    {"empty_name", {""}, "", nullptr},
    {"same_identifier", {"a.b", "a_b"}, "", nullptr},
    {"path_of_256", {"n"}, std::string(254, 'd'), nullptr},
    {"quoted_name_of_256", {std::string(128, '\\')}, "", nullptr},
    {"map_keyword", {"a"}, "", "static"},
    {"map_not_identifier", {"a"}, "", "my-map"},
    {"map_equals_an_array", {"m.x"}, "", "m_x"},
    // Only the first of two names equal but for letter case could ever be opened.
    {"same_name_but_for_case", {"ab", "AB"}, "", nullptr},
    {"same_name_but_for_case_high_letters", {"x.wav", "X.WAV"}, "", nullptr},
    // Spellings reserved to the compiler, and names the included headers declare.
    {"reserved_line_macro", {"__LINE__"}, "", nullptr},
    {"reserved_pragma", {"_Pragma"}, "", nullptr},
    {"reserved_attribute", {"__attribute__"}, "", nullptr},
    {"reserved_leading_underscore_capital", {"_Sound.wav"}, "", nullptr},
    {"header_prefix_kvr_macro", {"KVR_x"}, "", nullptr},
    {"header_prefix_mf", {"MF_sound"}, "", nullptr},
    {"header_prefix_kvr", {"Kvrsound.wav"}, "", nullptr},
    {"header_function", {"Allocate"}, "", nullptr},
    {"header_type", {"MemFile"}, "", nullptr},
    {"stdio_macro", {"EOF"}, "", nullptr},
    {"stdio_type", {"FILE"}, "", nullptr},
    {"stdio_function_posix", {"getline"}, "", nullptr},
    {"stddef_type", {"size_t"}, "", nullptr},
    {"stdint_type", {"int32_t"}, "", nullptr},
    {"stdint_macro", {"INT32_MAX"}, "", nullptr},
    {"main", {"main"}, "", nullptr},
    {"predefined_linux", {"linux"}, "", nullptr},
    {"map_reserved", {"a"}, "", "FILE"},
    {"map_header_prefix", {"a"}, "", "KVR_SOUNDS"},
};
INSTANTIATE_TEST_SUITE_P(Inputs, GeneratorRefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GeneratorName, NamesBesideTheReservedOnesAreAccepted) {
  // These sit just beside refused names: KVRx lacks the underscore of KVR_, Kv is short of Kvr,
  // eof and Linux differ from EOF and linux in case, and mainly merely begins with main. class and
  // new pass because the default language is C.
  for (const char* ok : {"_sound", "a__b", "Kv", "KVRx", "MFx", "eof", "File", "sizes", "mainly",
                         "class", "new", "Linux"}) {
    EXPECT_TRUE(memfile::gen_is_identifier(ok)) << ok;
  }
  // The C++ path refuses its keywords too (a name is code there), and only there.
  for (const char* cxx : {"class", "new", "this", "template", "char8_t", "xor"}) {
    EXPECT_FALSE(memfile::gen_is_identifier(cxx, memfile::GenLanguage::kCxx)) << cxx;
  }
  EXPECT_TRUE(memfile::gen_is_identifier("Class", memfile::GenLanguage::kCxx));
}

TEST(GeneratorRefusal, LongestAcceptedPathAndQuotedNameAre255) {
  Registered r;
  // With no directory the path equals the name, and letters need no escape, so these 255
  // characters reach the path limit and the quoted limit at once.
  std::string name(255, 'a');
  std::string backslashes = "ab" + std::string(126, '\\');  // quoted: 254 characters
  r.add(name, "1");
  r.add(backslashes, "2");
  r.install();
  Names names({name, backslashes});
  EXPECT_EQ(run(names), 0);
}

TEST(GeneratorRefusal, MoreThan256FilesAreRefused) {
  TempDir tmp;
  std::vector<std::string> files;
  for (int i = 0; i < 257; ++i) files.push_back("f" + std::to_string(i));
  Names names(files);
  std::string out = tmp.file("out.c");
  EXPECT_EQ(WriteArbitraryMemFile(out.c_str(), 257, names.data(), nullptr, nullptr, 0), -1);
  EXPECT_FALSE(std::filesystem::exists(out));
  Names null_name({"a"});
  // The remaining calls have one bad pointer apiece: a null name, then a null array with a count
  // of 1, then a null output path.
  null_name.data()[0] = nullptr;
  EXPECT_EQ(WriteArbitraryMemFile(out.c_str(), 1, null_name.data(), nullptr, nullptr, 0), -1);
  EXPECT_EQ(WriteArbitraryMemFile(out.c_str(), 1, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(WriteArbitraryMemFile(nullptr, 0, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(GeneratorRefusal, ExactlyTwoHundredFiftySixFilesAreWritten) {
  Registered r;
  std::vector<std::string> files;
  for (int i = 0; i < 256; ++i) files.push_back("f" + std::to_string(i));
  for (const auto& f : files) r.add(f, "q");
  r.install();
  Names names(files);
  ASSERT_EQ(run(names), 0);
  EXPECT_NE(r.output().find("(char *)f255},\n\t{0, 0, NULL, NULL}"), std::string::npos);
}

// ---- the progress callback

struct Calls {
  int count = 0;
  intptr_t value = 0;
  std::string identifier;
  int cancel_at = -1;  // the call that answers nonzero
};

int32_t count_calls(intptr_t value, const char* identifier) {
  auto* calls = reinterpret_cast<Calls*>(value);
  calls->value = value;
  calls->identifier = identifier;
  // Compares the number of calls before this one, counted from 0, so cancel_at 2 stops at the
  // third call and -1 matches none.
  return calls->count++ == calls->cancel_at ? 1 : 0;
}

struct CallCase {
  const char* name;
  std::size_t size;
  int calls;
};
void PrintTo(const CallCase& c, std::ostream* os) {
  *os << c.name;
}

class GeneratorCallback : public ::testing::TestWithParam<CallCase> {};

// One call before each block read, also the read that only finds the end.
TEST_P(GeneratorCallback, IsCalledBeforeEveryBlockRead) {
  Registered r;
  r.add("c.bin", pattern_bytes(GetParam().size));
  r.install();
  Names names({"c.bin"});
  Calls calls;
  ASSERT_EQ(run(names, nullptr, nullptr, count_calls, reinterpret_cast<intptr_t>(&calls)), 0);
  EXPECT_EQ(calls.count, GetParam().calls);
  if (calls.count > 0) {
    EXPECT_EQ(calls.value, reinterpret_cast<intptr_t>(&calls));
    EXPECT_EQ(calls.identifier, "c_bin");
  }
}

// A read shorter than 8192 bytes ends the file: 8193 bytes take a full block and a read of 1,
// which makes two calls. 8192 bytes also take two, since a full block does not show that the file
// is over. An empty file is not read at all.
constexpr CallCase kCallCases[] = {
    {"empty", 0, 0},          {"small", 100, 1}, {"one_block", 8192, 2}, {"block_and_one", 8193, 2},
    {"two_blocks", 16384, 3},
};
INSTANTIATE_TEST_SUITE_P(Sizes, GeneratorCallback, ::testing::ValuesIn(kCallCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GeneratorCallbackCancel, FirstCallStopsBeforeAnyValue) {
  Registered r;
  r.add("a.wav", std::string("\x01\x02\x03", 3));
  r.install();
  Names names({"a.wav"});
  Calls calls;
  calls.cancel_at = 0;
  EXPECT_EQ(run(names, nullptr, nullptr, count_calls, reinterpret_cast<intptr_t>(&calls)), -1);
  // The text up to the opening brace was written before the callback ran, and a cancelled run
  // leaves it there, with no values and no closing brace.
  EXPECT_EQ(r.output(), "\n// a.wav\n\nstatic const unsigned char a_wav[3] =\n{\n  ");
}

TEST(GeneratorCallbackCancel, LaterFileKeepsTheEarlierTextAndWritesNoMap) {
  Registered r;
  r.add("one", "1");
  r.add("two", pattern_bytes(9000));
  r.install();
  Names names({"one", "two"});
  Calls calls;
  // Calls are counted through the whole run: call 0 belongs to "one", calls 1 and 2 come before
  // the two blocks of the 9000 bytes.
  calls.cancel_at = 2;  // the second block of "two"
  EXPECT_EQ(run(names, nullptr, nullptr, count_calls, reinterpret_cast<intptr_t>(&calls)), -1);
  std::string text = r.output();
  EXPECT_EQ(text.rfind(expected_file("one", "one", "1"), 0), 0u);
  EXPECT_EQ(text.find("KvrMemFileMapping"), std::string::npos);
  // The first block of "two" was written: 8192 values (256 full lines), then nothing more.
  std::string two = expected_file("two", "two", pattern_bytes(9000));
  std::size_t cut = two.find("{\n  ") + 4;
  // Walks from the first value until 8192 commas have passed, one for each value of the first
  // block, and leaves cut just after the last of them.
  for (int commas = 0; commas < 8192; ++cut) commas += two[cut] == ',' ? 1 : 0;
  cut += 3;  // the line break after the 256th line
  EXPECT_EQ(text, expected_file("one", "one", "1") + two.substr(0, cut));
}

// ---- failures on the disk

TEST(GeneratorDisk, RoundTripOfDiskInputToDiskOutput) {
  TempDir tmp;
  std::string bytes = pattern_bytes(1000);
  tmp.write("d.bin", bytes);
  Names names({"d.bin"});
  std::string dir = tmp.path().string();
  char* dirs[] = {dir.data()};
  std::string out = tmp.file("out.c");
  ASSERT_EQ(WriteArbitraryMemFile(out.c_str(), 1, names.data(), dirs, nullptr, 0), 0);
  EXPECT_EQ(read_file(out), expected_file(dir + "/d.bin", "d_bin", bytes) +
                                expected_map("KVR_MEMFILE_MAP", {{1000, "d.bin", "d_bin"}}));
}

TEST(GeneratorDisk, OutputThatCannotBeOpenedGivesMinusOne) {
  TempDir tmp;
  Names names({"a"});
  std::string out = tmp.file("no/such/folder/out.c");
  EXPECT_EQ(WriteArbitraryMemFile(out.c_str(), 0, names.data(), nullptr, nullptr, 0), -1);
}

TEST(GeneratorDisk, MissingInputEndsTheRunAfterTheEarlierFiles) {
  TempDir tmp;
  tmp.write("a", "x");
  Names names({"a", "missing", "a2"});
  std::string dir = tmp.path().string();
  std::vector<char*> dirs(3, dir.data());
  std::string out = tmp.file("out.c");
  EXPECT_EQ(WriteArbitraryMemFile(out.c_str(), 3, names.data(), dirs.data(), nullptr, 0), -1);
  // An input is opened before its block is begun: nothing of "missing" is in the output, not even
  // its comment line, and "a2" is not reached.
  EXPECT_EQ(read_file(out), expected_file(dir + "/a", "a", "x"));
}

TEST(GeneratorDisk, InputThatCannotBeReadEndsWithMinusOne) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.file("folder"));  // opens, but every read fails
  Names names({"folder"});
  std::string dir = tmp.path().string();
  char* dirs[] = {dir.data()};
  std::string out = tmp.file("out.c");
  EXPECT_EQ(WriteArbitraryMemFile(out.c_str(), 1, names.data(), dirs, nullptr, 0), -1);
  EXPECT_EQ(read_file(out).find("KvrMemFileMapping"), std::string::npos);
}

// The callback runs between the measuring pass and the first block of the writing pass, so it
// can change the file the generator has just measured.
int32_t resize_input(intptr_t value, const char* /*identifier*/) {
  // The value carries the address of a pair: the path of the file and its new size in bytes. An
  // empty path marks the change as done, so later calls leave the file alone.
  auto* change = reinterpret_cast<std::pair<std::string, std::uintmax_t>*>(value);
  if (!change->first.empty()) std::filesystem::resize_file(change->first, change->second);
  change->first.clear();  // once
  return 0;
}

TEST(GeneratorDisk, InputThatShrinksWhileReadEndsWithMinusOne) {
  TempDir tmp;
  tmp.write("s.bin", pattern_bytes(5000));
  Names names({"s.bin"});
  std::string dir = tmp.path().string();
  char* dirs[] = {dir.data()};
  std::pair<std::string, std::uintmax_t> change{tmp.file("s.bin"), 100};
  std::string out = tmp.file("out.c");
  // The array length 5000 is already in the output when the file drops to 100 bytes, so the array
  // cannot be completed and the run has to fail.
  EXPECT_EQ(WriteArbitraryMemFile(out.c_str(), 1, names.data(), dirs, resize_input,
                                  reinterpret_cast<intptr_t>(&change)),
            -1);
  EXPECT_EQ(read_file(out).find("KvrMemFileMapping"), std::string::npos);
}

TEST(GeneratorDisk, InputThatGrowsWhileReadKeepsTheMeasuredSize) {
  TempDir tmp;
  std::string bytes = pattern_bytes(5000);
  tmp.write("g.bin", bytes);
  Names names({"g.bin"});
  std::string dir = tmp.path().string();
  char* dirs[] = {dir.data()};
  std::pair<std::string, std::uintmax_t> change{tmp.file("g.bin"), 20000};
  std::string out = tmp.file("out.c");
  ASSERT_EQ(WriteArbitraryMemFile(out.c_str(), 1, names.data(), dirs, resize_input,
                                  reinterpret_cast<intptr_t>(&change)),
            0);
  // The file grows with zero bytes to 20000, so a read of a whole block brings more than was
  // measured. Values past 5000 must be dropped, as the array length is already written.
  EXPECT_EQ(read_file(out), expected_file(dir + "/g.bin", "g_bin", bytes) +
                                expected_map("KVR_MEMFILE_MAP", {{5000, "g.bin", "g_bin"}}));
}

TEST(GeneratorDisk, FullDiskIsAFailureNotASuccess) {
  // On Linux /dev/full opens normally and fails writes as a full disk would; elsewhere it may be
  // absent.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Registered r;
  r.add("big", pattern_bytes(100000));
  r.install();
  Names names({"big"});
  EXPECT_EQ(WriteArbitraryMemFile("/dev/full", 1, names.data(), nullptr, nullptr, 0), -1);
  Names none({});
  // With no files the text is short and may sit in a buffer until the close, so the error may show
  // up no earlier than there.
  EXPECT_EQ(WriteArbitraryMemFile("/dev/full", 0, none.data(), nullptr, nullptr, 0), -1);
}

// ---- OutputFile alone

TEST(GeneratorOutputFile, EmitZeroOnlyMeasures) {
  Registered r;
  r.add("m.bin", pattern_bytes(12345));
  r.install();
  int32_t size = -5;
  // With emit 0 nothing is written, so the output may be null. The starting value of -5 shows that
  // the size was really set.
  EXPECT_EQ(OutputFile(nullptr, nullptr, "m.bin", &size, "rb", 0, nullptr, 0), 0);
  EXPECT_EQ(size, 12345);
  size = 77;
  EXPECT_EQ(OutputFile(nullptr, nullptr, "absent.bin", &size, "rb", 0, nullptr, 0), -1);
  EXPECT_EQ(size, 77);  // untouched when the input does not open
}

TEST(GeneratorOutputFile, RefusesAnIdentifierItWouldWriteAndKeepsTheName) {
  Registered r;
  r.add("a-b", "1");
  r.add("ok.x", "12");
  r.install();
  MemFile* out = MemFileOpen(Registered::kOutput, "wb");
  ASSERT_NE(out, nullptr);
  int32_t size = 0;
  EXPECT_EQ(OutputFile(out, nullptr, "a-b", &size, "rb", 1, nullptr, 0), -1);
  // The same output is used again after the refusal, and the final text holds just this block, so
  // the refused call wrote nothing. The names are string literals, so the identifier has to be
  // made in a copy.
  EXPECT_EQ(OutputFile(out, nullptr, "ok.x", &size, "rb", 1, nullptr, 0), 0);
  MemFileClose(out);
  EXPECT_EQ(r.output(), expected_file("ok.x", "ok_x", "12"));
}

}  // namespace
}  // namespace kvr::generator_test
