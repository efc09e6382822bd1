// platform/tool/posix/temp_file.cpp: the output's temporary file, removed when a signal ends the
// tool while it exists.
#define _FILE_OFFSET_BITS 64
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/tool/tool.h"

namespace kvr::platform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The name the handler removes: copied before the file is made, so that the handler neither
// allocates nor reads anything that a write in progress may change.
std::atomic<char*> g_temp{nullptr};
static_assert(std::atomic<char*>::is_always_lock_free);

struct sigaction g_before[kSignalCount];  // the dispositions found when the handlers went in
bool g_installed[kSignalCount] = {};
int g_hold_depth = 0;
sigset_t g_hold_mask;  // the mask before the outermost hold

sigset_t our_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kSignals) sigaddset(&set, s);
  return set;
}

// Only async-signal-safe calls: unlink, sigaction, raise, sigprocmask. The signal is blocked
// while its handler runs, so the raised one waits until it is unblocked, then ends the process
// by the default action, as it would have without the handler.
extern "C" void remove_temp_and_die(int number) {
  char* name = g_temp.exchange(nullptr);
  if (name != nullptr) ::unlink(name);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(number, &fallback, nullptr);
  ::raise(number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + number);  // not reached
}

// A signal the tool was started with ignored (a background job of a non-interactive shell
// inherits SIGINT so) is left ignored.
void install_handlers() {
  struct sigaction ours {};
  ours.sa_handler = remove_temp_and_die;
  ours.sa_mask = our_signals();  // a second signal waits for the first handler
  for (int i = 0; i < kSignalCount; ++i) {
    g_installed[i] = false;
    if (::sigaction(kSignals[i], nullptr, &g_before[i]) != 0) continue;
    if ((g_before[i].sa_flags & SA_SIGINFO) == 0 && g_before[i].sa_handler == SIG_IGN) continue;
    g_installed[i] = ::sigaction(kSignals[i], &ours, nullptr) == 0;
  }
}

void restore_handlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (g_installed[i]) ::sigaction(kSignals[i], &g_before[i], nullptr);
    g_installed[i] = false;
  }
}

// Forgets the registered name; signals are held.
void forget() {
  std::free(g_temp.exchange(nullptr));
  restore_handlers();
}

}  // namespace

SignalHold::SignalHold() noexcept {
  if (g_hold_depth++ > 0) return;
  const sigset_t set = our_signals();
  ::sigprocmask(SIG_BLOCK, &set, &g_hold_mask);
}

SignalHold::~SignalHold() {
  if (--g_hold_depth > 0) return;
  ::sigprocmask(SIG_SETMASK, &g_hold_mask, nullptr);
}

std::FILE* temp_file_create(const char* path, unsigned mode) noexcept {
  if (path == nullptr) return nullptr;
  char* name = ::strdup(path);
  if (name == nullptr) return nullptr;
  const SignalHold hold;  // from the file's making to its registration, nothing may end the tool
  temp_file_remove();
  const int fd =
      ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  std::FILE* stream = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
  if (stream == nullptr) {
    const int error = errno;
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path);
    }
    std::free(name);
    errno = error;
    return nullptr;
  }
  install_handlers();
  g_temp.store(name);
  return stream;
}

bool temp_file_put(const char* to) noexcept {
  const SignalHold hold;  // renamed and forgotten as one step
  const char* name = g_temp.load();
  if (name == nullptr) {
    errno = ENOENT;
    return false;
  }
  if (std::rename(name, to) != 0) return false;
  forget();
  return true;
}

void temp_file_remove() noexcept {
  const SignalHold hold;
  const int error = errno;
  if (const char* name = g_temp.load(); name != nullptr) ::unlink(name);
  forget();
  errno = error;
}

}  // namespace kvr::platform
