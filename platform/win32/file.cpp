// platform/win32/file.cpp: creating a file that must be new.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/file.h"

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

}  // namespace kvr::platform
