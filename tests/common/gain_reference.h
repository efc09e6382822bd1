// tests/common/gain_reference.h: the gain of one 16-bit value written out from the rule, step by
// step, for the tests and the fuzz targets to compare the library's loops with.
#pragma once

#include <cstdint>

namespace ref {

// Levels 0..100: the integer rule x * level / 50, clipped.
inline int gain_integer_rule(int x, int level) {
  int y = x * level / 50;
  return y > 32767 ? 32767 : (y < -32768 ? -32768 : y);
}

// Any other level: x + (x * d) * 0.02f in double precision, with d = level - 50 as a 16-bit word,
// rounded to single, clipped, truncated. Each step is stored so that an x87 build rounds where a
// double-precision one does.
inline int gain_float_rule(int x, int level) {
  int d = static_cast<std::int16_t>(static_cast<std::uint32_t>(level) - 50u);
  volatile double product = static_cast<double>(x * d) * static_cast<double>(0.02f);
  volatile double sum = product + static_cast<double>(x);
  volatile float y = static_cast<float>(sum);
  if (y > 32767.0f) return 32767;
  if (y < -32768.0f) return -32768;
  return static_cast<int>(y);
}

}  // namespace ref
