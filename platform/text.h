// platform/text.h: wide text as file names: standard UTF-8 from UTF-16 or from the platform's
// wide characters, and a Java string's text as the path this platform opens.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr::platform {

// The zero-terminated standard UTF-8 form of UTF-16 text of `length` units, in a new block
// (release it with text_release); null when the text cannot name a file (an unpaired surrogate,
// or U+0000, which would end the name early and open another file) or memory is short.
char* utf8_from_utf16(const std::uint16_t* text, std::size_t length) noexcept;

// The same for zero-terminated text of the platform's wide characters (UTF-32 on Linux, UTF-16 on
// Windows); a value that is no character (a lone surrogate, above U+10FFFF) gives null.
char* utf8_from_wide(const wchar_t* text) noexcept;

void text_release(void* block) noexcept;

// A Java string's text (UTF-16) as a path to open, for as long as it is held. `narrow` is the
// char* path the library's file functions take: standard UTF-8 on POSIX; on Windows the ANSI code
// page's form, when every character has one. A text the code page cannot spell comes as `wide`
// (for the wide-path readers) instead. Both null: the text names no file (an unpaired surrogate,
// U+0000) or memory is short.
struct PathToOpen {
  char* narrow;
  wchar_t* wide;
};
PathToOpen path_from_java_text(const std::uint16_t* text, std::size_t length) noexcept;
void path_release(PathToOpen path) noexcept;

}  // namespace kvr::platform
