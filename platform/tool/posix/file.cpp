// platform/tool/posix/file.cpp: outputs created new, renamed over their target or copied into it;
// binary streams.
#define _FILE_OFFSET_BITS 64  // outputs past 2 GiB on 32-bit systems too
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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
  facts->link = S_ISLNK(st.st_mode);
  if (facts->link) {
    struct stat target {};
    facts->leads_to_file = ::stat(path, &target) == 0 ? S_ISREG(target.st_mode) : errno == ENOENT;
  }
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

bool names_are_utf8() noexcept {
  return true;
}

const char* temp_folder() noexcept {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

bool file_sync(std::FILE* stream) noexcept {
  return std::fflush(stream) == 0 && ::fsync(::fileno(stream)) == 0;
}

namespace {

bool write_all(int fd, const char* bytes, size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, bytes, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

// Copies size bytes from the start of from into to; false with errno.
bool copy_bytes(int from, int to, off_t size) {
  char block[1 << 16];
  for (off_t at = 0; at < size;) {
    const ssize_t n = ::pread(from, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;  // the file shrank under us
    if (n <= 0 || !write_all(to, block, static_cast<size_t>(n), at)) return false;
    at += n;
  }
  return true;
}

// The blocks of a regular file's first size bytes are allocated, or errno says why not. A file
// system that cannot reserve them gives no promise either way, as for cp.
bool reserve(int fd, off_t size) {
  if (size == 0) return true;
  const int error = ::posix_fallocate(fd, 0, size);
  if (error == 0 || error == EOPNOTSUPP || error == EINVAL) return true;
  errno = error;
  return false;
}

}  // namespace

bool file_copy_into(std::FILE* from, const char* path) noexcept {
  if (std::fflush(from) != 0) return false;
  const int source = ::fileno(from);
  struct stat st {};
  if (::fstat(source, &st) != 0) return false;
  int fd = ::open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) fd = ::open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat target {};
  bool ok = ::fstat(fd, &target) == 0;
  const bool regular = ok && S_ISREG(target.st_mode);
  if (ok && regular && !reserve(fd, st.st_size)) {
    // The C library's fallback for a file system without fallocate writes zeros past the end
    // as it goes: the old length comes back with the old contents.
    const int error = errno;
    (void)::ftruncate(fd, target.st_size);
    ::close(fd);
    errno = error;
    return false;
  }
  ok = ok && copy_bytes(source, fd, st.st_size) &&
       (!regular || (::ftruncate(fd, st.st_size) == 0 && ::fsync(fd) == 0));
  const int error = errno;
  if (::close(fd) != 0 && ok) return false;
  errno = error;
  return ok;
}

}  // namespace kvr::platform
