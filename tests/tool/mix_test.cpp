// tests/tool/mix_test.cpp: the tool's rule for one 16-bit mono sample of a frame of wider or
// float samples: the mean at full precision, rounded once (ties toward +infinity), clipped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tools/kvr_mix.h"

namespace {

using kvr::tool::mix_float_frame;
using kvr::tool::mix_int_frame;

struct IntCase {
  const char* name;
  std::vector<std::int32_t> frame;  // left-justified 32-bit samples
  int channel;                      // 0: the mean
  std::int16_t want;
};

// Left-justified: a 16-bit sample s is s * 65536, a 24-bit one s * 256.
constexpr std::int32_t s16(std::int32_t s) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(s) << 16);
}
constexpr std::int32_t s24(std::int32_t s) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(s) << 8);
}

class MixInt : public testing::TestWithParam<IntCase> {};

TEST_P(MixInt, GivesTheRoundedMean) {
  const IntCase& c = GetParam();
  EXPECT_EQ(mix_int_frame(c.frame.data(), static_cast<int>(c.frame.size()), c.channel), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, MixInt,
    testing::Values(
        IntCase{"mono16", {s16(-1234)}, 0, -1234},
        IntCase{"tie_up", {s24(128)}, 0, 1},    // +0.5 step rounds up
        IntCase{"tie_neg", {s24(-128)}, 0, 0},  // -0.5 step rounds up, to 0
        IntCase{"below_tie", {s24(127)}, 0, 0}, IntCase{"neg_past_tie", {s24(-129)}, 0, -1},
        IntCase{"max24", {s24(0x7FFFFF)}, 0, 32767},  // 32767.996 clips
        IntCase{"min32", {std::numeric_limits<std::int32_t>::min()}, 0, -32768},
        IntCase{"max32", {std::numeric_limits<std::int32_t>::max()}, 0, 32767},
        IntCase{"stereo_half", {s16(1), s16(2)}, 0, 2},               // 1.5 up
        IntCase{"stereo_neg_half", {s16(-1), s16(-2)}, 0, -1},        // -1.5 up
        IntCase{"stereo_extremes", {s16(32767), s16(-32768)}, 0, 0},  // -0.5 up
        IntCase{
            "full_scale_pair",
            {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()},
            0,
            32767},  // no overflow in the sum
        // Six channels: a sixth of a step is kept until the one rounding (sum 3, mean 0.5).
        IntCase{"six_thirds", {s16(1), s16(1), s16(1), 0, 0, 0}, 0, 1},
        IntCase{"six_below", {s16(1), s16(1), 0, 0, 0, 0}, 0, 0},
        IntCase{"channel_two", {s16(5), s16(-7)}, 2, -7},
        IntCase{"channel_one", {s16(5), s16(-7)}, 1, 5}),
    [](const testing::TestParamInfo<IntCase>& info) { return std::string(info.param.name); });

struct FloatCase {
  const char* name;
  std::vector<double> frame;
  int channel;
  std::int16_t want;
};

class MixFloat : public testing::TestWithParam<FloatCase> {};

TEST_P(MixFloat, ScalesBy32768AndRoundsOnce) {
  const FloatCase& c = GetParam();
  EXPECT_EQ(mix_float_frame(c.frame.data(), static_cast<int>(c.frame.size()), c.channel), c.want);
}

constexpr double kStep = 1.0 / 32768;

INSTANTIATE_TEST_SUITE_P(
    Frames, MixFloat,
    testing::Values(FloatCase{"one", {1.0}, 0, 32767}, FloatCase{"minus_one", {-1.0}, 0, -32768},
                    FloatCase{"over", {1.5}, 0, 32767}, FloatCase{"under", {-7.0}, 0, -32768},
                    FloatCase{"quarter", {0.25}, 0, 8192}, FloatCase{"tie_up", {0.5 * kStep}, 0, 1},
                    FloatCase{"tie_neg", {-0.5 * kStep}, 0, 0},
                    FloatCase{"tie_three", {2.5 * kStep}, 0, 3},
                    FloatCase{"tie_neg_three", {-2.5 * kStep}, 0, -2},
                    // Just below a tie: floor(v + 0.5) in doubles would round it up.
                    FloatCase{"below_tie", {std::nextafter(0.5, 0.0) * kStep}, 0, 0},
                    FloatCase{"nan", {std::nan("")}, 0, 0}, FloatCase{"inf", {HUGE_VAL}, 0, 32767},
                    FloatCase{"stereo_mean", {0.5, -0.25}, 0, 4096},
                    FloatCase{"stereo_half_steps", {kStep, 2 * kStep}, 0, 2},
                    FloatCase{"channel_two", {0.5, -0.25}, 2, -8192}),
    [](const testing::TestParamInfo<FloatCase>& info) { return std::string(info.param.name); });

}  // namespace
