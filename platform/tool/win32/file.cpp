// platform/tool/win32/file.cpp: outputs created new, renamed over their target; binary streams.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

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

}  // namespace kvr::platform
