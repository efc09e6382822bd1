// context/strings.cpp: the library's own 8-bit case table, case-blind comparison and string copies.
#include "context/context_internal.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace kvr::context {
namespace {

// ASCII and the Latin-1 letters, plus the 140/156 and 159/255 pairs; the same on every platform
// and in every locale. 215 and 247 (multiply, divide) are not letters.
constexpr std::array<std::uint8_t, 256> make_lower_table() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool capital = (c >= 65 && c <= 90) || (c >= 192 && c <= 222 && c != 215);
    t[c] = static_cast<std::uint8_t>(capital ? c + 32 : c);
  }
  t[140] = 156;
  t[159] = 255;
  return t;
}

// Not the inverse of the lower table: 255 stays 255.
constexpr std::array<std::uint8_t, 256> make_upper_table() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool small = (c >= 97 && c <= 122) || (c >= 224 && c <= 254 && c != 247);
    t[c] = static_cast<std::uint8_t>(small ? c - 32 : c);
  }
  t[156] = 140;
  return t;
}

constexpr auto kLower = make_lower_table();
constexpr auto kUpper = make_upper_table();
static_assert(kLower[65] == 97 && kLower[215] == 215 && kLower[140] == 156 && kLower[159] == 255);
static_assert(kLower[138] == 138 && kLower[222] == 254 && kLower[223] == 223);
static_assert(kUpper[255] == 255 && kUpper[247] == 247 && kUpper[156] == 140 && kUpper[254] == 222);

inline std::uint8_t lower(char c) noexcept {
  return kLower[static_cast<unsigned char>(c)];
}

// Null compares as the empty text.
inline const char* text_or_empty(const char* s) noexcept {
  return s != nullptr ? s : "";
}

int32_t order(std::uint8_t a, std::uint8_t b) noexcept {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Where one text ends: the longer one sorts last.
int32_t order_at_end(char a, char b) noexcept {
  return a != '\0' ? 1 : (b != '\0' ? -1 : 0);
}

}  // namespace
}  // namespace kvr::context

extern "C" {

KVR_API int32_t kvraTolower(int32_t ch) noexcept {
  return kvr::context::kLower[static_cast<std::uint8_t>(ch)];
}

KVR_API int32_t kvraToupper(int32_t ch) noexcept {
  return kvr::context::kUpper[static_cast<std::uint8_t>(ch)];
}

KVR_API int32_t kvraStricmp(const char* a, const char* b) noexcept {
  using namespace kvr::context;
  a = text_or_empty(a);
  b = text_or_empty(b);
  for (;; ++a, ++b) {
    if (*a == '\0' || *b == '\0') return order_at_end(*a, *b);
    if (const int32_t o = order(lower(*a), lower(*b)); o != 0) return o;
  }
}

KVR_API int32_t kvraStrnicmp(const char* a, const char* b, uint32_t n) noexcept {
  using namespace kvr::context;
  a = text_or_empty(a);
  b = text_or_empty(b);
  for (std::size_t i = 0;; ++i) {
    if (a[i] == '\0' || b[i] == '\0') return i == n ? 0 : order_at_end(a[i], b[i]);
    if (i >= n) return 0;
    if (const int32_t o = order(lower(a[i]), lower(b[i])); o != 0) return o;
  }
}

KVR_API char* kvraStrdup(const char* s) noexcept {
  if (s == nullptr) return nullptr;
  const std::size_t length = std::strlen(s);
  if (length >= UINT32_MAX) return nullptr;  // no block that large can be asked for
  auto* copy = static_cast<char*>(Allocate(static_cast<uint32_t>(length + 1)));
  if (copy != nullptr) std::memcpy(copy, s, length + 1);
  return copy;
}

// A negative length writes nothing (there is no dst[len] to terminate); a null source copies as
// the empty text.
KVR_API char* KVR_STRNCPY_NULL(char* dst, const char* src, int32_t len) noexcept {
  if (dst == nullptr || len < 0) return dst;
  std::strncpy(dst, kvr::context::text_or_empty(src), static_cast<std::size_t>(len));
  dst[len] = '\0';
  return dst;
}

}  // extern "C"
