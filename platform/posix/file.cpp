// platform/posix/file.cpp: creating a file that must be new.
#include "platform/file.h"

#include <fcntl.h>
#include <unistd.h>

namespace kvr::platform {

std::FILE* create_new_file(const char* path) noexcept {
  if (path == nullptr) return nullptr;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, "wb");
  if (stream == nullptr) ::close(fd);
  return stream;
}

}  // namespace kvr::platform
