// tests/generator/tool_test.cpp: the kvr embed command: its output, messages and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tool/tool.h"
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
  // A tool that blocks (on a FIFO, say) is killed and fails the case instead of the whole run.
  std::string command = "timeout 60 " KVR_TOOL_EMULATOR + shell_quote(KVR_TOOL_PATH);
  for (const auto& a : args) command += " " + shell_quote(a);
  std::string out = tmp.file("stdout.txt"), err = tmp.file("stderr.txt");
  command += " >" + shell_quote(out) + " 2>" + shell_quote(err) + " </dev/null";
  int status = std::system(command.c_str());
  return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out), read_file(err)};
}

// What kvr embed writes before the generator's text, unless --no-includes.
const std::string kIncludes = "#include <stddef.h>\n#include \"KavroCommon.h\"\n\n";

TEST(KvrEmbed, WritesTheGeneratorsTextSilentlyOffATerminal) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.file("in"));
  std::filesystem::create_directory(tmp.file("more"));
  tmp.write("in/a.wav", std::string("\x01\x02\x03", 3));
  tmp.write("in/e", "");
  tmp.write("more/b.bin", pattern_bytes(40));
  std::string out = tmp.file("out.c");
  Result r = kvr(tmp, {"embed", "-o", out, "--no-includes", "--map", "sounds", "-C", tmp.file("in"),
                       "a.wav", "e", "-C", tmp.file("more"), "b.bin"});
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

// Every failure names its cause, exits non-zero and leaves no output behind, nor anything else
// beside it.
TEST_P(KvrEmbedFailure, ExplainsAndWritesNothing) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.file("in"));
  tmp.write("in/a", "x");
  tmp.write("in/ab", "y");
  tmp.write("in/my-voice.wav", "v");
  std::filesystem::create_directory(tmp.file("in/folder"));
  ASSERT_EQ(mkfifo(tmp.file("in/fifo").c_str(), 0600), 0);  // no writer ever opens it
  std::string out = tmp.file("out.c");
  std::vector<std::string> args = {"embed", "-o", out, "-C", tmp.file("in")};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  Result r = kvr(tmp, args);
  EXPECT_EQ(r.exit_code, GetParam().exit_code);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(out));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"in", "stderr.txt", "stdout.txt"}));
}

std::vector<std::string> many_files() {
  std::vector<std::string> files;
  for (int i = 0; i < 257; ++i) files.push_back("a");
  return files;
}

const FailureCase kFailureCases[] = {
    {"no_files", {}, 2, "no input files"},
    {"unknown_option", {"--frobnicate", "a"}, 2, "unknown option '--frobnicate'"},
    {"map_without_name", {"a", "--map"}, 2, "option '--map' needs a value"},
    {"missing_input", {"a", "absent.wav"}, 1, "cannot read"},
    {"unreadable_input", {"folder"}, 1, "cannot read"},
    {"dash_in_name", {"a-b.wav"}, 1, "is not a C identifier"},
    {"slash_in_name", {"sub/a.wav"}, 1, "-C"},
    {"quote_in_name", {"a\"b"}, 1, "is not a C identifier"},
    {"same_identifier", {"a", "a"}, 1, "both give the array name"},
    {"bad_map_name", {"--map", "2maps", "a"}, 1, "is not a C identifier"},
    {"too_many_files", many_files(), 1, "too many files"},
    {"name_too_long", {std::string(300, 'n')}, 1, "too long"},
    // A name that is no identifier gets the option that would embed the file all the same.
    {"hint_names_the_option", {"my-voice.wav"}, 1, "--name my_voice.wav=my-voice.wav"},
    {"hint_for_a_reserved_name", {"FILE"}, 1, "is reserved"},
    {"hint_for_a_digit", {"1st.wav"}, 1, "--name file_1st.wav=1st.wav"},
    {"name_option_without_file", {"--name", "x.wav"}, 2, "NAME=FILE"},
    {"name_option_bad_name", {"--name", "my-x=a"}, 1, "is not a C identifier"},
    // Two names the library compares equal: only the first could be opened.
    {"same_name_but_for_case", {"ab", "AB"}, 1, "letter case is ignored"},
    {"reserved_line_macro", {"__LINE__"}, 1, "is reserved"},
    {"header_name", {"Allocate"}, 1, "is reserved"},
    {"stdio_name", {"EOF"}, 1, "is reserved"},
    {"cxx_keyword_on_the_cxx_path", {"--lang", "c++", "class"}, 1, "is reserved"},
    {"cxx_main", {"--lang=c++", "main"}, 1, "is reserved"},
    {"bad_language", {"--lang", "pascal", "a"}, 2, "--lang takes c or c++"},
    // Inputs that are not ordinary files are refused before anything is opened: a FIFO without
    // a writer would block the run for ever.
    {"fifo_input", {"a", "fifo"}, 1, "not an ordinary file"},
    {"device_input", {"-C", "/dev", "null"}, 1, "not an ordinary file"},
};
INSTANTIATE_TEST_SUITE_P(Cases, KvrEmbedFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SameFileCase {
  const char* name;
  const char* output;  // in the scratch folder; in/a is the input
  const char* link;    // made before the run: a symbolic link (or "hard:" a hard link) to in/a
};

void PrintTo(const SameFileCase& c, std::ostream* os) {
  *os << c.name;
}

class KvrEmbedOutputIsAnInput : public ::testing::TestWithParam<SameFileCase> {};

// Writing the output would truncate the input before it is read (and replace it with source that
// holds an empty array): refused before anything is written, however the output reaches it.
TEST_P(KvrEmbedOutputIsAnInput, IsRefusedAndTheInputKept) {
  const SameFileCase& c = GetParam();
  TempDir tmp;
  std::filesystem::create_directory(tmp.file("in"));
  tmp.write("in/a", "precious");
  const std::string link = c.link != nullptr ? c.link : "";
  if (link.rfind("hard:", 0) == 0) {
    std::filesystem::create_hard_link(tmp.file("in/a"), tmp.file(link.substr(5)));
  } else if (!link.empty()) {
    std::filesystem::create_symlink(tmp.file("in/a"), tmp.file(link));
  }
  Result r = kvr(tmp, {"embed", "-o", tmp.file(c.output), "-C", tmp.file("in"), "a"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("is the input"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(tmp.file("in/a")), "precious");
}

constexpr SameFileCase kSameFileCases[] = {
    {"directly", "in/a", nullptr},
    {"through_a_symbolic_link", "link.c", "link.c"},
    {"through_a_hard_link", "hard.c", "hard:hard.c"},
    {"through_a_dotted_path", "in/../in/a", nullptr},
};
INSTANTIATE_TEST_SUITE_P(Cases, KvrEmbedOutputIsAnInput, ::testing::ValuesIn(kSameFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The output is written to a new file of a short name beside it (never one that a link planted
// there names) and renamed over it: an output name of the longest length a folder allows works,
// and nothing but the output is left behind.
TEST(KvrEmbed, LongestOutputNameIsWrittenAndNothingElseLeft) {
  TempDir tmp;
  tmp.write("a", "x");
  const std::string name = std::string(245, 'o') + ".c";  // 247 bytes
  Result r = kvr(tmp, {"embed", "-o", tmp.file(name), "-C", tmp.path().string(), "a"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(tmp.file(name)), kIncludes + expected_file(tmp.file("a"), "a", "x") +
                                           expected_map("KVR_MEMFILE_MAP", {{1, "a", "a"}}));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a", name, "stderr.txt", "stdout.txt"}));
}

TEST(PlatformFile, NewFileIsNeverOneThatExistsOrALink) {
  TempDir tmp;
  tmp.write("victim", "keep");
  std::filesystem::create_symlink(tmp.file("victim"), tmp.file("planted"));
  std::filesystem::create_symlink(tmp.file("nowhere"), tmp.file("dangling"));
  for (const char* taken : {"victim", "planted", "dangling"}) {
    errno = 0;
    EXPECT_EQ(kvr::platform::create_new_file(tmp.file(taken).c_str()), nullptr) << taken;
    EXPECT_EQ(errno, EEXIST) << taken;
  }
  EXPECT_EQ(read_file(tmp.file("victim")), "keep");
  EXPECT_FALSE(std::filesystem::exists(tmp.file("nowhere")));
  std::FILE* f = kvr::platform::create_new_file(tmp.file("new").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_GE(std::fputs("fresh", f), 0);
  EXPECT_EQ(std::fclose(f), 0);
  EXPECT_EQ(read_file(tmp.file("new")), "fresh");
}

struct FormCase {
  const char* name;
  std::vector<std::string> args;  // OUT stands for the output path
};

void PrintTo(const FormCase& c, std::ostream* os) {
  *os << c.name;
}

class KvrEmbedOptionForms : public ::testing::TestWithParam<FormCase> {};

// Long options with "=" or a separate value, short ones joined or apart: one result.
TEST_P(KvrEmbedOptionForms, AllGiveTheSameText) {
  TempDir tmp;
  tmp.write("a.wav", "\x01\x02");
  std::vector<std::string> args = {"embed"};
  for (const std::string& a : GetParam().args) {
    std::string arg = a;
    const std::size_t at = arg.find("OUT");
    if (at != std::string::npos) arg.replace(at, 3, tmp.file("out.c"));
    const std::size_t dir = arg.find("DIR");
    if (dir != std::string::npos) arg.replace(dir, 3, tmp.path().string());
    args.push_back(arg);
  }
  Result r = kvr(tmp, args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(tmp.file("out.c")),
            kIncludes + expected_file(tmp.file("a.wav"), "a_wav", "\x01\x02") +
                expected_map("sounds", {{2, "a.wav", "a_wav"}}));
}

const FormCase kFormCases[] = {
    {"long_with_equals", {"--output=OUT", "--map=sounds", "--directory=DIR", "a.wav"}},
    {"long_apart", {"--output", "OUT", "--map", "sounds", "--directory", "DIR", "a.wav"}},
    {"short_apart", {"-o", "OUT", "-m", "sounds", "-C", "DIR", "a.wav"}},
    {"short_joined", {"-oOUT", "-msounds", "-CDIR", "a.wav"}},
    {"options_after_the_file", {"-C", "DIR", "a.wav", "--map", "sounds", "-o", "OUT"}},
    {"file_after_double_dash", {"-o", "OUT", "-m", "sounds", "-C", "DIR", "--", "a.wav"}},
};
INSTANTIATE_TEST_SUITE_P(Cases, KvrEmbedOptionForms, ::testing::ValuesIn(kFormCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KvrEmbed, NameOptionEmbedsAFileUnderAnotherName) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.file("in"));
  tmp.write("in/my-voice.wav", "\x07");
  tmp.write("in/b", "\x08");
  Result r = kvr(tmp, {"embed", "-o", tmp.file("out.c"), "-C", tmp.file("in"), "--name",
                       "my_voice.wav=my-voice.wav", "b"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(
      read_file(tmp.file("out.c")),
      kIncludes + expected_file(tmp.file("in") + "/my-voice.wav", "my_voice_wav", "\x07") +
          expected_file(tmp.file("in") + "/b", "b", "\x08") +
          expected_map("KVR_MEMFILE_MAP", {{1, "my_voice.wav", "my_voice_wav"}, {1, "b", "b"}}));
}

TEST(KvrEmbed, KeywordsOfCxxAreNamesInC) {
  TempDir tmp;
  tmp.write("class", "c");
  Result r = kvr(tmp, {"embed", "-o", tmp.file("out.c"), "-C", tmp.path().string(), "class"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(KvrEmbed, VersionAndExitStatusInTheHelp) {
  TempDir tmp;
  Result v = kvr(tmp, {"embed", "--version"});
  EXPECT_EQ(v.exit_code, 0);
  EXPECT_EQ(v.out.rfind("kvr (KavroCommon40) ", 0), 0u) << v.out;
  Result h = kvr(tmp, {"embed", "-h"});
  EXPECT_EQ(h.exit_code, 0);
  EXPECT_NE(h.out.find("exit status: 0 written, 1 "), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("--name NAME=FILE"), std::string::npos);
}

// Runs the tool with its standard error on a terminal (a pseudo-terminal that this test reads),
// as a user at a terminal would: the output that the terminal received and the time taken.
struct TerminalRun {
  int exit_code = -1;
  std::string terminal;
  double seconds = 0;
};

TerminalRun run_on_terminal(const std::vector<std::string>& args) {
  TerminalRun result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
  const std::string slave = ptsname(master);
  std::vector<char*> argv;
  std::vector<std::string> copies = args;
  const std::string tool = KVR_TOOL_PATH;
  // A cross build's tool starts under its emulator, whose words only a shell splits.
  std::string shell = "/bin/sh", dash_c = "-c", script = "exec " KVR_TOOL_EMULATOR "\"$@\"";
  if (!std::string(KVR_TOOL_EMULATOR).empty()) {
    for (std::string* word : {&shell, &dash_c, &script, &shell}) argv.push_back(word->data());
  }
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int fd = open(slave.c_str(), O_RDWR);
    const int null = open("/dev/null", O_RDWR);
    if (fd < 0 || null < 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(fd, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child's end is closed
    result.terminal.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// On a terminal a long run shows a bar, redrawn at most ten times a second (it was redrawn for
// each tenth of a percent, up to a thousand times, which slows a fast run down).
TEST(KvrEmbed, ProgressBarIsRedrawnTenTimesASecondAtMost) {
  TempDir tmp;
  tmp.write("big.bin", pattern_bytes(24u << 20));
  TerminalRun r =
      run_on_terminal({"embed", "-o", tmp.file("out.c"), "-C", tmp.path().string(), "big.bin"});
  ASSERT_EQ(r.exit_code, 0) << r.terminal;
  const auto draws = std::count(r.terminal.begin(), r.terminal.end(), '\r');
  EXPECT_GE(draws, 1) << "no bar drawn on a terminal";
  EXPECT_NE(r.terminal.find("100%"), std::string::npos) << "the bar ends full";
  EXPECT_LE(static_cast<double>(draws), 2 + 10 * r.seconds + 1)
      << draws << " redraws in " << r.seconds << " s";
}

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
  EXPECT_EQ(read_file(tmp.file("real.c")), kIncludes + expected_file(tmp.file("a"), "a", "x") +
                                               expected_map("KVR_MEMFILE_MAP", {{1, "a", "a"}}));
}

// The default output compiles as it is, with only the library's include folder given.
TEST(KvrEmbed, OutputCompilesWithoutAnythingBeforeIt) {
  TempDir tmp;
  tmp.write("a.wav", "\x01\x02");
  Result r = kvr(tmp, {"embed", "-o", tmp.file("out.c"), "-C", tmp.path(), "a.wav"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string command = shell_quote(KVR_C_COMPILER) + " -std=c99 -Wall -Werror -I " +
                              shell_quote(KVR_INCLUDE_DIR) + " -fsyntax-only " +
                              shell_quote(tmp.file("out.c")) + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(KvrEmbed, MissingOutputIsAUsageError) {
  TempDir tmp;
  Result r = kvr(tmp, {"embed", "a"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("no output"), std::string::npos);
}

}  // namespace
}  // namespace kvr::generator_test
