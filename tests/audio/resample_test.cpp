// tests/audio/resample_test.cpp: linear resampling against the listed examples, against the
// 32-bit rule where it does not wrap, and on buffers long enough to wrap 32-bit positions.
#include "KavroCommon.h"
#include "audio/audio_internal.h"
#include "testing/hooks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Runs a check with the vectorised loops and again with the baseline ones.
template <typename Check>
void with_each_kernel(Check check) {
  // The value handed back by use_vector_kernels goes back in after the check, so a pass leaves the
  // setting as it found it. An ASSERT that fails inside the check returns from the check alone, so
  // the restore and the second pass still run.
  for (bool vector : {true, false}) {
    SCOPED_TRACE(vector ? "vector kernels" : "baseline kernels");
    bool before = kvr::audio::use_vector_kernels(vector);
    check();
    kvr::audio::use_vector_kernels(before);
  }
}

// Samples are widened to 32 bits, so 8-bit and 16-bit conversions compare against the same vector
// type.
struct Result {
  int32_t rc;
  std::vector<int32_t> out;
};

template <typename Sample>
Result convert(const std::vector<Sample>& src, int32_t from, int32_t to) {
  // Both outputs start with values no conversion would leave, so the null and 0 expected below
  // must have been written by the call itself.
  void* buf = reinterpret_cast<void*>(1);
  int32_t n = -1;
  Result r;
  r.rc =
      LinearConvertSampleRate(src.empty() ? nullptr : src.data(), static_cast<uint32_t>(src.size()),
                              &buf, &n, from, to, sizeof(Sample));
  if (r.rc == 0 && buf != nullptr) {
    const Sample* s = static_cast<const Sample*>(buf);
    r.out.assign(s, s + n);
    // The caller owns the returned buffer; its samples are copied out before it is released.
    Deallocate(buf);
  } else {
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(n, 0);
  }
  return r;
}

// The rule in 32-bit arithmetic exactly as written, for sizes where it does not wrap.
template <typename Sample>
std::vector<int32_t> rule32(const std::vector<Sample>& src, int32_t from, int32_t to) {
  // Ratio and step are whole thousandths, rounded down: 11025 -> 8000 gives 8000000 / 11025 = 725
  // and 11025000 / 8000 = 1378.
  int32_t ratio = to * 1000 / from;
  uint32_t count = static_cast<uint32_t>(src.size());
  // The size is in bytes and rounds down twice: 11 16-bit samples at ratio 725 give 15950 / 1000 =
  // 15 bytes, hence 7 samples.
  uint32_t size = static_cast<uint32_t>(ratio) * count * sizeof(Sample) / 1000u;
  int32_t step = from * 1000 / to;
  uint32_t n = size / sizeof(Sample);
  std::vector<int32_t> out;
  int32_t t = 0;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t pos = t / 1000;
    int32_t frac = t - 1000 * pos;
    // The last sample has no right neighbour, so it is repeated. With an empty source n is 0, and
    // count - 1 is never evaluated.
    if (static_cast<uint32_t>(pos + 1) > count - 1) {
      out.push_back(src[count - 1]);
    } else {
      // The division truncates toward zero: halfway between -1 and -2 is -1500 / 1000 = -1, not
      // -2.
      out.push_back((src[pos] * (1000 - frac) + src[pos + 1] * frac) / 1000);
    }
    t += step;
  }
  return out;
}

struct Example {
  const char* name;
  std::vector<int16_t> src;
  int32_t from, to;
  std::vector<int32_t> out;
};

TEST(Resample, ListedExamples) {
  // In eleven_to_eight the second output lies at 1378, which is sample 1 plus 378 thousandths: (20
  // * 622 + 30 * 378) / 1000 = 23.
  const Example kExamples[] = {
      {"double", {0, 100, 200, 300}, 8000, 16000, {0, 50, 100, 150, 200, 250, 300, 300}},
      {"halve", {0, 100, 200, 300, 400}, 16000, 8000, {0, 200}},
      {"negative_halves", {-1, -2, -3, -4}, 8000, 16000, {-1, -1, -2, -2, -3, -3, -4, -4}},
      {"eleven_to_eight",
       {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110},
       11025,
       8000,
       {10, 23, 37, 51, 65, 78, 92}},
      {"single_doubled", {-1234}, 8000, 16000, {-1234, -1234}},
      {"empty", {}, 8000, 16000, {}},
      // Rates of one sign give the same ratio and step as their magnitudes.
      {"both_rates_negative",
       {0, 100, 200, 300},
       -8000,
       -16000,
       {0, 50, 100, 150, 200, 250, 300, 300}},
      {"opposite_rates_no_samples", {}, -8000, 16000, {}},
  };
  for (const Example& e : kExamples) {
    Result r = convert(e.src, e.from, e.to);
    EXPECT_EQ(r.rc, 0) << e.name;
    EXPECT_EQ(r.out, e.out) << e.name;
  }
  Result r8 = convert(std::vector<int8_t>{0, 100, -56, 127, -128}, 16000, 8000);
  EXPECT_EQ(r8.rc, 0);
  EXPECT_EQ(r8.out, (std::vector<int32_t>{0, -56}));
  // 200 - 256 is -56, the byte 200 read as signed. The fourth output is therefore (100 * 500 - 56
  // * 500) / 1000 = 22.
  r8 = convert(std::vector<int8_t>{0, 100, 200 - 256, 127}, 8000, 16000);
  EXPECT_EQ(r8.out, (std::vector<int32_t>{0, 50, 100, 22, -56, 35, 127, 127}));
}

TEST(Resample, MatchesThe32BitRuleWhereItDoesNotWrap) {
  with_each_kernel([] {
    const int32_t kRates[] = {1, 999, 6000, 8000, 11025, 16000, 22050, 44100, 48000, 96000};
    // Seeded inside the check, so both kernel passes convert the same data.
    std::mt19937 rng(11);
    for (int32_t from : kRates) {
      for (int32_t to : kRates) {
        // The count can be 0, in which case convert passes a null source.
        size_t count = rng() % 300;
        std::vector<int16_t> s16(count);
        std::vector<int8_t> s8(count);
        for (size_t i = 0; i < count; ++i) {
          s16[i] = static_cast<int16_t>(rng());
          s8[i] = static_cast<int8_t>(rng());
        }
        // The product is the output count in thousandths, so at most 20000 outputs are compared.
        // This also keeps the products in rule32 far below 2^32.
        if (static_cast<uint64_t>(to) * 1000 / from * count > 20000000) continue;  // keep it small
        Result r16 = convert(s16, from, to);
        ASSERT_EQ(r16.rc, 0);
        ASSERT_EQ(r16.out, rule32(s16, from, to)) << from << "->" << to << " n " << count;
        Result r8 = convert(s8, from, to);
        ASSERT_EQ(r8.rc, 0);
        ASSERT_EQ(r8.out, rule32(s8, from, to)) << from << "->" << to << " n " << count;
      }
    }
  });
}

TEST(Resample, ShortBuffersNearTheirEnd) {
  // Every length from 1 to 40: the last interpolated outputs sit right before the end.
  with_each_kernel([] {
    // The pair 7 -> 20000 has a step of 7000 / 20000 = 0, so the position never moves and every
    // output equals the first sample.
    for (auto [from, to] : {std::pair{8000, 16000},
                            {11025, 8000},
                            {16000, 8000},
                            {8000, 8000},
                            {8000, 44100},
                            {48000, 8000},
                            {7, 20000}}) {
      for (size_t count = 1; count <= 40; ++count) {
        std::vector<int16_t> s16(count);
        std::vector<int8_t> s8(count);
        for (size_t i = 0; i < count; ++i) {
          // The unsigned arithmetic wraps for small i, and the cast brings it back: i = 0 gives
          // -30000.
          s16[i] = static_cast<int16_t>(i * 4099 - 30000);
          s8[i] = static_cast<int8_t>(i * 37 - 120);
        }
        ASSERT_EQ(convert(s16, from, to).out, rule32(s16, from, to)) << from << "->" << to;
        ASSERT_EQ(convert(s8, from, to).out, rule32(s8, from, to)) << from << "->" << to;
      }
    }
  });
}

// Position t = i * step, its whole part and its thousandths, for any length.
template <typename Sample>
std::vector<int32_t> rule64(const std::vector<Sample>& src, int64_t n, int64_t step) {
  std::vector<int32_t> out(static_cast<size_t>(n));
  int64_t count = static_cast<int64_t>(src.size());
  for (int64_t i = 0; i < n; ++i) {
    // The position comes from the index in 64 bits, so no length used here can wrap it. The caller
    // passes n and step already worked out.
    int64_t t = i * step;
    int64_t pos = t / 1000;
    int32_t frac = static_cast<int32_t>(t % 1000);
    out[i] = pos + 1 > count - 1 ? src[count - 1]
                                 : (src[pos] * (1000 - frac) + src[pos + 1] * frac) / 1000;
  }
  return out;
}

TEST(Resample, LongBuffersKeepTheirSizeAndPositions) {
  // 1.2 million samples doubled pass 2^32 in the size product; 2.4 million at 11025 -> 8000 pass
  // 2^31 in the position.
  struct Long {
    uint32_t count;
    int32_t from, to;
    int64_t ratio, step;
  };
  // Each row passes one limit: 1200000 * 2000 * 2 bytes = 4.8e9 is over 2^32, and 1740000 outputs
  // * 1378 = 2.4e9 is over 2^31.
  const Long kLong[] = {{1200000, 8000, 16000, 2000, 500}, {2400000, 11025, 8000, 725, 1378}};
  with_each_kernel([&] {
    for (const Long& l : kLong) {
      std::vector<int16_t> src(l.count);
      for (uint32_t i = 0; i < l.count; ++i) src[i] = static_cast<int16_t>((i * 7919u) & 0xFFFF);
      Result r = convert(src, l.from, l.to);
      ASSERT_EQ(r.rc, 0);
      int64_t n = l.ratio * l.count / 1000;
      ASSERT_EQ(static_cast<int64_t>(r.out.size()), n);
      EXPECT_TRUE(r.out == rule64(src, n, l.step)) << l.from << "->" << l.to;
    }
  });
  // 8-bit samples over several vector blocks.
  std::vector<int8_t> src8(300001);
  for (size_t i = 0; i < src8.size(); ++i) src8[i] = static_cast<int8_t>(i * 131);
  with_each_kernel([&] {
    // The third number is the step rule64 needs, from * 1000 / to, and must change along with the
    // rates.
    for (auto [from, to, step] : {std::tuple{8000, 16000, 500}, {11025, 8000, 1378}}) {
      Result r = convert(src8, from, to);
      ASSERT_EQ(r.rc, 0);
      EXPECT_TRUE(r.out == rule64(src8, static_cast<int64_t>(r.out.size()), step));
    }
  });
}

TEST(Resample, Failures) {
  uint32_t before = 0;
  // Bytes in use before the refused calls; the equal figure after them shows that no refusal keeps
  // a block.
  KvrMemGetActualBytes(nullptr, nullptr, &before);
  int16_t s[4] = {1, 2, 3, 4};
  void* buf = s;
  int32_t n = 9;
  EXPECT_EQ(LinearConvertSampleRate(s, 4, &buf, &n, 8000, 16000, 3), -1);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(n, 0);
  // With one output pointer null, the call must still reset the other.
  n = 9;
  EXPECT_EQ(LinearConvertSampleRate(s, 4, nullptr, &n, 8000, 16000, 2), -1);
  EXPECT_EQ(n, 0);
  buf = s;
  EXPECT_EQ(LinearConvertSampleRate(s, 4, &buf, nullptr, 8000, 16000, 2), -1);
  EXPECT_EQ(buf, nullptr);
  struct Bad {
    const char* name;
    const void* src;
    uint32_t count;
    int32_t from, to;
  };
  // The source holds only 4 samples, so the oversized counts must be refused before it is read.
  // 1073741824 samples at ratio 2000 make 2147483648 outputs, one more than an int32_t count can
  // hold. In huge_ratio even a 64-bit product of ratio and count would overflow. Rates of opposite
  // sign fail here because there are samples; with none, ListedExamples expects success.
  const Bad kBad[] = {
      {"source_rate_0", s, 4, 0, 8000},
      {"target_rate_0", s, 4, 8000, 0},
      {"negative_source_rate", s, 4, -8000, 16000},
      {"negative_target_rate", s, 4, 8000, -16000},
      {"null_source", nullptr, 4, 8000, 16000},
      {"too_many_out", s, 0xFFFFFFFFu, 8000, 16000},
      {"just_too_many_out", s, 1073741824u, 8000, 16000},  // 2^31 outputs
      {"huge_ratio", s, 0xFFFFFFFFu, 1, 2147483647},
  };
  for (const Bad& b : kBad) {
    // Primed again for each case, since the one before leaves null and 0.
    buf = s;
    n = 9;
    EXPECT_EQ(LinearConvertSampleRate(b.src, b.count, &buf, &n, b.from, b.to, 2), -1) << b.name;
    EXPECT_EQ(buf, nullptr) << b.name;
    EXPECT_EQ(n, 0) << b.name;
  }
  uint32_t after = 0;
  KvrMemGetActualBytes(nullptr, nullptr, &after);
  EXPECT_EQ(after, before);
  // A null source with no samples is an empty conversion.
  EXPECT_EQ(LinearConvertSampleRate(nullptr, 0, &buf, &n, 8000, 16000, 2), 0);
  // Even an empty result comes with a block, which the caller has to release.
  EXPECT_NE(buf, nullptr);
  EXPECT_EQ(n, 0);
  Deallocate(buf);
}

}  // namespace
