// tests/audio/gain_test.cpp: the gain identity over every level and sample, the gain of each
// encoding, the result codes, and the percent mapping.
#include "KavroCommon.h"
#include "audio/audio_internal.h"
#include "audio/codec_reference.h"
#include "common/gain_reference.h"
#include "testing/hooks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using ref::gain_float_rule;
using ref::gain_integer_rule;

// The expected 16-bit sample for any level. The subtraction is unsigned so that it wraps instead
// of overflowing, and only the low 16 bits count: level 65587 gives 65537, d becomes 1, and the
// integer rule runs as for level 51. A d outside -50 to 50 goes to the float rule with the level
// as given.
int gain_ref(int x, int level) {
  int d = static_cast<int16_t>(static_cast<uint32_t>(level) - 50u);
  return (d >= -50 && d <= 50) ? gain_integer_rule(x, d + 50) : gain_float_rule(x, level);
}

// Sample x sits at index x + 32768, which the tests below use to find the input of each result.
std::vector<int16_t> every_sample() {
  std::vector<int16_t> s;
  for (int x = -32768; x <= 32767; ++x) s.push_back(static_cast<int16_t>(x));
  return s;
}

// The record works on the vector's own storage, so the gain shows up in s. The samples pointer is
// cleared before KVTWaveFree because that memory belongs to the vector and must not be released
// with the record.
int32_t gain16(std::vector<int16_t>& s, int32_t level) {
  KvtWave* w = KVTWaveAlloc(s.data(), static_cast<int32_t>(s.size()), 8000);
  int32_t rc = KVTGain(w, level);
  w->samples = nullptr;
  KVTWaveFree(w);
  return rc;
}

// Compares the two reference rules with each other, without the library. Since they agree from 0
// to 100, it makes no difference there which of them gain_ref picks.
TEST(GainIdentity, FloatRuleEqualsIntegerRuleForLevels0To100) {
  for (int level = 0; level <= 100; ++level) {
    for (int x = -32768; x <= 32767; ++x) {
      ASSERT_EQ(gain_float_rule(x, level), gain_integer_rule(x, level))
          << "level " << level << " x " << x;
    }
  }
}

TEST(GainIdentity, KVTGainEqualsIntegerRuleForEveryLevelAndSample) {
  for (bool vector : {true, false}) {
    bool before = kvr::audio::use_vector_kernels(vector);
    for (int level = 0; level <= 100; ++level) {
      // The gain works in place, so each level needs a fresh set of samples.
      std::vector<int16_t> s = every_sample();
      ASSERT_EQ(gain16(s, level), 0);
      for (int x = -32768; x <= 32767; ++x) {
        ASSERT_EQ(s[x + 32768], gain_integer_rule(x, level))
            << "level " << level << " x " << x << (vector ? " vector" : " baseline");
      }
    }
    kvr::audio::use_vector_kernels(before);
  }
}

// -32718 and 32817 give the lowest and highest d that 16 bits hold, -32768 and 32767. Levels whose
// d wraps back into -50 to 50 are checked against the integer rule through gain_ref.
TEST(GainIdentity, LevelsOutside0To100FollowTheFloatRule) {
  // 65586 and -65486 wrap to the 16-bit d of levels 100 and 0; 65586 + 1 wraps to 101; the
  // extreme words wrap to the d of levels 0 and -1.
  for (int level : {-32718, -1000, -51, -1, 101, 102, 150, 1000, 32817, 65586, 65587, -65486,
                    INT32_MIN, INT32_MAX}) {
    std::vector<int16_t> s = every_sample();
    ASSERT_EQ(gain16(s, level), 0);
    for (int x = -32768; x <= 32767; ++x) {
      ASSERT_EQ(s[x + 32768], gain_ref(x, level)) << "level " << level << " x " << x;
    }
  }
}

struct SampleCase {
  int level;
  int in;
  int out;
};

// The values follow sample * level / 50, cut toward zero: 12345 at level 51 is 12591.9 and gives
// 12591. At level 100, 20000 would be 40000 and is held at 32767.
TEST(Gain16, ListedValues) {
  const SampleCase kCases[] = {{60, 1000, 1200},   {60, -1000, -1200},  {40, 1000, 800},
                               {75, 100, 150},     {51, 12345, 12591},  {49, 12345, 12098},
                               {80, 20000, 32000}, {100, 20000, 32767}, {0, -32768, 0},
                               {0, 32767, 0},      {51, -31900, -32538}};
  for (const SampleCase& c : kCases) {
    std::vector<int16_t> s{static_cast<int16_t>(c.in)};
    ASSERT_EQ(gain16(s, c.level), 0);
    EXPECT_EQ(s[0], c.out) << "level " << c.level << " in " << c.in;
  }
}

TEST(Gain16, LengthBoundsTheWork) {
  std::vector<int16_t> s{1000, 1000, 1000, 1000};
  KvtWave* w = KVTWaveAlloc(s.data(), 4, 8000);
  // The length is lowered below the four samples present: level 100 doubles the first two and must
  // leave the rest. A negative length changes nothing and still returns 0.
  w->length = 2;
  EXPECT_EQ(KVTGain(w, 100), 0);
  EXPECT_EQ(s, (std::vector<int16_t>{2000, 2000, 1000, 1000}));
  w->length = -3;
  EXPECT_EQ(KVTGain(w, 100), 0);
  EXPECT_EQ(s, (std::vector<int16_t>{2000, 2000, 1000, 1000}));
  w->samples = nullptr;
  KVTWaveFree(w);
}

TEST(Gain16, UntouchedCases) {
  std::vector<int16_t> s{1000, -1000};
  KvtWave* w = KVTWaveAlloc(s.data(), 2, 8000);
  EXPECT_EQ(KVTGain(w, 50), 0);
  EXPECT_EQ(KVTGain(w, 50 + 65536), 0);  // d is 0 as a 16-bit value
  w->flags = 2;
  EXPECT_EQ(KVTGain(w, 100), 0);
  // Cleared again so that the flag has no part in the format checks below.
  w->flags = 0;
  EXPECT_EQ(s, (std::vector<int16_t>{1000, -1000}));
  EXPECT_EQ(KVTGain(nullptr, 100), 0);
  for (uint16_t tag : {1, 6, 7}) {  // a record without samples has nothing to change
    KvtWave* empty = KVTWaveAlloc2(nullptr, 100, 8000, 2, tag, 1);
    EXPECT_EQ(KVTGain(empty, 100), 0) << tag;
    KVTWaveFree(empty);
  }
  // Pairs of format tag and bytes per sample that the gain does not support. They return -136 and
  // leave the samples alone, unlike the cases above, which report success.
  for (auto [tag, bytes] : {std::pair<uint16_t, int32_t>{1, 4}, {2, 2}, {1, 0}, {3, 1}}) {
    w->formatTag = tag;
    w->bytesPerSample = bytes;
    EXPECT_EQ(KVTGain(w, 100), -136) << tag << "/" << bytes;
  }
  EXPECT_EQ(s, (std::vector<int16_t>{1000, -1000}));
  w->samples = nullptr;
  KVTWaveFree(w);
}

enum class Enc { kLin8, kUlaw, kAlaw };

// The expected byte: decode to 16 bits, apply the gain, encode again. For 8-bit linear code 100 at
// level 60, -7168 becomes -8601, which encodes as 95.
int byte_ref(Enc e, int code, int level) {
  switch (e) {
    case Enc::kLin8:
      return ref::lin16_to_lin8(gain_ref(ref::lin8_to_lin16(code), level));
    case Enc::kUlaw:
      return ref::lin16_to_ulaw(gain_ref(ref::ulaw_to_lin16(code), level));
    case Enc::kAlaw:
      return ref::lin16_to_alaw(gain_ref(ref::alaw_to_lin16(code), level));
  }
  // Reached only by a value outside the enum; -1 matches no byte.
  return -1;
}

// The codes are taken by value, so the caller's list stays as it was and can serve for the next
// level.
std::vector<uint8_t> gain_bytes(Enc e, std::vector<uint8_t> s, int level) {
  uint16_t tag = e == Enc::kLin8 ? 1 : (e == Enc::kUlaw ? 7 : 6);
  // Companded data is one byte per sample whatever bytesPerSample says.
  int32_t bytes = e == Enc::kLin8 ? 1 : 2;
  KvtWave* w = KVTWaveAlloc2(s.data(), static_cast<int32_t>(s.size()), 8000, bytes, tag, 1);
  EXPECT_EQ(KVTGain(w, level), 0);
  w->samples = nullptr;
  KVTWaveFree(w);
  return s;
}

TEST(GainBytes, EveryCodeAtManyLevels) {
  std::vector<uint8_t> all(256);
  for (int c = 0; c < 256; ++c) all[c] = static_cast<uint8_t>(c);
  for (Enc e : {Enc::kLin8, Enc::kUlaw, Enc::kAlaw}) {
    // 101, 200 and -7 reach the float rule. Level 50 is absent: the reference would still decode
    // and encode there, and 8-bit linear 129 would come back as 128.
    for (int level : {0, 1, 25, 40, 49, 51, 60, 75, 99, 100, 101, 200, -7}) {
      std::vector<uint8_t> out = gain_bytes(e, all, level);
      for (int c = 0; c < 256; ++c) {
        ASSERT_EQ(out[c], byte_ref(e, c, level)) << static_cast<int>(e) << " " << level << " " << c;
      }
    }
  }
}

struct ByteCase {
  Enc enc;
  int level;
  int in;
  int out;
};

// A-law 0xD5 decodes to 8, doubles to 16 at level 100 and encodes as 0xD4. Mu-law 0x80 is already
// the loudest code, so doubling it clips and gives 0x80 again.
TEST(GainBytes, ListedValues) {
  const ByteCase kCases[] = {
      {Enc::kLin8, 100, 200, 255},   {Enc::kLin8, 100, 130, 132},   {Enc::kLin8, 75, 129, 128},
      {Enc::kLin8, 60, 100, 95},     {Enc::kLin8, 40, 60, 74},      {Enc::kUlaw, 100, 0x80, 0x80},
      {Enc::kUlaw, 100, 0x90, 0x80}, {Enc::kUlaw, 60, 0xCE, 0xCB},  {Enc::kAlaw, 100, 0xD5, 0xD4},
      {Enc::kAlaw, 100, 0xAA, 0xAA}, {Enc::kAlaw, 100, 0x2A, 0x2A}, {Enc::kAlaw, 60, 0xFA, 0xE7},
  };
  for (const ByteCase& c : kCases) {
    auto out = gain_bytes(c.enc, {static_cast<uint8_t>(c.in)}, c.level);
    EXPECT_EQ(out[0], c.out) << static_cast<int>(c.enc) << " level " << c.level << " in " << c.in;
  }
  // 128 and 0xFF stand for sample 0, which no gain can move, so silence must stay silence at each
  // level.
  for (int level = 0; level <= 100; ++level) {
    EXPECT_EQ(gain_bytes(Enc::kLin8, {128}, level)[0], 128) << level;
    EXPECT_EQ(gain_bytes(Enc::kUlaw, {0xFF}, level)[0], 0xFF) << level;
  }
}

TEST(ChangeVolume, ResultCodesInOrder) {
  int16_t s[2] = {1000, -1000};
  // The level is judged first: null samples, length 0 and 3 bytes per sample are all wrong here,
  // yet the answer is the -3 of an unchanged level.
  EXPECT_EQ(LinearInPlaceChangeVolume(nullptr, 0, 3, 1, 50), -3);
  EXPECT_EQ(LinearInPlaceChangeVolume(s, 2, 2, 1, 50 + 65536), -3);
  EXPECT_EQ(LinearInPlaceChangeVolume(nullptr, 2, 2, 1, 60), -2);
  EXPECT_EQ(LinearInPlaceChangeVolume(s, 0, 2, 1, 60), -2);
  EXPECT_EQ(LinearInPlaceChangeVolume(s, 2, 3, 1, 60), -1);
  EXPECT_EQ(LinearInPlaceChangeVolume(s, 2, 0, 1, 60), -1);
  EXPECT_EQ(s[0], 1000);
  EXPECT_EQ(LinearInPlaceChangeVolume(s, 2, 2, 2, 60), 0);  // unsupported format: still 0
  EXPECT_EQ(s[0], 1000);
}

// The buffers are on the stack, so the function must neither free nor replace them. Equal byte
// counts before and after show that it leaves no block of its own behind.
TEST(ChangeVolume, ChangesTheCallersBufferAndKeepsIt) {
  uint32_t before = 0;
  KvrMemGetActualBytes(nullptr, nullptr, &before);
  int16_t s[3] = {1000, -1000, 20000};
  EXPECT_EQ(LinearInPlaceChangeVolume(s, 3, 2, 1, 60), 0);
  EXPECT_EQ(s[0], 1200);
  EXPECT_EQ(s[1], -1200);
  EXPECT_EQ(s[2], 24000);
  uint8_t mu[2] = {0xCE, 0xFF};
  EXPECT_EQ(LinearInPlaceChangeVolume(mu, 2, 1, 7, 60), 0);
  EXPECT_EQ(mu[0], 0xCB);
  EXPECT_EQ(mu[1], 0xFF);
  uint32_t after = 0;
  KvrMemGetActualBytes(nullptr, nullptr, &after);
  EXPECT_EQ(after, before);
}

TEST(PercentMapping, Table) {
  struct MapCase {
    int32_t percent, low, mid, high, out;
  };
  // Percent 0 maps to low, 50 to mid and 100 to high, with a straight line on each side that runs
  // on past the ends: 150 gives 300. Fractions are cut toward zero, so 6.6 gives 6 and -6.6 gives
  // -6. In the last two rows 3000000000 wraps to -1294967296, which turns the results negative.
  const MapCase kCases[] = {
      {0, 0, 100, 200, 0},
      {25, 0, 100, 200, 50},
      {50, 0, 100, 200, 100},
      {75, 0, 100, 200, 150},
      {100, 0, 100, 200, 200},
      {33, 0, 10, 20, 6},
      {33, 0, -10, 0, -6},
      {67, 0, 10, 20, 13},
      {150, 0, 100, 200, 300},
      {-10, 0, 100, 200, -20},
      {50, 7, -3, 9, -3},
      {49, 0, 1000, 0, 980},
      // 100 x 30000000 passes 2^31: every step is 32-bit and wraps as the machine's does.
      {10, 0, 30000000, 0, -2589934},
      {90, 0, 0, 30000000, -10359737}};
  for (const MapCase& c : kCases) {
    EXPECT_EQ(PercentLinearMapping(c.percent, c.low, c.mid, c.high), c.out)
        << c.percent << " " << c.low << " " << c.mid << " " << c.high;
  }
}

}  // namespace
