// tests/context/context_test_util.h: small helpers the thread-context tests share.
#pragma once

#include "KavroCommon.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace kvr_test {

inline std::uint32_t live_bytes() {
  std::uint32_t current = 0;
  KvrMemGetActualBytes(nullptr, nullptr, &current);
  return current;
}

inline GlobalCommon* registered_record() {
  return static_cast<GlobalCommon*>(KvrTlsGetValue(3));
}

// Brings the calling thread back to "no record": its error list and record are released.
inline void drop_common_record() {
  while (GlobalCommon* record = registered_record()) {
    ErrorClearAll();
    record->useCount = 1;
    DeleteCommonTlsValue();
  }
}

// Runs fn in a child process, which may leave its memory or slots used up, and gives its exit
// code: 0 when every check passed, else the number of the first failed one; -1 when the child
// could not be made or did not exit normally.
inline int run_in_child(int (*fn)()) {
  const pid_t child = fork();
  if (child == -1) return -1;
  if (child == 0) _exit(fn());
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace kvr_test
