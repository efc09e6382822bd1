// platform/win32/dir.cpp: directory search over FindFirstFileA/FindNextFileA with the system's own
// wildcards and attribute bits; file lengths; wide-path opens.
#include <io.h>
#include <windows.h>

#include <cstring>

#include "platform/dir.h"

namespace kvr::platform {
namespace {

void copy_result(const WIN32_FIND_DATAA& found, DirEntry* out) noexcept {
  const std::size_t len = strnlen(found.cFileName, kDirNameSize - 1);
  std::memcpy(out->name, found.cFileName, len);
  out->name[len] = '\0';
  out->attrib = static_cast<std::uint32_t>(found.dwFileAttributes);
}

}  // namespace

bool dir_first(DirSearch* search, const char* pattern, DirEntry* out) noexcept {
  search->dir = nullptr;
  search->pattern[0] = '\0';  // the system keeps the pattern itself
  WIN32_FIND_DATAA found;
  const HANDLE handle = FindFirstFileA(pattern, &found);
  if (handle == INVALID_HANDLE_VALUE) return false;
  search->dir = handle;
  copy_result(found, out);
  return true;
}

int dir_next(DirSearch* search, DirEntry* out) noexcept {
  if (search == nullptr || search->dir == nullptr) return -1;
  WIN32_FIND_DATAA found;
  if (FindNextFileA(search->dir, &found) == 0) return -1;
  copy_result(found, out);
  return 0;
}

int dir_close(DirSearch* search) noexcept {
  if (search == nullptr || search->dir == nullptr) return -1;
  const BOOL closed = FindClose(search->dir);
  search->dir = nullptr;
  return closed != 0 ? 0 : -1;
}

std::int64_t file_length(std::FILE* stream) noexcept {
  if (stream == nullptr) return -1;
  // The runtime's fflush throws away what a reading stream has buffered, which would lose the
  // stream's place: only a stream with bytes waiting to be written is flushed.
  if ((stream->_flag & _IOWRT) != 0 && stream->_ptr != stream->_base) std::fflush(stream);
  const int fd = _fileno(stream);
  if (fd < 0) return -1;
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK) return -1;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) == 0) return -1;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return -1;
  return (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

}  // namespace kvr::platform
