// platform/posix/dir.cpp: directory search over opendir/readdir with fnmatch; file lengths.
#include "platform/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace kvr::platform {
namespace {

// The first lookup follows symbolic links, so a link to a folder counts as a folder. A dangling
// link falls back to the link itself and gets neither the folder nor the file bit.
std::uint32_t attributes_of(DIR* dir, const char* name) noexcept {
  std::uint32_t attrib = name[0] == '.' ? kAttribHidden : 0;
  struct stat st {};
  if (fstatat(dirfd(dir), name, &st, 0) != 0 &&
      fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return attrib;
  }
  if (S_ISDIR(st.st_mode)) attrib |= kAttribFolder;
  if (S_ISREG(st.st_mode)) attrib |= kAttribFile;
  // Read-only means that no write bit is set for anyone: 0444 qualifies, 0644 does not, whoever is
  // asking.
  if ((st.st_mode & 0222) == 0) attrib |= kAttribReadOnly;
  return attrib;
}

// Advances to the next entry that matches and whose name fits; false at the end.
bool next_match(DirSearch* search, DirEntry* out) noexcept {
  DIR* dir = static_cast<DIR*>(search->dir);
  while (const dirent* ent = readdir(dir)) {
    const std::size_t len = std::strlen(ent->d_name);
    if (len >= kDirNameSize) continue;
    // With no flags a leading dot is not special, so "*" also returns ".", ".." and hidden names.
    if (fnmatch(search->pattern, ent->d_name, 0) != 0) continue;
    std::memcpy(out->name, ent->d_name, len + 1);
    out->attrib = attributes_of(dir, ent->d_name);
    return true;
  }
  return false;
}

}  // namespace

bool dir_first(DirSearch* search, const char* pattern, DirEntry* out) noexcept {
  search->dir = nullptr;
  const char* slash = std::strrchr(pattern, '/');
  const char* last = slash != nullptr ? slash + 1 : pattern;
  const std::size_t last_len = std::strlen(last);
  if (last_len >= kDirNameSize) return false;
  char folder[4096];
  if (slash == nullptr) {
    std::strcpy(folder, ".");
  } else if (slash == pattern) {
    std::strcpy(folder, "/");
  } else {
    const std::size_t folder_len = static_cast<std::size_t>(slash - pattern);
    if (folder_len >= sizeof folder) return false;
    std::memcpy(folder, pattern, folder_len);
    folder[folder_len] = '\0';
  }
  DIR* dir = opendir(folder);
  if (dir == nullptr) return false;
  std::memcpy(search->pattern, last, last_len + 1);
  search->dir = dir;
  if (next_match(search, out)) return true;
  closedir(dir);
  search->dir = nullptr;
  return false;
}

// Reaching the end returns -1 but leaves the folder open until dir_close.
int dir_next(DirSearch* search, DirEntry* out) noexcept {
  if (search == nullptr || search->dir == nullptr) return -1;
  return next_match(search, out) ? 0 : -1;
}

int dir_close(DirSearch* search) noexcept {
  if (search == nullptr || search->dir == nullptr) return -1;
  const int rc = closedir(static_cast<DIR*>(search->dir));
  // Cleared even if closedir failed, so a second close returns -1 instead of reusing the stream.
  search->dir = nullptr;
  return rc == 0 ? 0 : -1;
}

std::int64_t file_length(std::FILE* stream) noexcept {
  if (stream == nullptr) return -1;
  // Bytes still in the stdio buffer are not in st_size until flushed.
  if (__fwriting(stream) != 0) std::fflush(stream);
  const int fd = fileno(stream);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace kvr::platform
