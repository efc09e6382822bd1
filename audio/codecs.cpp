// audio/codecs.cpp: the exported single-sample converters and the mu-law buffer decoder.
#include "KavroCommon.h"
#include "audio/audio_internal.h"

#include <array>
#include <cstdint>

namespace kvr::audio {
namespace {

// The encoders count bits instead of searching the segment ends. Checked here, once, over every
// sample against the search itself.
constexpr int segment_search(std::int32_t v) {
  for (int i = 0; i < 8; ++i) {
    if (v <= kSegmentEnd[i]) return i;
  }
  return 8;
}

constexpr std::uint8_t ulaw_by_search(std::int32_t x) {
  std::int32_t v = x < 0 ? kUlawBias - x : x + kUlawBias;
  std::int32_t mask = x < 0 ? 0x7F : 0xFF;
  int s = segment_search(v);
  if (s == 8) return static_cast<std::uint8_t>(0x7F ^ mask);
  return static_cast<std::uint8_t>(((s << 4) | ((v >> (s + 3)) & 0xF)) ^ mask);
}

constexpr std::uint8_t alaw_by_search(std::int32_t x) {
  std::int32_t mask = x >= 0 ? 0xD5 : 0x55;
  std::int32_t v = x >= 0 ? x : -x - 8;
  int s = segment_search(v);
  int q = s < 2 ? (v >> 4) & 0xF : (v >> (s + 3)) & 0xF;
  return static_cast<std::uint8_t>(((s << 4) | q) ^ mask);
}

constexpr bool encoders_match_search() {
  for (std::int32_t x = -32768; x <= 32767; ++x) {
    auto s16 = static_cast<std::int16_t>(x);
    if (lin16_to_ulaw(s16) != ulaw_by_search(x)) return false;
    if (lin16_to_alaw(s16) != alaw_by_search(x)) return false;
  }
  return true;
}
static_assert(encoders_match_search());

// The two mu-law encoders differ only where the table encoder replaces 0x00 by 0x02.
constexpr bool ulaw_encoders_agree() {
  for (std::int32_t x = -32768; x <= 32767; ++x) {
    auto a = lin16_to_ulaw(static_cast<std::int16_t>(x));
    auto b = linear_to_ulaw(x);
    if (a != b && !(a == 0x00 && b == 0x02)) return false;
  }
  return true;
}
static_assert(ulaw_encoders_agree());
static_assert(lin16_to_ulaw(0) == 0xFF && lin16_to_ulaw(-1) == 0x7F && lin16_to_ulaw(1000) == 0xCE);
static_assert(lin16_to_alaw(0) == 0xD5 && lin16_to_alaw(-1) == 0x5A &&
              lin16_to_alaw(-32768) == 0x2A);
static_assert(lin16_to_lin8(511) == 128 && lin16_to_lin8(512) == 130 && lin16_to_lin8(-512) == 126);

// Called once per sample through the library's interface, the encoders gain most from being a
// single look-up: tables over every 16-bit sample (indexed by its bit pattern) and every byte.
template <typename Rule>
constexpr std::array<std::uint8_t, 65536> make_sample_table(Rule rule) {
  std::array<std::uint8_t, 65536> t{};
  for (std::uint32_t i = 0; i < 65536; ++i) t[i] = rule(static_cast<std::int16_t>(i));
  return t;
}

template <typename Rule>
constexpr std::array<std::uint8_t, 256> make_byte_table(Rule rule) {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = rule(static_cast<std::uint8_t>(i));
  return t;
}

constexpr auto kToUlaw = make_sample_table(lin16_to_ulaw);
constexpr auto kToAlaw = make_sample_table(lin16_to_alaw);
constexpr auto kToLin8 = make_sample_table(lin16_to_lin8);
constexpr auto kLin8ToUlaw =
    make_byte_table([](std::uint8_t b) { return lin16_to_ulaw(lin8_to_lin16(b)); });
constexpr auto kUlawToLin8 =
    make_byte_table([](std::uint8_t c) { return lin16_to_lin8(kUlawDecode[c]); });

static_assert(kToUlaw[0] == 0xFF && kToUlaw[0xFFFF] == 0x7F && kToUlaw[0x8000] == 0x00);
static_assert(kToUlaw[1000] == 0xCE && kToUlaw[32767] == 0x80);
static_assert(kToAlaw[0] == 0xD5 && kToAlaw[16] == 0xD4 && kToAlaw[0xFFF8] == 0x55);
static_assert(kToAlaw[0x7FFF] == 0xAA && kToAlaw[0x8000] == 0x2A);
static_assert(kToLin8[511] == 128 && kToLin8[0x7FFF] == 255 && kToLin8[0x8000] == 0);
static_assert(kLin8ToUlaw[128] == 0xFF && kUlawToLin8[0xFF] == 128 && kUlawToLin8[0x80] == 253);

std::uint16_t bits16(std::int32_t word) {
  return static_cast<std::uint16_t>(word);
}

}  // namespace
}  // namespace kvr::audio

using namespace kvr::audio;

extern "C" {

KVR_API uint8_t Lin16_to_Lin8(int32_t sample) noexcept {
  return kToLin8[bits16(sample)];
}

KVR_API int16_t Lin8_to_Lin16(int32_t sample) noexcept {
  return lin8_to_lin16(low8(sample));
}

KVR_API uint8_t Lin16_to_Alaw(int32_t sample) noexcept {
  return kToAlaw[bits16(sample)];
}

KVR_API int32_t Alaw_to_Lin16(int32_t code) noexcept {
  return kAlawDecode[low8(code)];
}

KVR_API uint8_t Lin16_to_Ulaw(int32_t sample) noexcept {
  return kToUlaw[bits16(sample)];
}

KVR_API int32_t Ulaw_to_Lin16(int32_t code) noexcept {
  return kUlawDecode[low8(code)];
}

KVR_API uint8_t Ulaw_to_Lin8(int32_t code) noexcept {
  return kUlawToLin8[low8(code)];
}

KVR_API uint8_t Lin8_to_Ulaw(int32_t sample) noexcept {
  return kLin8ToUlaw[low8(sample)];
}

KVR_API uint8_t linearToulaw(int32_t sample) noexcept {
  // Within 16 bits the table encoder is the search encoder with 0x02 in place of 0x00.
  if (static_cast<uint32_t>(sample) + 32768u < 65536u) {
    uint8_t code = kToUlaw[bits16(sample)];
    return code == 0 ? 0x02 : code;
  }
  return linear_to_ulaw(sample);
}

KVR_API int32_t ulawTolinear(int32_t code) noexcept {
  return kUlawDecode[low8(code)];
}

KVR_API int16_t* ulawTolinearbuf(const uint8_t* codes, int32_t n, int32_t* outSize) noexcept {
  // 2 * n must be a byte count that the 32-bit size can report.
  if (n < 0 || n > INT32_MAX / 2 || (codes == nullptr && n > 0)) return nullptr;
  auto* out = static_cast<int16_t*>(Allocate(static_cast<uint32_t>(n) * 2u));
  if (out == nullptr) return nullptr;
  decode_ulaw(codes, static_cast<std::size_t>(n), out);
  if (outSize != nullptr) *outSize = n * 2;
  return out;
}

}  // extern "C"
