// platform/tool/posix/file.cpp: outputs created new, renamed over their target; binary streams.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

bool path_facts(const char* path, PathFacts* facts) noexcept {
  *facts = PathFacts{};
  struct stat st {};
  if (::lstat(path, &st) != 0) return errno == ENOENT;
  facts->exists = true;
  facts->regular = S_ISREG(st.st_mode);
  facts->links = static_cast<unsigned>(st.st_nlink);
  facts->mode = st.st_mode & 0777;  // set-id bits are not handed to new contents
  facts->owner = st.st_uid;
  facts->group = st.st_gid;
  return true;
}

bool path_writable(const char* path) noexcept {
  return ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}

bool file_take_mode(std::FILE* stream, const PathFacts& facts) noexcept {
  const int fd = ::fileno(stream);
  // The owner first: a change of owner may clear the set-id bits that the mode then restores.
  // Only a privileged process may give a file away; a group the user belongs to may be kept.
  if (::fchown(fd, static_cast<uid_t>(facts.owner), static_cast<gid_t>(facts.group)) != 0)
    (void)::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(facts.group));
  return ::fchmod(fd, static_cast<mode_t>(facts.mode)) == 0;
}

}  // namespace kvr::platform
