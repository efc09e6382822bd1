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

}  // namespace kvr::platform
