// tools/kvr_mix.h: one frame of several channels made into one 16-bit sample: the mean of the
// channels (or one channel) at full precision, rounded once to nearest with ties toward
// +infinity and clipped, as sox -D makes 16-bit samples of wider ones.
#pragma once

#include <cmath>
#include <cstdint>

namespace kvr::tool {

inline constexpr std::int16_t clip16(std::int64_t v) {
  return static_cast<std::int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}

// Integer samples as libsndfile's sf_read_int gives them: left-justified in 32 bits (a 16-bit
// sample s is s * 65536, a 24-bit one s * 256). channel is 1-based; 0 takes the mean of all.
inline std::int16_t mix_int_frame(const std::int32_t* frame, int channels, int channel) {
  std::int64_t sum = 0;
  std::int64_t n = 1;
  if (channel > 0) {
    sum = frame[channel - 1];
  } else {
    for (int c = 0; c < channels; ++c) sum += frame[c];
    n = channels;
  }
  // floor((sum / n + 32768) / 65536), exactly: the mean in units of 16-bit steps, rounded up
  // at a tie.
  const std::int64_t unit = n * 65536;
  const std::int64_t shifted = sum + n * 32768;
  std::int64_t q = shifted / unit;
  if (shifted % unit != 0 && shifted < 0) --q;
  return clip16(q);
}

// Floating-point samples, full scale 1.0 (1.0 gives 32767 after clipping, -1.0 gives -32768);
// NaN gives 0.
inline std::int16_t mix_float_frame(const double* frame, int channels, int channel) {
  double sum = 0;
  int n = 1;
  if (channel > 0) {
    sum = frame[channel - 1];
  } else {
    for (int c = 0; c < channels; ++c) sum += frame[c];
    n = channels;
  }
  const double v = sum / n * 32768.0;
  if (std::isnan(v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  double r = std::floor(v);
  if (v - r >= 0.5) r += 1;  // v - r is exact here; floor(v + 0.5) would round 0.49999... up
  return clip16(static_cast<std::int64_t>(r));
}

}  // namespace kvr::tool
