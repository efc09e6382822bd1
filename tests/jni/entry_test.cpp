// tests/jni/entry_test.cpp: the fixed wave-out control entry points answer with their fixed values.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "KavroCommon.h"

namespace {

// One row of the parameterised test. The name becomes part of the test's name, so it must be
// unique in the table and hold only letters, digits and underscores.
struct EntryCase {
  const char* name;
  // A plain function pointer, so each lambda must capture nothing and fix its own arguments.
  std::int32_t (*call)();
};

// Arguments of every kind (null, small numbers, addresses, all bits set) are ignored alike.
const std::intptr_t kSomeAddress = reinterpret_cast<std::intptr_t>(&kSomeAddress);

const EntryCase kZeroResults[] = {
    {"PlayWave", [] { return PlayWave(kSomeAddress, -1); }},
    {"PlayWaveNulls", [] { return PlayWave(0, 0); }},
    {"PauseWaveOut", [] { return PauseWaveOut(kSomeAddress); }},
    {"ResumeWaveOut", [] { return ResumeWaveOut(-1); }},
    {"StopWaveOut", [] { return StopWaveOut(0); }},
    {"IsWaveOutPlaying", [] { return IsWaveOutPlaying(); }},
    {"IsWaveOutPaused", [] { return IsWaveOutPaused(); }},
    {"SetSpeakerName", [] { return SetSpeakerName(reinterpret_cast<std::intptr_t>("Anna")); }},
    {"SetSpeakerStatusListener", [] { return SetSpeakerStatusListener(kSomeAddress); }},
    {"GetWaveOutCounterPosition", [] { return GetWaveOutCounterPosition(); }},
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const EntryCase& c, std::ostream* os) {
  *os << c.name;
}

class EntryPoint : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryPoint, ReturnsZero) {
  EXPECT_EQ(GetParam().call(), 0);
}

// The first row, for example, runs as Fixed/EntryPoint.ReturnsZero/PlayWave.
INSTANTIATE_TEST_SUITE_P(Fixed, EntryPoint, ::testing::ValuesIn(kZeroResults),
                         [](const auto& info) { return std::string(info.param.name); });

// EXPECT_EQ on two char pointers compares addresses, not text, so the last check demands the same
// storage from both calls. ASSERT_NE ends the test before a null name could be read.
TEST(EntryPoints, SpeakerNameIsOneConstantEmptyText) {
  SetSpeakerName(reinterpret_cast<std::intptr_t>("Anna"));  // remembers nothing
  const char* name = GetSpeakerName();
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name[0], '\0');
  EXPECT_EQ(GetSpeakerName(), name);  // the same text every time, nothing to release
}

TEST(EntryPoints, CounterStaysAtZeroAcrossReset) {
  PlayWave(kSomeAddress, 0);
  ResetWaveOutCounterPosition();
  EXPECT_EQ(GetWaveOutCounterPosition(), 0);
  EXPECT_EQ(IsWaveOutPlaying(), 0);
  EXPECT_EQ(IsWaveOutPaused(), 0);
}

}  // namespace
