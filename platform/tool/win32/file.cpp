// platform/tool/win32/file.cpp: outputs created new, renamed over their target or copied into it;
// binary streams.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>

#include "platform/tool/tool.h"

namespace kvr::platform {

// _O_EXCL refuses any existing name, so a link in the way is never followed either.
std::FILE* create_new_file(const char* path) noexcept {
  if (path == nullptr) return nullptr;
  const int fd =
      _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) _close(fd);
  return stream;
}

bool file_rename_over(const char* from, const char* to) noexcept {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0) return true;
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return false;
}

bool stream_set_binary(std::FILE* stream) noexcept {
  return stream != nullptr && _setmode(_fileno(stream), _O_BINARY) != -1;
}

bool path_facts(const char* path, PathFacts* facts) noexcept {
  *facts = PathFacts{};
  struct _stat64 st {};
  if (_stat64(path, &st) != 0) return errno == ENOENT;
  facts->exists = true;
  facts->regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  facts->links = static_cast<unsigned>(st.st_nlink);
  facts->mode = st.st_mode & 0777;
  return true;
}

// The read-only attribute is the permission the runtime sees.
bool path_writable(const char* path) noexcept {
  return _access(path, 2) == 0;
}

// A file that could be replaced was writable, which is all its mode says here; owners are not
// kept.
bool file_take_mode(std::FILE* stream, const PathFacts&) noexcept {
  return stream != nullptr;
}

// Names are the ANSI code page's bytes, where every byte above 0x7F is a letter.
bool names_are_utf8() noexcept {
  return false;
}

const char* temp_folder() noexcept {
  static char folder[MAX_PATH + 1];
  const char* set = std::getenv("TMPDIR");
  if (set != nullptr && *set != '\0') return set;
  const DWORD n = GetTempPathA(sizeof folder, folder);
  return n > 0 && n < sizeof folder ? folder : ".";
}

bool file_sync(std::FILE* stream) noexcept {
  return std::fflush(stream) == 0 && _commit(_fileno(stream)) == 0;
}

namespace {

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    default:
      return EIO;
  }
}

bool set_length(HANDLE file, long long length) {
  LARGE_INTEGER at;
  at.QuadPart = length;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(file) != 0;
}

bool copy_bytes(HANDLE from, HANDLE to) {
  LARGE_INTEGER start;
  start.QuadPart = 0;
  if (SetFilePointerEx(from, start, nullptr, FILE_BEGIN) == 0 ||
      SetFilePointerEx(to, start, nullptr, FILE_BEGIN) == 0)
    return false;
  static char block[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (ReadFile(from, block, sizeof block, &got, nullptr) == 0) return false;
    if (got == 0) return true;
    DWORD put = 0;
    if (WriteFile(to, block, got, &put, nullptr) == 0 || put != got) return false;
  }
}

}  // namespace

// A longer target is first lengthened to the new size, which allocates its clusters or fails with
// the disk full before a byte of it changes.
bool file_copy_into(std::FILE* from, const char* path) noexcept {
  if (std::fflush(from) != 0) return false;
  const auto source = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(from)));
  LARGE_INTEGER size;
  if (source == INVALID_HANDLE_VALUE || GetFileSizeEx(source, &size) == 0) {
    errno = EIO;
    return false;
  }
  HANDLE target = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (target == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return false;
  }
  const bool disk = GetFileType(target) == FILE_TYPE_DISK;
  LARGE_INTEGER old;
  bool ok = !disk || GetFileSizeEx(target, &old) != 0;
  if (ok && disk && size.QuadPart > old.QuadPart && !set_length(target, size.QuadPart)) {
    ok = false;
    set_length(target, old.QuadPart);
  }
  ok = ok && copy_bytes(source, target) && (!disk || set_length(target, size.QuadPart)) &&
       FlushFileBuffers(target) != 0;
  const DWORD error = GetLastError();
  CloseHandle(target);
  if (!ok) errno = errno_of(error);
  return ok;
}

}  // namespace kvr::platform
