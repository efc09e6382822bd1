// tests/generator/tool_test.cpp: the kvr embed command: its output, messages and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/generator/generator_fixtures.h"

namespace kvr::generator_test {
namespace {

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Result {
  int exit_code;
  std::string out;
  std::string err;
};

Result kvr(const TempDir& tmp, const std::vector<std::string>& args) {
  std::string command = shell_quote(KVR_TOOL_PATH);
  for (const auto& a : args) command += " " + shell_quote(a);
  std::string out = tmp.file("stdout.txt"), err = tmp.file("stderr.txt");
  command += " >" + shell_quote(out) + " 2>" + shell_quote(err) + " </dev/null";
  int status = std::system(command.c_str());
  return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

TEST(KvrEmbed, WritesTheGeneratorsTextSilentlyOffATerminal) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.file("in"));
  std::filesystem::create_directory(tmp.file("more"));
  tmp.write("in/a.wav", std::string("\x01\x02\x03", 3));
  tmp.write("in/e", "");
  tmp.write("more/b.bin", pattern_bytes(40));
  std::string out = tmp.file("out.c");
  Result r = kvr(tmp, {"embed", "-o", out, "--map", "sounds", "-C", tmp.file("in"), "a.wav", "e",
                       "-C", tmp.file("more"), "b.bin"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      read_file(out),
      expected_file(tmp.file("in") + "/a.wav", "a_wav", std::string("\x01\x02\x03", 3)) +
          expected_file(tmp.file("in") + "/e", "e", "") +
          expected_file(tmp.file("more") + "/b.bin", "b_bin", pattern_bytes(40)) +
          expected_map("sounds", {{3, "a.wav", "a_wav"}, {0, "e", "e"}, {40, "b.bin", "b_bin"}}));
  EXPECT_FALSE(std::filesystem::exists(out + ".partial"));
}

TEST(KvrEmbed, HelpGoesToStandardOutput) {
  TempDir tmp;
  Result r = kvr(tmp, {"embed", "--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("usage: kvr embed -o OUT.c"), std::string::npos);
  Result listed = kvr(tmp, {"--help"});
  EXPECT_NE(listed.out.find("embed"), std::string::npos);
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;  // after "embed -o OUT -C IN"; "a" exists in IN
  int exit_code;
  const char* message;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class KvrEmbedFailure : public ::testing::TestWithParam<FailureCase> {};

// Every failure names its cause, exits non-zero and leaves no output behind.
TEST_P(KvrEmbedFailure, ExplainsAndWritesNothing) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.file("in"));
  tmp.write("in/a", "x");
  std::filesystem::create_directory(tmp.file("in/folder"));
  std::string out = tmp.file("out.c");
  std::vector<std::string> args = {"embed", "-o", out, "-C", tmp.file("in")};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  Result r = kvr(tmp, args);
  EXPECT_EQ(r.exit_code, GetParam().exit_code);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(out + ".partial"));
}

std::vector<std::string> many_files() {
  std::vector<std::string> files;
  for (int i = 0; i < 257; ++i) files.push_back("a");
  return files;
}

const FailureCase kFailureCases[] = {
    {"no_files", {}, 2, "no input files"},
    {"unknown_option", {"--frobnicate", "a"}, 2, "unknown option --frobnicate"},
    {"map_without_name", {"a", "--map"}, 2, "--map needs a name"},
    {"missing_input", {"a", "absent.wav"}, 1, "cannot read"},
    {"unreadable_input", {"folder"}, 1, "cannot read"},
    {"dash_in_name", {"a-b.wav"}, 1, "is not a C identifier"},
    {"slash_in_name", {"sub/a.wav"}, 1, "-C"},
    {"quote_in_name", {"a\"b"}, 1, "is not a C identifier"},
    {"same_identifier", {"a", "a"}, 1, "both give the array name"},
    {"bad_map_name", {"--map", "2maps", "a"}, 1, "is not a C identifier"},
    {"too_many_files", many_files(), 1, "too many files"},
    {"name_too_long", {std::string(300, 'n')}, 1, "too long"},
};
INSTANTIATE_TEST_SUITE_P(Cases, KvrEmbedFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KvrEmbed, OutputThatCannotBeWrittenIsReported) {
  TempDir tmp;
  tmp.write("a", "x");
  Result r = kvr(tmp, {"embed", "-o", tmp.file("none/out.c"), "-C", tmp.path(), "a"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

TEST(KvrEmbed, OutputThroughALinkIsWrittenInPlace) {
  TempDir tmp;
  tmp.write("a", "x");
  tmp.write("real.c", "old");
  std::filesystem::create_symlink(tmp.file("real.c"), tmp.file("link.c"));
  Result r = kvr(tmp, {"embed", "-o", tmp.file("link.c"), "-C", tmp.path(), "a"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(tmp.file("link.c")));
  EXPECT_EQ(read_file(tmp.file("real.c")), expected_file(tmp.file("a"), "a", "x") +
                                               expected_map("KVR_MEMFILE_MAP", {{1, "a", "a"}}));
}

TEST(KvrEmbed, MissingOutputIsAUsageError) {
  TempDir tmp;
  Result r = kvr(tmp, {"embed", "a"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("no output"), std::string::npos);
}

}  // namespace
}  // namespace kvr::generator_test
