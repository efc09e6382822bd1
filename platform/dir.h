// platform/dir.h: directory search by pattern, and the length of an open file.
#pragma once

#include <cstdint>
#include <cstdio>

namespace kvr::platform {

inline constexpr std::size_t kDirNameSize = 260;  // names of this length or more are skipped

// Attribute bits of a search result.
inline constexpr std::uint32_t kAttribReadOnly = 0x01;  // nobody may write it
inline constexpr std::uint32_t kAttribHidden = 0x02;    // name starts with '.'
inline constexpr std::uint32_t kAttribFolder = 0x10;
inline constexpr std::uint32_t kAttribFile = 0x20;  // an ordinary file

struct DirEntry {
  char name[kDirNameSize];  // without the directory
  std::uint32_t attrib;
};

// State of one search; the caller provides the storage and keeps it until dir_close.
struct DirSearch {
  void* dir;                   // the open directory
  char pattern[kDirNameSize];  // shell pattern for the last path component
};

// Starts a search for pattern: the folder named by its directory part (the current folder
// without one), names matched against its last component with shell rules. True with the first
// result in out; false (nothing to close) when the folder cannot be read, the pattern is too
// long or nothing matches.
bool dir_first(DirSearch* search, const char* pattern, DirEntry* out) noexcept;
// 0 with the next result in out, -1 at the end.
int dir_next(DirSearch* search, DirEntry* out) noexcept;
// Closes a started search: 0, or -1 when the folder could not be closed.
int dir_close(DirSearch* search) noexcept;

// Bytes in the ordinary file behind an open stream (written data flushed first); -1 when unknown
// or not an ordinary file.
std::int64_t file_length(std::FILE* stream) noexcept;

}  // namespace kvr::platform
