// platform/utf8.cpp: the one UTF-8 encoder of the library, over UTF-16 and UTF-32 text.
#include "platform/text.h"

#include <cstdlib>

namespace kvr::platform {
namespace {

constexpr std::uint32_t kNoCharacter = 0xFFFFFFFF;

bool is_high(std::uint32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low(std::uint32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// The character at text[*at] (one unit, or a surrogate pair), stepping *at past it; kNoCharacter
// for a lone surrogate, U+0000 or a value above U+10FFFF.
template <typename Unit>
std::uint32_t next_character(const Unit* text, std::size_t length, std::size_t* at) {
  const auto c = static_cast<std::uint32_t>(text[(*at)++]);
  if (c == 0 || c > 0x10FFFF || is_low(c)) return kNoCharacter;
  if (!is_high(c)) return c;
  if constexpr (sizeof(Unit) == 2) {
    if (*at < length && is_low(text[*at])) {
      return 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[(*at)++]) - 0xDC00);
    }
  }
  return kNoCharacter;  // UTF-32 has no surrogates; in UTF-16 this one has no partner
}

std::size_t utf8_bytes(std::uint32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

unsigned char* put_utf8(std::uint32_t c, unsigned char* q) {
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
  return q;
}

// Measures first and allocates the exact size, so a long text costs only what it encodes to.
template <typename Unit>
char* utf8_of(const Unit* text, std::size_t length) {
  std::size_t size = 1;
  for (std::size_t at = 0; at < length;) {
    const std::uint32_t c = next_character(text, length, &at);
    if (c == kNoCharacter) return nullptr;
    size += utf8_bytes(c);
    if (size < utf8_bytes(c)) return nullptr;  // wrapped around
  }
  auto* out = static_cast<unsigned char*>(std::malloc(size));
  if (out == nullptr) return nullptr;
  unsigned char* q = out;
  for (std::size_t at = 0; at < length;) q = put_utf8(next_character(text, length, &at), q);
  *q = 0;
  return reinterpret_cast<char*>(out);
}

}  // namespace

char* utf8_from_utf16(const std::uint16_t* text, std::size_t length) noexcept {
  if (text == nullptr && length > 0) return nullptr;
  return utf8_of(text, length);
}

char* utf8_from_wide(const wchar_t* text) noexcept {
  if (text == nullptr) return nullptr;
  std::size_t length = 0;
  while (text[length] != 0) ++length;
  return utf8_of(text, length);
}

void text_release(void* block) noexcept {
  std::free(block);
}

void path_release(PathToOpen path) noexcept {
  std::free(path.narrow);
  std::free(path.wide);
}

}  // namespace kvr::platform
