// audio/audio_internal.h: the sample rules as constexpr functions and tables, shared by the
// exported converters and the gain kernels (g711.h holds what other subsystems convert with).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/g711.h"

namespace kvr::audio {

// Segment ends 2^(8+i) - 1 of the segment search.
inline constexpr std::array<std::int32_t, 8> kSegmentEnd{0xFF,  0x1FF,  0x3FF,  0x7FF,
                                                         0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};
static_assert(kSegmentEnd[0] == (1 << 8) - 1 && kSegmentEnd[7] == (1 << 15) - 1);

inline constexpr std::int32_t kUlawClip = 32635;

// Exponent table: floor(log2 i), with 0 for i = 0 and 1.
constexpr std::array<std::uint8_t, 256> make_exponent_table() {
  std::array<std::uint8_t, 256> t{};
  for (int i = 2; i < 256; ++i) {
    int e = 0;
    while ((i >> (e + 1)) != 0) ++e;
    t[i] = static_cast<std::uint8_t>(e);
  }
  return t;
}
inline constexpr auto kExponent = make_exponent_table();
static_assert(kExponent[0] == 0 && kExponent[1] == 0 && kExponent[2] == 1 && kExponent[3] == 1);
static_assert(kExponent[4] == 2 && kExponent[127] == 6 && kExponent[128] == 7);
static_assert(kExponent[255] == 7);

constexpr std::uint8_t low8(std::int32_t word) {
  return static_cast<std::uint8_t>(word);
}

// Bit index of the highest set bit; v is never 0 where it is used.
constexpr int top_bit(std::uint32_t v) {
  return 31 ^ __builtin_clz(v);
}

constexpr std::uint8_t lin16_to_lin8(std::int16_t x) {
  int q = x / 256;
  return static_cast<std::uint8_t>((q >= -1 && q <= 1) ? 128 : q + 128);
}

constexpr std::uint8_t lin16_to_alaw(std::int16_t x) {
  std::int32_t sign = x >> 15;                // 0 or -1
  std::int32_t v = (x ^ sign) + (sign & -7);  // x, or -x - 8: -7..-1 for x from -7 to -1
  std::int32_t clipped = v & ~(v >> 31);      // negative v lies in segment 0
  int s = top_bit(static_cast<std::uint32_t>(clipped | 0xFF)) - 7;
  int shift = s == 0 ? 4 : s + 3;  // segments 0 and 1 share one step size
  int q = (v >> shift) & 0xF;      // arithmetic: a negative v gives 0xF
  int mask = 0xD5 ^ (sign & 0x80);
  return static_cast<std::uint8_t>(((s << 4) | q) ^ mask);
}

constexpr std::int32_t alaw_to_lin16(std::uint8_t code) {
  int v = code ^ 0x55;
  int t = (v & 0xF) << 4;
  int s = (v >> 4) & 7;
  if (s == 0) {
    t += 8;
  } else if (s == 1) {
    t += 0x108;
  } else {
    t = (t + 0x108) << (s - 1);
  }
  return (v & 0x80) ? t : -t;
}

constexpr std::uint8_t lin16_to_ulaw(std::int16_t x) {
  std::int32_t sign = x >> 15;  // 0 or -1
  std::int32_t v = ((x ^ sign) - sign) + kUlawBias;
  // Past the last segment end the code is 0x7F before the mask, the code of 0x7FFF itself.
  v = v > 0x7FFF ? 0x7FFF : v;
  int s = top_bit(static_cast<std::uint32_t>(v)) - 7;  // v >= 132: the segment search's answer
  int mask = 0xFF ^ (sign & 0x80);
  return static_cast<std::uint8_t>(((s << 4) | ((v >> (s + 3)) & 0xF)) ^ mask);
}

constexpr std::int32_t ulaw_to_lin16(std::uint8_t code) {
  int u = static_cast<std::uint8_t>(~code);
  int t = ((u & 0xF) * 8 + kUlawBias) << ((u >> 4) & 7);
  return (u & 0x80) ? kUlawBias - t : t - kUlawBias;
}

// The table encoder takes a whole 32-bit word: only bit 15 decides the sign, and only the upper
// end is clipped, so words outside 16 bits come out as the shifts and the table index make them.
constexpr std::uint8_t linear_to_ulaw(std::int32_t x) {
  std::int32_t sign = (x >> 8) & 0x80;
  std::int32_t neg = -(sign >> 7);  // -1 when bit 15 is set; x is then not INT32_MIN
  x = (x ^ neg) - neg;
  x = x > kUlawClip ? kUlawClip : x;
  x += kUlawBias;
  int e = kExponent[(x >> 7) & 0xFF];
  int m = (x >> (e + 3)) & 0xF;
  auto code = static_cast<std::uint8_t>(~(sign | (e << 4) | m));
  return code == 0 ? 0x02 : code;  // the table encoder never yields 0x00: 0x02 stands in for it
}

inline constexpr auto kAlawDecode = make_decode_table(alaw_to_lin16);

constexpr bool ulaw_decoders_agree() {
  for (int c = 0; c < 256; ++c) {
    if (ulaw_to_lin16(static_cast<std::uint8_t>(c)) != kUlawDecode[c]) return false;
  }
  return true;
}
static_assert(ulaw_decoders_agree());
static_assert(kUlawDecode[0xFF] == 0 && kUlawDecode[0x7F] == 0 && kUlawDecode[0x80] == 32124);
static_assert(kUlawDecode[0x00] == -32124 && kUlawDecode[0x02] == -30076);
static_assert(kAlawDecode[0xD5] == 8 && kAlawDecode[0x55] == -8 && kAlawDecode[0x5A] == -248);
static_assert(kAlawDecode[0xAA] == 32256 && kAlawDecode[0x2A] == -32256);

// Gain results and the level rule shared by KVTGain and its kernels.
inline constexpr std::int32_t kGainUnsupported = -136;
inline constexpr std::int32_t kGainUntouchedFlag = 2;

// Gain of one value by d = level - 50: the integer form x * level / 50, truncated and clipped,
// which equals the floating-point rule for every d from -50 to 50.
constexpr std::int16_t gain_exact(std::int32_t x, std::int32_t level) {
  std::int32_t y = x * level / 50;
  return static_cast<std::int16_t>(y > 32767 ? 32767 : (y < -32768 ? -32768 : y));
}
constexpr bool gain_is_exact(int d) {
  return d >= -50 && d <= 50;
}

// The floating-point rule, for levels outside 0..100.
std::int16_t gain_float(std::int32_t x, std::int16_t d) noexcept;

// In place on n 16-bit samples; picks a vectorised kernel where the processor has one.
void gain16(std::int16_t* samples, std::size_t n, std::int16_t d) noexcept;

// Maps every byte through a 256-entry table (8-bit linear, A-law and mu-law gain).
void map_bytes(std::uint8_t* bytes, std::size_t n, const std::uint8_t* table) noexcept;

// Decodes n mu-law codes into 16-bit samples.
void decode_ulaw(const std::uint8_t* codes, std::size_t n, std::int16_t* out) noexcept;

// n outputs by linear interpolation over count source samples (count >= 1 when n > 0), from
// position 0 on, advancing step thousandths of a sample per output; positions with no sample
// after them give the last sample.
void interpolate16(const std::int16_t* src, std::uint32_t count, std::int16_t* out, std::uint32_t n,
                   std::int64_t step) noexcept;
void interpolate8(const std::int8_t* src, std::uint32_t count, std::int8_t* out, std::uint32_t n,
                  std::int64_t step) noexcept;

}  // namespace kvr::audio
