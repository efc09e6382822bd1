// platform/posix/runtime.cpp: usable heap size from glibc; wide paths (UTF-32) opened as UTF-8.
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/runtime.h"

namespace kvr::platform {
namespace {

// UTF-8 length of a UTF-32 path, or 0 when it holds a value that is no character (a surrogate
// or one above U+10FFFF), which could not name the file the caller meant.
std::size_t utf8_length(const wchar_t* path) noexcept {
  std::size_t n = 0;
  for (const wchar_t* p = path; *p != 0; ++p) {
    const auto c = static_cast<std::uint32_t>(*p);
    if (c < 0x80) {
      n += 1;
    } else if (c < 0x800) {
      n += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return 0;
    } else if (c < 0x10000) {
      n += 3;
    } else if (c <= 0x10FFFF) {
      n += 4;
    } else {
      return 0;
    }
  }
  return n;
}

void encode_utf8(const wchar_t* path, unsigned char* q) noexcept {
  for (const wchar_t* p = path; *p != 0; ++p) {
    const auto c = static_cast<std::uint32_t>(*p);
    if (c < 0x80) {
      *q++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      *q++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *q++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *q++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *q++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *q++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      *q++ = static_cast<unsigned char>(0xF0 | (c >> 18));
      *q++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      *q++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *q++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  }
  *q = 0;
}

}  // namespace

std::size_t heap_usable_size(void* block) noexcept {
  return malloc_usable_size(block);
}

std::FILE* file_open_wide(const wchar_t* path, const char* mode) noexcept {
  if (path == nullptr || mode == nullptr) return nullptr;
  const std::size_t n = utf8_length(path);
  if (n == 0) return nullptr;
  auto* narrow = static_cast<unsigned char*>(std::malloc(n + 1));
  if (narrow == nullptr) return nullptr;
  encode_utf8(path, narrow);
  std::FILE* file = std::fopen(reinterpret_cast<const char*>(narrow), mode);
  std::free(narrow);
  return file;
}

}  // namespace kvr::platform
