// tests/common/child_process.h: waiting for a forked child without hanging the test on it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvr_test {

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

}  // namespace kvr_test
