// tests/jni/jni_wine_test.cpp: the binding as a Windows JVM meets it, under Wine: every native
// method exported under both names a JVM looks up, and PlayWave of files whose names lie inside
// and outside the ANSI code page, played through Wine's wave-out into ALSA's file plugin and
// compared with the samples of the file.
#include <gtest/gtest.h>
#include <jni.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "tests/common/wine_capture.h"
#include "tests/jni/dll_natives.h"

namespace {

// The ten methods and the bytes of their arguments on 32-bit Windows (a long is 8, the
// environment, the class, ints and references 4 each).
struct Method {
  const char* name;
  std::size_t bytes;
};
const Method kMethods[] = {{"Create", 8},         {"Destroy", 16},        {"GetApiVersion", 8},
                           {"SetDrivers", 24},    {"GetDrivers", 20},     {"OpenStreaming", 32},
                           {"PlayStreaming", 24}, {"CloseStreaming", 16}, {"PlayRawData", 28},
                           {"PlayWave", 20}};

FARPROC find(const std::string& name) {
  return GetProcAddress(kvr::test::library(), name.c_str());
}

TEST(JniExports, EachMethodUnderTheNamesAJvmLooksFor) {
  ASSERT_NE(kvr::test::library(), nullptr);
  for (const Method& m : kMethods) {
    const FARPROC plain = find(kvr::test::export_name(m.name, m.bytes, false));
    const FARPROC decorated = find(kvr::test::export_name(m.name, m.bytes, true));
    EXPECT_NE(plain, nullptr) << m.name;
    if (sizeof(void*) == 4) {
      EXPECT_EQ(decorated, plain) << m.name << ": the stdcall name is the same method";
    } else {
      EXPECT_EQ(decorated, nullptr) << m.name << ": 64-bit Windows has one calling convention";
    }
    // Name@<bytes> alone is no name a JVM asks for.
    EXPECT_EQ(
        find(std::string("Java_kavro_audio_JNIAudioOut_") + m.name + "@" + std::to_string(m.bytes)),
        nullptr)
        << m.name;
  }
}

// ---- PlayWave through Wine's wave-out

// The Java string that PlayWave is given, through a stand-in JNI environment.
const std::u16string* java_text = nullptr;
jsize JNICALL string_length(JNIEnv*, jstring) {
  return static_cast<jsize>(java_text->size());
}
const jchar* JNICALL string_chars(JNIEnv*, jstring, jboolean*) {
  return reinterpret_cast<const jchar*>(java_text->data());
}
void JNICALL release_chars(JNIEnv*, jstring, const jchar*) {}

std::vector<std::int16_t> samples_of_file() {
  std::vector<std::int16_t> v(6000);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int16_t>(i * 11 + 1);
  return v;
}

// A mono 16-bit RIFF WAVE file at 8000 samples per second.
void write_wave(const std::wstring& path, const std::vector<std::int16_t>& samples) {
  const auto data = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> b;
  auto put = [&b](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  put(36 + data, 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4), put(1, 2), put(1, 2), put(8000, 4), put(16000, 4), put(2, 2), put(16, 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put(data, 4);
  for (std::int16_t s : samples) put(static_cast<std::uint16_t>(s), 2);
  FILE* f = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

bool ansi_can_spell(const std::wstring& name) {
  BOOL defaulted = FALSE;
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(),
                             static_cast<int>(name.size()), nullptr, 0, nullptr, &defaulted) > 0 &&
         !defaulted;
}

// CTest gives ALSA_CONFIG_PATH (a host path) and runs these one at a time with the wave-out
// tests, which rewrite the same configuration.
class JniWaveOut : public ::testing::TestWithParam<const wchar_t*> {
 protected:
  void SetUp() override {
    const kvr::test::wine::Capture capture = kvr::test::wine::start_capture("jni");
    if (capture.path.empty()) GTEST_SKIP() << capture.skip;
    capture_ = capture.path;
  }
  void TearDown() override {
    if (!capture_.empty()) _wremove(capture_.c_str());
    if (!wave_.empty()) _wremove(wave_.c_str());
  }

  std::wstring capture_, wave_;
};

TEST_P(JniWaveOut, PlayWavePlaysTheFileOfThatName) {
  wchar_t dir[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, dir), 0u);
  wave_ = std::wstring(dir) + GetParam();
  const auto samples = samples_of_file();
  write_wave(wave_, samples);
  const std::u16string text(wave_.begin(), wave_.end());
  java_text = &text;

  JNINativeInterface_ table{};
  table.GetStringLength = string_length;
  table.GetStringChars = string_chars;
  table.ReleaseStringChars = release_chars;
  JNIEnv env{};
  env.functions = &table;
  const jlong h = Java_kavro_audio_JNIAudioOut_Create(&env, nullptr);
  ASSERT_NE(h, 0);
  Java_kavro_audio_JNIAudioOut_PlayWave(&env, nullptr, h, reinterpret_cast<jstring>(&table));
  Java_kavro_audio_JNIAudioOut_Destroy(&env, nullptr, h);

  const std::vector<std::uint8_t> got = kvr::test::wine::read_capture(capture_);
  ASSERT_FALSE(got.empty()) << "nothing reached ALSA's file plugin";
  std::vector<std::int16_t> played;  // Wine's silence between periods left out
  for (std::size_t i = 0; i + 1 < got.size(); i += 2) {
    const auto s = static_cast<std::int16_t>(got[i] | (got[i + 1] << 8));
    if (s != 0) played.push_back(s);
  }
  EXPECT_EQ(played, samples);
}

// One name the ANSI code page spells (non-ASCII), one it cannot (the narrow route would miss).
const wchar_t* const kNames[] = {L"kvr-jni-caf\u00e9.wav", L"kvr-jni-\u58f0-\U0001F600.wav"};

INSTANTIATE_TEST_SUITE_P(Jni, JniWaveOut, ::testing::ValuesIn(kNames), [](const auto& info) {
  return std::string(ansi_can_spell(info.param) ? "ansi_name" : "outside_code_page");
});

TEST(JniWaveOutNames, OneInsideAndOneOutsideTheCodePage) {
  EXPECT_TRUE(ansi_can_spell(kNames[0]));
  EXPECT_FALSE(ansi_can_spell(kNames[1]));
}

}  // namespace
