// audio/g711.h: the mu-law decoding table and the 8-bit linear rule, for the subsystems that
// convert whole buffers inline (the speech file reader); the rest of the sample rules are the
// audio subsystem's own (audio_internal.h).
#pragma once

#include <array>
#include <cstdint>

namespace kvr::audio {

// Mu-law decode bias 132 * (2^e - 1); 132 (0x84) is the bias added before encoding.
inline constexpr std::int32_t kUlawBias = 0x84;
inline constexpr std::array<std::int32_t, 8> kDecodeBias{0, 132, 396, 924, 1980, 4092, 8316, 16764};
static_assert(kDecodeBias[7] == kUlawBias * ((1 << 7) - 1));

constexpr std::int16_t lin8_to_lin16(std::uint8_t b) {
  return static_cast<std::int16_t>((b - 128) * 256);
}

constexpr std::int32_t ulaw_to_linear(std::uint8_t code) {
  int u = static_cast<std::uint8_t>(~code);
  int e = (u >> 4) & 7;
  int magnitude = ((u & 0xF) << (e + 3)) + kDecodeBias[e];
  return (u & 0x80) ? -magnitude : magnitude;
}

template <typename Decoder>
constexpr std::array<std::int16_t, 256> make_decode_table(Decoder decode) {
  std::array<std::int16_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = static_cast<std::int16_t>(decode(static_cast<std::uint8_t>(c)));
  return t;
}
inline constexpr auto kUlawDecode = make_decode_table(ulaw_to_linear);

}  // namespace kvr::audio
