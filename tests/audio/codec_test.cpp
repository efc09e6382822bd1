// tests/audio/codec_test.cpp: every converter over its whole domain against the step-by-step
// rules, the listed values, an independent G.711 decoder (sox), and the mu-law buffer decoder.
#include "KavroCommon.h"
#include "audio/audio_internal.h"
#include "audio/codec_reference.h"
#include "testing/hooks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// Words whose low 16 bits are x, with unrelated high bits that the converters must ignore.
constexpr uint32_t kHighBits[] = {0x00000000u, 0xFFFF0000u, 0x5A5A0000u};

// Masking after the cast to unsigned drops the sign extension of a negative x, which would
// otherwise overwrite the chosen high bits: x = -1 with 0x5A5A0000 gives 0x5A5AFFFF.
int32_t word_with_low16(uint32_t high, int x) {
  return static_cast<int32_t>(high | (static_cast<uint32_t>(x) & 0xFFFFu));
}

// The reference gets the plain sample while the converter gets the word with foreign high bits, so
// a converter that reads beyond the low 16 bits fails under one of the patterns.
TEST(CodecExhaustive, EncodersMatchRulesForEverySample) {
  for (uint32_t high : kHighBits) {
    for (int x = -32768; x <= 32767; ++x) {
      int32_t w = word_with_low16(high, x);
      ASSERT_EQ(Lin16_to_Lin8(w), ref::lin16_to_lin8(x)) << x;
      ASSERT_EQ(Lin16_to_Alaw(w), ref::lin16_to_alaw(x)) << x;
      ASSERT_EQ(Lin16_to_Ulaw(w), ref::lin16_to_ulaw(x)) << x;
    }
  }
  // This encoder gets only sign-extended samples here, because its result depends on the whole
  // word and the high-bit patterns would change it.
  for (int x = -32768; x <= 32767; ++x) ASSERT_EQ(linearToulaw(x), ref::linear_to_ulaw(x)) << x;
}

// The fixed seed makes a failing word come up again on the next run. The reference gets the same
// full word, without reduction to 16 bits.
TEST(CodecExhaustive, TableEncoderTakesTheWholeWord) {
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) {
    auto w = static_cast<int32_t>(rng());
    ASSERT_EQ(linearToulaw(w), ref::linear_to_ulaw(w)) << w;
  }
  // 32768 and -32769 lie just outside the 16-bit range on either side; 65535 and 0x7FFF8000 have
  // low halves that would read as negative samples if the high half were dropped.
  for (int32_t w : {INT32_MIN, INT32_MAX, 32768, -32769, 65535, 0x7FFF8000}) {
    EXPECT_EQ(linearToulaw(w), ref::linear_to_ulaw(w)) << w;
  }
}

// Here the code is the low 8 bits and the rest must be ignored, so 0x12345600 | c has to decode
// like c alone.
TEST(CodecExhaustive, DecodersMatchRulesForEveryCode) {
  for (uint32_t high : {0x000u, 0xFFFFFF00u, 0x12345600u}) {
    for (int c = 0; c < 256; ++c) {
      auto w = static_cast<int32_t>(high | static_cast<uint32_t>(c));
      ASSERT_EQ(Alaw_to_Lin16(w), ref::alaw_to_lin16(c)) << c;
      ASSERT_EQ(Ulaw_to_Lin16(w), ref::ulaw_to_lin16(c)) << c;
      ASSERT_EQ(ulawTolinear(w), ref::ulaw_to_linear(c)) << c;
      ASSERT_EQ(Lin8_to_Lin16(w), ref::lin8_to_lin16(c)) << c;
      // The two direct 8-bit conversions have no rule of their own: each must equal decoding to 16
      // bits and encoding again, including the precision lost on the way.
      ASSERT_EQ(Ulaw_to_Lin8(w), ref::lin16_to_lin8(ref::ulaw_to_lin16(c))) << c;
      ASSERT_EQ(Lin8_to_Ulaw(w), ref::lin16_to_ulaw(ref::lin8_to_lin16(c))) << c;
    }
  }
}

// The two mu-law decoders agree on each code, but the encoders part at the negative end: from
// -32768 to -31612 one gives 0x00 and the other 0x02. The test pins that difference, so making the
// encoders alike would fail it.
TEST(CodecExhaustive, MuLawPairsAgree) {
  for (int c = 0; c < 256; ++c) EXPECT_EQ(Ulaw_to_Lin16(c), ulawTolinear(c)) << c;
  for (int x = -32768; x <= 32767; ++x) {
    uint8_t a = Lin16_to_Ulaw(x);
    uint8_t b = linearToulaw(x);
    if (x >= -32768 && x <= -31612) {
      ASSERT_EQ(a, 0x00) << x;
      ASSERT_EQ(b, 0x02) << x;
    } else {
      ASSERT_EQ(a, b) << x;
    }
  }
}

struct Case {
  const char* name;
  int32_t in;
  int32_t out;
};

using Converter = int32_t (*)(int32_t);
// Gives converters with other signatures the one function-pointer type that Table holds. F is a
// template argument, so each converter gets a plain function of its own and needs no captured
// state. Converters that already have that type go into the table directly.
template <auto F>
int32_t as_word(int32_t x) {
  return static_cast<int32_t>(F(x));
}

struct Table {
  const char* name;
  Converter f;
  std::vector<Case> cases;
};

// Built once, on the first call, and shared by reference. Many inputs sit on either side of a
// step: 511 gives 128 but 512 gives 130 in 8-bit linear, and -8 gives 0x55 but -7 gives 0x5A in
// A-law.
const std::vector<Table>& listed_values() {
  static const std::vector<Table> kTables = {
      {"Lin16_to_Lin8",
       as_word<Lin16_to_Lin8>,
       {{"511", 511, 128},
        {"m511", -511, 128},
        {"512", 512, 130},
        {"m512", -512, 126},
        {"1000", 1000, 131},
        {"m1000", -1000, 125},
        {"max", 32767, 255},
        {"min", -32768, 0}}},
      {"Lin8_to_Lin16",
       as_word<Lin8_to_Lin16>,
       {{"0", 0, -32768},
        {"1", 1, -32512},
        {"127", 127, -256},
        {"128", 128, 0},
        {"129", 129, 256},
        {"255", 255, 32512}}},
      {"Lin16_to_Alaw",
       as_word<Lin16_to_Alaw>,
       {{"0", 0, 0xD5},
        {"16", 16, 0xD4},
        {"m8", -8, 0x55},
        {"m9", -9, 0x55},
        {"m1", -1, 0x5A},
        {"m7", -7, 0x5A},
        {"max", 32767, 0xAA},
        {"min", -32768, 0x2A}}},
      {"Alaw_to_Lin16",
       Alaw_to_Lin16,
       {{"D5", 0xD5, 8},
        {"55", 0x55, -8},
        {"5A", 0x5A, -248},
        {"AA", 0xAA, 32256},
        {"2A", 0x2A, -32256}}},
      {"Lin16_to_Ulaw",
       as_word<Lin16_to_Ulaw>,
       {{"0", 0, 0xFF},
        {"m1", -1, 0x7F},
        {"1000", 1000, 0xCE},
        {"m1000", -1000, 0x4E},
        {"32635", 32635, 0x80},
        {"32636", 32636, 0x80},
        {"max", 32767, 0x80},
        {"m32635", -32635, 0x00},
        {"m32636", -32636, 0x00},
        {"min", -32768, 0x00}}},
      {"linearToulaw",
       as_word<linearToulaw>,
       {{"0", 0, 0xFF}, {"1000", 1000, 0xCE}, {"min", -32768, 0x02}, {"m31612", -31612, 0x02}}},
      {"Ulaw_to_Lin16",
       Ulaw_to_Lin16,
       {{"FF", 0xFF, 0},
        {"7F", 0x7F, 0},
        {"80", 0x80, 32124},
        {"00", 0x00, -32124},
        {"02", 0x02, -30076}}},
      {"ulawTolinear",
       ulawTolinear,
       {{"FF", 0xFF, 0},
        {"7F", 0x7F, 0},
        {"80", 0x80, 32124},
        {"00", 0x00, -32124},
        {"02", 0x02, -30076}}},
  };
  return kTables;
}

TEST(CodecListedValues, EveryConverter) {
  for (const Table& t : listed_values()) {
    // EXPECT rather than ASSERT, so one wrong value does not hide the others; the two names tell
    // which entry failed.
    for (const Case& c : t.cases) EXPECT_EQ(t.f(c.in), c.out) << t.name << " " << c.name;
  }
}

// sox decodes all 256 codes of a mu-law and an A-law file into 16-bit little-endian samples.
class SoxTables : public ::testing::Test {
 protected:
  // A skip leaves before dir_ is set, and TearDown relies on that empty path to know there is
  // nothing to remove.
  void SetUp() override {
#if defined(_WIN32)
    GTEST_SKIP() << "sox is the build machine's, run through a POSIX shell";
#endif
    if (std::system("command -v sox >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "sox is not installed: the independent G.711 tables cannot be made";
    }
    // The random number keeps test processes that run at the same time out of each other's
    // directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("kvr_audio_sox_" + std::to_string(static_cast<long>(std::random_device{}())));
    std::filesystem::create_directories(dir_);
    FILE* f = std::fopen((dir_ / "codes.raw").string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Byte c is written at offset c, so after decoding the sample at index c belongs to code c.
    for (int c = 0; c < 256; ++c) std::fputc(c, f);
    std::fclose(f);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Runs sox on the raw codes as 8000 Hz mono of the given type ("ul" or "al") and reads back what
  // it wrote. The -D option turns dithering off, so the samples are exact. A failed command or an
  // unreadable result gives an empty vector, which the callers' check for 256 samples reports.
  std::vector<int16_t> decode(const char* type) {
    std::string out = (dir_ / (std::string(type) + ".s16")).string();
    std::string cmd = std::string("sox -D -t ") + type + " -r 8000 -c 1 '" +
                      (dir_ / "codes.raw").string() + "' -t raw -e signed-integer -b 16 -L '" +
                      out + "' 2>/dev/null";
    std::vector<int16_t> samples;
    if (std::system(cmd.c_str()) != 0) return samples;
    FILE* f = std::fopen(out.c_str(), "rb");
    if (f == nullptr) return samples;
    unsigned char b[2];
    while (std::fread(b, 1, 2, f) == 2) samples.push_back(static_cast<int16_t>(b[0] | (b[1] << 8)));
    std::fclose(f);
    return samples;
  }

  std::filesystem::path dir_;
};

TEST_F(SoxTables, MuLawDecodersMatchSox) {
  std::vector<int16_t> sox = decode("ul");
  ASSERT_EQ(sox.size(), 256u);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(Ulaw_to_Lin16(c), sox[c]) << c;
    EXPECT_EQ(ulawTolinear(c), sox[c]) << c;
  }
}

TEST_F(SoxTables, ALawDecoderMatchesSox) {
  std::vector<int16_t> sox = decode("al");
  ASSERT_EQ(sox.size(), 256u);
  for (int c = 0; c < 256; ++c) EXPECT_EQ(Alaw_to_Lin16(c), sox[c]) << c;
}

TEST(UlawBuffer, DecodesEveryCodeInOrder) {
  // 517 is 2 * 256 + 5: the codes run from 255 down to 0 twice, then from 255 to 251, so a tail is
  // left after the whole vectors.
  std::vector<uint8_t> codes(517);  // not a multiple of the vector width
  for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<uint8_t>(255 - i % 256);
  for (bool vector : {true, false}) {
    bool before = kvr::audio::use_vector_kernels(vector);
    int32_t size = -7;
    int16_t* out = ulawTolinearbuf(codes.data(), static_cast<int32_t>(codes.size()), &size);
    // The earlier choice is put back before the first assertion, since a failing ASSERT returns at
    // once and would leave the switch changed for later tests.
    kvr::audio::use_vector_kernels(before);
    ASSERT_NE(out, nullptr);
    // Two bytes for each code: 517 * 2 = 1034. The size counts bytes, not samples.
    EXPECT_EQ(size, 1034);
    for (size_t i = 0; i < codes.size(); ++i) {
      ASSERT_EQ(out[i], ref::ulaw_to_linear(codes[i])) << i << (vector ? " vector" : " baseline");
    }
    // The decoder hands the buffer over to the caller, who releases it with Deallocate.
    Deallocate(out);
  }
}

// A null source is accepted when the count is 0. The result is still a real buffer that must be
// released, which sets it apart from the null of a failure.
TEST(UlawBuffer, EmptyInputGivesEmptyBuffer) {
  int32_t size = -7;
  int16_t* out = ulawTolinearbuf(nullptr, 0, &size);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(size, 0);
  Deallocate(out);
}

// One size variable serves all three refusals, so the check for -7 after them covers each one.
TEST(UlawBuffer, RefusesImpossibleRequestsAndLeavesSizeAlone) {
  uint8_t code = 0xFF;
  int32_t size = -7;
  EXPECT_EQ(ulawTolinearbuf(&code, -1, &size), nullptr);
  EXPECT_EQ(ulawTolinearbuf(nullptr, 5, &size), nullptr);
  EXPECT_EQ(ulawTolinearbuf(&code, INT32_MAX, &size), nullptr);  // 2 * n passes 32 bits
  EXPECT_EQ(size, -7);
  int16_t* out = ulawTolinearbuf(&code, 1, nullptr);  // no size address: still decodes
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], 0);
  Deallocate(out);
}

}  // namespace
