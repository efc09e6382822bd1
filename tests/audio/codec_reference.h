// tests/audio/codec_reference.h: the sample rules written out step by step, independently of the
// library's tables, for exhaustive comparison.
#pragma once

#include <cstdint>

namespace ref {

// Returns the index of the first upper bound that holds v. Negative values land in segment 0, and
// 8 means v is above 0x7FFF, which the mu-law encoder uses as its clip signal.
inline int segment(int v) {
  static const int kEnds[8] = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};
  for (int i = 0; i < 8; ++i) {
    if (v <= kEnds[i]) return i;
  }
  return 8;
}

// Division truncates toward zero and the quotients -1, 0 and 1 all become 128. So -511..511 is
// silence, 512 gives 130, and 127 and 129 are never produced.
inline int lin16_to_lin8(int x) {
  int q = x / 256;
  if (q == -1 || q == 0 || q == 1) return 128;
  return q + 128;
}

inline int lin8_to_lin16(int b) {
  return (b - 128) * 256;
}

// For -1 to -7, v is still negative: -1 gives v = -7, segment 0 and, after the shift, the low bits
// 0xF, so the code is 0x0F ^ 0x55 = 0x5A.
inline int lin16_to_alaw(int x) {
  int mask, v;
  if (x >= 0) {
    mask = 0xD5;
    v = x;
  } else {
    mask = 0x55;
    v = -x - 8;
  }
  int s = segment(v);
  int q;
  if (s < 2) {
    q = (v >> 4) & 0xF;
  } else {
    q = (v >> (s + 3)) & 0xF;
  }
  return (((s << 4) | q) ^ mask) & 0xFF;
}

inline int alaw_to_lin16(int code) {
  int v = code ^ 0x55;
  int t = (v & 0xF) << 4;
  int s = (v >> 4) & 7;
  switch (s) {
    case 0:
      t += 8;
      break;
    case 1:
      t += 0x108;
      break;
    default:
      t = (t + 0x108) << (s - 1);
  }
  return (v & 0x80) ? t : -t;
}

// The bias of 132 is added to the magnitude before the segment is found: 1000 becomes 1132,
// segment 3, step 1, and 0x31 ^ 0xFF = 0xCE.
inline int lin16_to_ulaw(int x) {
  int v, mask;
  if (x < 0) {
    v = 132 - x;
    mask = 0x7F;
  } else {
    v = x + 132;
    mask = 0xFF;
  }
  int s = segment(v);
  // Reached from magnitude 32636 up, where the biased value passes 0x7FFF. It gives the loudest
  // code of the sign, 0x80 or 0x00.
  if (s == 8) return 0x7F ^ mask;
  return (((s << 4) | ((v >> (s + 3)) & 0xF)) ^ mask) & 0xFF;
}

inline int ulaw_to_lin16(int code) {
  int u = ~code & 0xFF;
  int t = ((u & 0xF) * 8 + 132) << ((u >> 4) & 7);
  return (u & 0x80) ? 132 - t : t - 132;
}

inline int exponent(int i) {
  int e = 0;
  for (int p = 2; p <= i; p *= 2) ++e;  // floor(log2 i), 0 for 0 and 1
  return e;
}

// The sign is bit 15 of the word, not the sign of x: 32768 is negated to -32768 and comes out as
// 0x7F. INT32_MIN has bit 15 clear, so the negation never overflows.
inline int linear_to_ulaw(int32_t x) {
  int sign = (x >> 8) & 0x80;
  if (sign != 0) x = -x;
  if (x > 32635) x = 32635;
  x += 132;
  int e = exponent((x >> 7) & 0xFF);
  int m = (x >> (e + 3)) & 0xF;
  int code = ~(sign | (e << 4) | m) & 0xFF;
  // Code 0 is never returned: -32768 clips to the top step, whose code would be 0, and gives 0x02.
  return code == 0 ? 0x02 : code;
}

// The same values as ulaw_to_lin16 by another sum: 0x02 inverts to 0xFD, so e is 7, m is 13, and
// 13312 + 132 * 127 = 30076, negated.
inline int ulaw_to_linear(int code) {
  int u = ~code & 0xFF;
  int e = (u >> 4) & 7;
  int m = u & 0xF;
  int bias = 132 * ((1 << e) - 1);
  int magnitude = (m << (e + 3)) + bias;
  return (u & 0x80) ? -magnitude : magnitude;
}

}  // namespace ref
