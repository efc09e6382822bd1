// context/names.cpp: time differences in days, the millisecond sleep and library file names.
#include "context/context_internal.h"
#include "platform/thread.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kvr::context {
namespace {

constexpr double kDaysPerSecond = 1.0 / 86400.0;
static_assert(kDaysPerSecond == 1.1574074074074073e-05);
// kDaysPerSecond as an integer significand and a power of two.
constexpr std::uint64_t kDaysSignificand = 0x1845c8a0ce5129u;
constexpr int kDaysExponent = -69;
static_assert(kDaysPerSecond == 0x1845c8a0ce5129p-69);

// seconds * kDaysPerSecond rounded once to the nearest double (ties to even), as an IEEE double
// multiply gives it. Done in integers because x87 arithmetic (32-bit x86) rounds the product to
// 64 bits first and then to 53, which is off by one unit in the last place for some times.
double days_from_seconds(std::int32_t seconds) noexcept {
  if (seconds == 0) return 0.0;
  const std::uint64_t a = seconds < 0 ? 0u - static_cast<std::uint64_t>(seconds)
                                      : static_cast<std::uint64_t>(seconds);  // below 2^32
  // The exact product, below 2^85, as hi * 2^64 + lo.
  const std::uint64_t low_part = a * (kDaysSignificand & 0xFFFFFFFFu);
  const std::uint64_t high_part = a * (kDaysSignificand >> 32);  // below 2^53
  const std::uint64_t lo = low_part + (high_part << 32);
  const std::uint64_t hi = (high_part >> 32) + (lo < low_part ? 1u : 0u);
  const int bits = hi != 0 ? 64 + std::bit_width(hi) : std::bit_width(lo);
  const int shift = bits > 53 ? bits - 53 : 0;  // at most 31
  std::uint64_t q = lo;
  if (shift > 0) {
    q = (hi << (64 - shift)) | (lo >> shift);
    const std::uint64_t rest = lo & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (q & 1u) != 0)) ++q;  // may reach 2^53: still exact
  }
  const double magnitude = std::ldexp(static_cast<double>(q), shift + kDaysExponent);
  return seconds < 0 ? -magnitude : magnitude;
}

constexpr std::size_t kVersionChars = 3;     // what callers size their name buffers for
constexpr std::size_t kFamilyWordChars = 5;  // "Kavro", with which the family's base names begin

// The version text: "40" for -1, else version / 10 truncated toward zero, cut to three
// characters so that versions outside -999..9999 still fit the name buffer.
std::size_t version_text(std::int32_t version, char (&out)[kVersionChars + 1]) noexcept {
  if (version == -1) {
    std::memcpy(out, "40", 3);
    return 2;
  }
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, version / 10).ptr;
  std::size_t length = static_cast<std::size_t>(end - digits);
  if (length > kVersionChars) length = kVersionChars;
  std::memcpy(out, digits, length);
  out[length] = '\0';
  return length;
}

char* append(char* at, const char* text, std::size_t length) noexcept {
  std::memcpy(at, text, length);
  return at + length;
}

}  // namespace
}  // namespace kvr::context

extern "C" {

KVR_API double kvraDiffTimeDays(int32_t t1, int32_t t2) noexcept {
  // The difference wraps as a 32-bit signed value, as the two times are.
  const auto seconds = static_cast<int32_t>(static_cast<uint32_t>(t1) - static_cast<uint32_t>(t2));
  return kvr::context::days_from_seconds(seconds);
}

KVR_API void delay(uint32_t ms) noexcept {
  kvr::platform::sleep_ms(ms);
}

KVR_API char* DynMakeLibraryName(const char* base, int32_t version, char* name,
                                 char* alias) noexcept {
  using namespace kvr::context;
  if (name == nullptr) return nullptr;
  if (base == nullptr) base = "";
  const std::size_t base_length = std::strlen(base);
  char version_chars[kVersionChars + 1];
  const std::size_t version_length = version_text(version, version_chars);
  char* at = append(name, base, base_length);
  at = append(at, version_chars, version_length);
  std::memcpy(at, ".dll", 5);
  if (alias != nullptr) {
    // A base shorter than the family word gives the bare alias "Kvr".
    const char* rest = base_length >= kFamilyWordChars ? base + kFamilyWordChars : "";
    at = append(alias, "Kvr", 3);
    std::memcpy(at, rest, std::strlen(rest) + 1);
  }
  return name;
}

}  // extern "C"
