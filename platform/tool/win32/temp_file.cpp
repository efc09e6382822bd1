// platform/tool/win32/temp_file.cpp: the output's temporary file, removed by a console control
// handler when Ctrl-C, Ctrl-Break or the console's closing ends the tool while it exists.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/tool/tool.h"

namespace kvr::platform {
namespace {

// The handler runs on a thread of its own while the tool goes on writing: the lock keeps it from
// removing a file that is being renamed or copied into place, and the name from changing under it.
SRWLOCK g_lock = SRWLOCK_INIT;
char* g_temp = nullptr;
bool g_handler_set = false;
int g_hold_depth = 0;  // holds are taken on the tool's own thread only

// The file was made with FILE_SHARE_DELETE, so it can be deleted while the writer has it open; it
// goes when the process ends and its handle closes. FALSE lets the next handler (the system's,
// which ends the process) run.
BOOL WINAPI remove_temp(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  AcquireSRWLockExclusive(&g_lock);
  if (g_temp != nullptr) DeleteFileA(g_temp);
  g_temp = nullptr;
  ReleaseSRWLockExclusive(&g_lock);
  return FALSE;
}

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

SignalHold::SignalHold() noexcept {
  if (g_hold_depth++ == 0) AcquireSRWLockExclusive(&g_lock);
}

SignalHold::~SignalHold() {
  if (--g_hold_depth == 0) ReleaseSRWLockExclusive(&g_lock);
}

// CREATE_NEW refuses any existing name, a link included. The mode is the runtime's to keep.
std::FILE* temp_file_create(const char* path, unsigned) noexcept {
  if (path == nullptr) return nullptr;
  char* name = _strdup(path);
  if (name == nullptr) return nullptr;
  const SignalHold hold;
  if (g_temp != nullptr) DeleteFileA(g_temp);
  std::free(g_temp);
  g_temp = nullptr;
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const int error = errno_of(GetLastError());
    std::free(name);
    errno = error;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
  std::FILE* stream = fd >= 0 ? _fdopen(fd, "w+b") : nullptr;
  if (stream == nullptr) {
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(file);
    }
    DeleteFileA(path);
    std::free(name);
    errno = ENOMEM;
    return nullptr;
  }
  if (!g_handler_set) g_handler_set = SetConsoleCtrlHandler(remove_temp, TRUE) != 0;
  g_temp = name;
  return stream;
}

bool temp_file_put(const char* to) noexcept {
  const SignalHold hold;
  if (g_temp == nullptr) {
    errno = ENOENT;
    return false;
  }
  if (!file_rename_over(g_temp, to)) return false;
  std::free(g_temp);
  g_temp = nullptr;
  return true;
}

void temp_file_remove() noexcept {
  const SignalHold hold;
  const int error = errno;
  if (g_temp != nullptr) DeleteFileA(g_temp);
  std::free(g_temp);
  g_temp = nullptr;
  errno = error;
}

}  // namespace kvr::platform
