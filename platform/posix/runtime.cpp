// platform/posix/runtime.cpp: wide paths (UTF-32) opened as UTF-8 (the inline calls are in
// runtime_inline.h).
#include <cstdio>

#include "platform/runtime.h"
#include "platform/text.h"

namespace kvr::platform {

// Built with 64-bit file offsets (platform/CMakeLists.txt), so this is the 64-bit open.
std::FILE* file_open(const char* path, const char* mode) noexcept {
  return std::fopen(path, mode);
}

std::FILE* file_open_wide(const wchar_t* path, const char* mode) noexcept {
  if (path == nullptr || path[0] == 0 || mode == nullptr) return nullptr;
  char* narrow = utf8_from_wide(path);  // null for a value that is no character
  if (narrow == nullptr) return nullptr;
  std::FILE* file = std::fopen(narrow, mode);
  text_release(narrow);
  return file;
}

}  // namespace kvr::platform
