// tests/jni/jni_env_test.cpp: the native methods against a stand-in JNI environment, for the JNI
// failures a real JVM does not produce on demand (a null result of GetShortArrayElements or
// GetStringUTFChars) and for the order of taking, playing and releasing.
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdint>
#include <vector>

#include "include/KavroCommon.h"

extern "C" {
JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_OpenStreaming(JNIEnv*, jclass, jlong, jintArray,
                                                                  jint, jint, jint) noexcept;
JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_PlayStreaming(JNIEnv*, jclass, jlong,
                                                                  jshortArray, jint) noexcept;
JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_PlayRawData(JNIEnv*, jclass, jlong, jshortArray,
                                                                jint, jint) noexcept;
JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_PlayWave(JNIEnv*, jclass, jlong,
                                                             jstring) noexcept;
}

namespace {

// What the stand-in JVM hands out and what it was asked.
struct Jvm {
  jshort* elements = nullptr;  // GetShortArrayElements' result
  jsize length = 0;
  const char* chars = nullptr;  // GetStringUTFChars' result
  bool region_raises = false;   // GetIntArrayRegion leaves an exception pending
  bool pending = false;
  jint status = 0;  // element 0 of the status array
  int status_writes = 0;
  int element_releases = 0;
  jint release_mode = -1;
  std::size_t written_at_release = 0;
  int chars_releases = 0;
};

// The driver's record: what reached the library's device steps.
struct Played {
  int opens = 0;
  std::vector<std::int16_t> samples;
};

Jvm* jvm = nullptr;
Played* played = nullptr;

jsize get_length(JNIEnv*, jarray) {
  return jvm->length;
}
jshort* get_elements(JNIEnv*, jshortArray, jboolean*) {
  return jvm->elements;
}
void release_elements(JNIEnv*, jshortArray, jshort*, jint mode) {
  ++jvm->element_releases;
  jvm->release_mode = mode;
  jvm->written_at_release = played->samples.size();
}
const char* get_chars(JNIEnv*, jstring, jboolean*) {
  return jvm->chars;
}
void release_chars(JNIEnv*, jstring, const char*) {
  ++jvm->chars_releases;
}
void get_int_region(JNIEnv*, jintArray, jsize, jsize, jint* out) {
  if (jvm->region_raises) {
    jvm->pending = true;
    return;
  }
  *out = jvm->status;
}
void set_int_region(JNIEnv*, jintArray, jsize, jsize, const jint* in) {
  ++jvm->status_writes;
  jvm->status = *in;
}
jboolean exception_check(JNIEnv*) {
  return jvm->pending ? JNI_TRUE : JNI_FALSE;
}

std::int32_t on_open(std::int32_t* status, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                     std::intptr_t) {
  ++played->opens;
  if (status != nullptr) *status = 11;
  return 0;
}
std::int32_t on_write(const void* samples, std::int32_t count, std::intptr_t) {
  const auto* s = static_cast<const std::int16_t*>(samples);
  played->samples.insert(played->samples.end(), s, s + count);
  return 0;
}
std::int32_t on_close(std::intptr_t) {
  return 0;
}

class JniEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    jvm = &jvm_;
    played = &played_;
    table_.GetArrayLength = get_length;
    table_.GetShortArrayElements = get_elements;
    table_.ReleaseShortArrayElements = release_elements;
    table_.GetStringUTFChars = get_chars;
    table_.ReleaseStringUTFChars = release_chars;
    table_.GetIntArrayRegion = get_int_region;
    table_.SetIntArrayRegion = set_int_region;
    table_.ExceptionCheck = exception_check;
    env_.functions = &table_;
    object_ = KvrAudioOutCreate();
    ASSERT_NE(object_, nullptr);
    const KvrAudioDrivers drivers = {nullptr, on_open, on_write, on_close, nullptr};
    KvrAudioOutSetDrivers(object_, &drivers);
  }
  void TearDown() override {
    KvrAudioOutDestroy(object_);
    KvrMemFileRegister(nullptr);
  }

  jlong handle() const { return static_cast<jlong>(reinterpret_cast<std::intptr_t>(object_)); }

  // Non-null stand-ins for Java references; the stand-in JVM never looks at them.
  jshortArray array() { return reinterpret_cast<jshortArray>(&jvm_); }
  jintArray int_array() { return reinterpret_cast<jintArray>(&jvm_); }
  jstring text() { return reinterpret_cast<jstring>(&jvm_); }

  JNINativeInterface_ table_{};
  JNIEnv env_{};
  Jvm jvm_;
  Played played_;
  KvrAudioOut* object_ = nullptr;
};

TEST_F(JniEnv, PlayRawDataReleasesWithoutCopyBackAfterThePlay) {
  jshort samples[3] = {1, -2, 3};
  jvm_.elements = samples;
  jvm_.length = 3;
  Java_kavro_audio_JNIAudioOut_PlayRawData(&env_, nullptr, handle(), array(), 3, 8000);
  EXPECT_EQ(played_.samples, (std::vector<std::int16_t>{1, -2, 3}));
  EXPECT_EQ(jvm_.element_releases, 1);
  EXPECT_EQ(jvm_.release_mode, JNI_ABORT);
  EXPECT_EQ(jvm_.written_at_release, 3u);  // released only once the samples were played
}

TEST_F(JniEnv, NullElementsCallNothingAndReleaseNothing) {
  jvm_.elements = nullptr;  // the JVM could not hand the elements out
  jvm_.length = 100;
  Java_kavro_audio_JNIAudioOut_PlayRawData(&env_, nullptr, handle(), array(), 100, 8000);
  EXPECT_EQ(played_.opens, 0);  // the raw-data playback was never started
  std::int32_t status = 0;
  KvrAudioOutOpenStreaming(object_, &status, 8000, 2, 1);
  Java_kavro_audio_JNIAudioOut_PlayStreaming(&env_, nullptr, handle(), array(), 6000);
  KvrAudioOutCloseStreaming(object_);
  EXPECT_TRUE(played_.samples.empty());
  EXPECT_EQ(jvm_.element_releases, 0);
}

TEST_F(JniEnv, NullTextCallsNothingAndReleasesNothing) {
  static char bytes[] = {1, 0, 2, 0};  // two raw 16-bit samples
  static KvrMemFileMapping files[] = {{0, 4, "two.raw", bytes}, {0, 0, nullptr, nullptr}};
  KvrMemFileRegister(files);
  jvm_.chars = "two.raw";
  Java_kavro_audio_JNIAudioOut_PlayWave(&env_, nullptr, handle(), text());
  EXPECT_EQ(played_.opens, 1);
  EXPECT_EQ(played_.samples, (std::vector<std::int16_t>{1, 2}));
  EXPECT_EQ(jvm_.chars_releases, 1);

  jvm_.chars = nullptr;  // the JVM could not make the text
  Java_kavro_audio_JNIAudioOut_PlayWave(&env_, nullptr, handle(), text());
  EXPECT_EQ(played_.opens, 1);
  EXPECT_EQ(jvm_.chars_releases, 1);
}

TEST_F(JniEnv, OpenStreamingStopsAtAPendingException) {
  jvm_.status = 5;
  Java_kavro_audio_JNIAudioOut_OpenStreaming(&env_, nullptr, handle(), int_array(), 8000, 2, 1);
  EXPECT_EQ(played_.opens, 1);
  EXPECT_EQ(jvm_.status, 11);  // the driver's status reaches element 0
  KvrAudioOutCloseStreaming(object_);

  jvm_.region_raises = true;
  jvm_.status_writes = 0;
  Java_kavro_audio_JNIAudioOut_OpenStreaming(&env_, nullptr, handle(), int_array(), 8000, 2, 1);
  EXPECT_EQ(played_.opens, 1);       // not opened again
  EXPECT_EQ(jvm_.status_writes, 0);  // nothing written back over the exception
}

}  // namespace
