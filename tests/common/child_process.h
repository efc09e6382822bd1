// tests/common/child_process.h: running a check in a process of its own, which may use up its
// memory or slots (on Linux a fork, on Windows the test program started again on the same test),
// and on Linux waiting for a forked child without hanging the test on it.
#pragma once

#if defined(_WIN32)
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kvr_test {

#if defined(_WIN32)
// Set in the environment of the started copy, which runs the same test up to here and then only
// fn; every other copy of the program sees it unset.
inline constexpr const char* kChildVariable = "KVR_TEST_RUN_IN_CHILD";

inline int run_in_child(int (*fn)()) {
  char flag[2] = "";
  if (GetEnvironmentVariableA(kChildVariable, flag, sizeof flag) == 1) std::_Exit(fn());
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  char program[MAX_PATH];
  if (test == nullptr || GetModuleFileNameA(nullptr, program, MAX_PATH) == 0) return -1;
  std::string command = std::string("\"") + program +
                        "\" --gtest_filter=" + test->test_suite_name() + "." + test->name();
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  SetEnvironmentVariableA(kChildVariable, "1");
  const BOOL made = CreateProcessA(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &child);
  SetEnvironmentVariableA(kChildVariable, nullptr);
  if (made == 0) return -1;
  DWORD code = static_cast<DWORD>(-1);
  WaitForSingleObject(child.hProcess, INFINITE);
  const bool exited = GetExitCodeProcess(child.hProcess, &code) != 0;
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return exited ? static_cast<int>(code) : -1;
}
#else
// The exit code of fn in a child process: 0 when every check passed, else the number of the first
// failed one; -1 when the child could not be made or did not exit normally.
inline int run_in_child(int (*fn)()) {
  const pid_t child = fork();
  if (child == -1) return -1;
  if (child == 0) _exit(fn());
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Waits for a child process for at most `seconds`; a child still running then is killed. Gives
// its exit code, or -1 when it crashed, hung or could not be waited for.
inline int wait_bounded(pid_t child, int seconds) {
  for (int waited_ms = 0; waited_ms < seconds * 1000; waited_ms += 5) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done == -1) return -1;
    usleep(5000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}
#endif

}  // namespace kvr_test
