// tests/tool/temp_file_test.cpp: the tool's temporary output files and in-place copies: removed
// by a signal that ends the tool, kept when the signal was ignored, put in place whole while
// signals are held off; copies into a file keep its inode, links and mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "platform/tool/tool.h"

namespace {

using kvr_test::read_file;
using kvr_test::TempDir;
namespace fs = std::filesystem;

struct SignalCase {
  const char* name;
  int number;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

const SignalCase kSignals[] = {
    {"interrupt", SIGINT}, {"terminate", SIGTERM}, {"hang_up", SIGHUP}, {"broken_pipe", SIGPIPE}};

// The child's way of ending: its signal, or 1000 + its exit code.
int ending_of(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 1000 + WEXITSTATUS(status);
}

void set_disposition(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
}

// A temporary file half written: what a write in progress leaves.
std::FILE* half_written(const std::string& path) {
  std::FILE* f = kvr::platform::temp_file_create(path.c_str(), 0600);
  if (f != nullptr) {
    std::fputs("half of it", f);
    std::fflush(f);
  }
  return f;
}

class TempFileSignals : public ::testing::TestWithParam<SignalCase> {};

// The signal removes the file, then ends the process as it would have without the tool's handler.
TEST_P(TempFileSignals, RemoveTheFileAndEndTheProcessByTheSignal) {
  TempDir tmp;
  const std::string temp = tmp.file(".kvr-1");
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    set_disposition(GetParam().number, SIG_DFL);
    if (half_written(temp) == nullptr) _exit(1);
    raise(GetParam().number);
    _exit(2);
  }
  EXPECT_EQ(ending_of(child), GetParam().number);
  EXPECT_FALSE(fs::exists(temp));
}

// A signal the process was started with ignored stays ignored: the write goes on.
TEST_P(TempFileSignals, IgnoredOnesStayIgnored) {
  TempDir tmp;
  const std::string temp = tmp.file(".kvr-1");
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    set_disposition(GetParam().number, SIG_IGN);
    std::FILE* f = half_written(temp);
    if (f == nullptr) _exit(1);
    raise(GetParam().number);
    _exit(std::fclose(f) == 0 && kvr::platform::temp_file_put(tmp.file("out").c_str()) ? 0 : 3);
  }
  EXPECT_EQ(ending_of(child), 1000);
  EXPECT_EQ(read_file(tmp.file("out")), "half of it");
  EXPECT_FALSE(fs::exists(temp));
}

INSTANTIATE_TEST_SUITE_P(Each, TempFileSignals, ::testing::ValuesIn(kSignals),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal while the output is put in place waits until it is there, then ends the process.
TEST(TempFileSignals, HeldOffWhileTheOutputIsPutInPlace) {
  TempDir tmp;
  const std::string temp = tmp.file(".kvr-1");
  const std::string out = tmp.write("out", "old");
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    set_disposition(SIGTERM, SIG_DFL);
    std::FILE* f = half_written(temp);
    if (f == nullptr) _exit(1);
    {
      const kvr::platform::SignalHold hold;
      raise(SIGTERM);
      if (!kvr::platform::file_copy_into(f, out.c_str())) _exit(3);
      std::fclose(f);
      kvr::platform::temp_file_remove();
    }
    _exit(4);  // not reached: the hold's end lets the signal in
  }
  EXPECT_EQ(ending_of(child), SIGTERM);
  EXPECT_EQ(read_file(out), "half of it");
  EXPECT_FALSE(fs::exists(temp));
}

// Once the file is put in place or removed, the signals are as they were.
TEST(TempFileSignals, DispositionsComeBackAfterwards) {
  TempDir tmp;
  struct sigaction before[4]{};
  for (int i = 0; i < 4; ++i) sigaction(kSignals[i].number, nullptr, &before[i]);
  std::FILE* f = half_written(tmp.file(".kvr-1"));
  ASSERT_NE(f, nullptr);
  struct sigaction during {};
  sigaction(SIGTERM, nullptr, &during);
  EXPECT_NE(during.sa_handler, before[1].sa_handler);
  std::fclose(f);
  ASSERT_TRUE(kvr::platform::temp_file_put(tmp.file("out").c_str()));
  for (int i = 0; i < 4; ++i) {
    struct sigaction after {};
    sigaction(kSignals[i].number, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before[i].sa_handler) << kSignals[i].name;
  }
  f = half_written(tmp.file(".kvr-2"));
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  kvr::platform::temp_file_remove();
  EXPECT_FALSE(fs::exists(tmp.file(".kvr-2")));
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before[1].sa_handler);
}

TEST(TempFile, IsNeverAFileThatExistsOrALink) {
  TempDir tmp;
  tmp.write("victim", "keep");
  fs::create_symlink(tmp.file("victim"), tmp.file("planted"));
  fs::create_symlink(tmp.file("nowhere"), tmp.file("dangling"));
  for (const char* taken : {"victim", "planted", "dangling"}) {
    errno = 0;
    EXPECT_EQ(kvr::platform::temp_file_create(tmp.file(taken).c_str(), 0600), nullptr) << taken;
    EXPECT_EQ(errno, EEXIST) << taken;
  }
  kvr::platform::temp_file_remove();  // nothing registered: nothing removed
  EXPECT_EQ(read_file(tmp.file("victim")), "keep");
  EXPECT_FALSE(fs::exists(tmp.file("nowhere")));
}

struct CopyCase {
  const char* name;
  const char* old_contents;  // null: the target does not exist yet
  const char* reached_by;    // "name", "hard link" or "symlink"
};

void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.name;
}

class CopyInto : public ::testing::TestWithParam<CopyCase> {};

// The new contents land in the same file, whatever its old length, and every name sees them.
TEST_P(CopyInto, KeepsTheFileAndItsLinks) {
  const CopyCase& c = GetParam();
  TempDir tmp;
  const std::string target = tmp.file("target");
  if (c.old_contents != nullptr) {
    tmp.write("target", c.old_contents);
    chmod(target.c_str(), 0640);
  }
  std::string out = target;
  if (std::string(c.reached_by) == "hard link") {
    out = tmp.file("other");
    fs::create_hard_link(target, out);
  } else if (std::string(c.reached_by) == "symlink") {
    out = tmp.file("link");
    fs::create_symlink(target, out);
  }
  struct stat before {};
  const bool existed = stat(target.c_str(), &before) == 0;
  std::FILE* from = std::tmpfile();
  ASSERT_NE(from, nullptr);
  std::fputs("new contents", from);
  ASSERT_TRUE(kvr::platform::file_copy_into(from, out.c_str())) << std::strerror(errno);
  std::fclose(from);
  EXPECT_EQ(read_file(target), "new contents");
  EXPECT_EQ(read_file(out), "new contents");
  struct stat after {};
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  if (existed) {
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0640u);
  }
  EXPECT_EQ(fs::is_symlink(out), std::string(c.reached_by) == "symlink");
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyInto,
                         ::testing::Values(CopyCase{"longer_before",
                                                    "old contents that were longer", "hard link"},
                                           CopyCase{"shorter_before", "old", "hard link"},
                                           CopyCase{"same_name", "old", "name"},
                                           CopyCase{"through_a_link", "old", "symlink"},
                                           CopyCase{"link_that_leads_nowhere", nullptr, "symlink"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
