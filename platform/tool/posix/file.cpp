// platform/tool/posix/file.cpp: outputs created new, renamed over their target; binary streams.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/tool/tool.h"

namespace kvr::platform {

std::FILE* create_new_file(const char* path) noexcept {
  if (path == nullptr) return nullptr;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, "wb");
  if (stream == nullptr) ::close(fd);
  return stream;
}

bool file_rename_over(const char* from, const char* to) noexcept {
  return std::rename(from, to) == 0;
}

bool stream_set_binary(std::FILE* stream) noexcept {
  return stream != nullptr;
}

}  // namespace kvr::platform
