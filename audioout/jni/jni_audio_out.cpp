// audioout/jni/jni_audio_out.cpp: the native methods of kavro.audio.JNIAudioOut.
// Each converts its Java arguments, calls one audio-out function and converts the result back.
// Java memory is only read within the bounds of its array, and a JNI call that fails (a null
// result or a pending exception) ends the method before the library is called.
#include <jni.h>

#include <cstdint>
#include <type_traits>

#include "include/KavroCommon.h"

namespace kvr::jni {
namespace {

static_assert(std::is_same_v<jint, std::int32_t>, "a Java int is the library's 32-bit word");

// Handles are addresses widened to a Java long; on a 32-bit build the widening extends the sign
// and the narrowing keeps the low 32 bits.
KvrAudioOut* object_of(jlong handle) {
  return reinterpret_cast<KvrAudioOut*>(static_cast<std::intptr_t>(handle));
}
KvrAudioDrivers* drivers_of(jlong handle) {
  return reinterpret_cast<KvrAudioDrivers*>(static_cast<std::intptr_t>(handle));
}
jlong handle_of(const void* address) {
  return static_cast<jlong>(reinterpret_cast<std::intptr_t>(address));
}

// The elements of a short[] for the length of one call, released without copying back.
class ShortElements {
 public:
  ShortElements(JNIEnv* env, jshortArray array) : env_(env), array_(array) {
    if (array == nullptr) return;
    length_ = env->GetArrayLength(array);
    data_ = env->GetShortArrayElements(array, nullptr);
  }
  ~ShortElements() {
    if (data_ != nullptr) env_->ReleaseShortArrayElements(array_, data_, JNI_ABORT);
  }
  ShortElements(const ShortElements&) = delete;
  ShortElements& operator=(const ShortElements&) = delete;

  jshort* data() const { return data_; }
  jsize length() const { return length_; }

 private:
  JNIEnv* env_;
  jshortArray array_;
  jshort* data_ = nullptr;
  jsize length_ = 0;
};

// A modified UTF-8 copy of a Java string for the length of one call.
class Utf8Chars {
 public:
  Utf8Chars(JNIEnv* env, jstring text) : env_(env), text_(text) {
    if (text != nullptr) chars_ = env->GetStringUTFChars(text, nullptr);
  }
  ~Utf8Chars() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(text_, chars_);
  }
  Utf8Chars(const Utf8Chars&) = delete;
  Utf8Chars& operator=(const Utf8Chars&) = delete;

  const char* get() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring text_;
  const char* chars_ = nullptr;
};

// The count limited to what the array holds, in samples of samples_per_element each; a negative
// count plays nothing.
std::int32_t clip_count(jint count, jsize length, std::int32_t samples_per_element) {
  const std::int64_t room = static_cast<std::int64_t>(length) * samples_per_element;
  if (count <= 0) return 0;
  return count < room ? count : static_cast<std::int32_t>(room);
}

// A stream opened for 8-bit samples reads the array's bytes, two to an element.
std::int32_t stream_samples_per_element(const KvrAudioOut* object) {
  return object != nullptr && object->bytesPerSample == 1 ? 2 : 1;
}

}  // namespace
}  // namespace kvr::jni

using namespace kvr::jni;

extern "C" {

JNIEXPORT jlong JNICALL Java_kavro_audio_JNIAudioOut_Create(JNIEnv*, jclass) noexcept {
  return handle_of(KvrAudioOutCreate());
}

JNIEXPORT jint JNICALL Java_kavro_audio_JNIAudioOut_Destroy(JNIEnv*, jclass,
                                                            jlong object) noexcept {
  return KvrAudioOutDestroy(object_of(object));
}

JNIEXPORT jint JNICALL Java_kavro_audio_JNIAudioOut_GetApiVersion(JNIEnv*, jclass) noexcept {
  return KvrAudioOutGetApiVersion();
}

JNIEXPORT jint JNICALL Java_kavro_audio_JNIAudioOut_SetDrivers(JNIEnv*, jclass, jlong object,
                                                               jlong drivers) noexcept {
  return KvrAudioOutSetDrivers(object_of(object), drivers_of(drivers));
}

JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_GetDrivers(JNIEnv* env, jclass, jlong object,
                                                               jlongArray result) noexcept {
  if (result == nullptr) return;
  KvrAudioDrivers* drivers = nullptr;
  KvrAudioOutGetDrivers(object_of(object), &drivers);
  const jlong handle = handle_of(drivers);
  env->SetLongArrayRegion(result, 0, 1, &handle);  // an empty array raises in Java
}

JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_OpenStreaming(JNIEnv* env, jclass, jlong object,
                                                                  jintArray status, jint sampleRate,
                                                                  jint bytesPerSample,
                                                                  jint formatTag) noexcept {
  if (status == nullptr) {  // opened all the same, only without a status to report
    KvrAudioOutOpenStreaming(object_of(object), nullptr, sampleRate, bytesPerSample, formatTag);
    return;
  }
  jint word = 0;
  env->GetIntArrayRegion(status, 0, 1, &word);
  if (env->ExceptionCheck()) return;  // an empty array: nothing is opened
  KvrAudioOutOpenStreaming(object_of(object), &word, sampleRate, bytesPerSample, formatTag);
  env->SetIntArrayRegion(status, 0, 1, &word);
}

JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_PlayStreaming(JNIEnv* env, jclass, jlong object,
                                                                  jshortArray samples,
                                                                  jint count) noexcept {
  const ShortElements elements(env, samples);
  if (elements.data() == nullptr) return;
  KvrAudioOut* audio_out = object_of(object);
  const std::int32_t n =
      clip_count(count, elements.length(), stream_samples_per_element(audio_out));
  KvrAudioOutPlayStreaming(audio_out, elements.data(), n);
}

JNIEXPORT jint JNICALL Java_kavro_audio_JNIAudioOut_CloseStreaming(JNIEnv*, jclass,
                                                                   jlong object) noexcept {
  return KvrAudioOutCloseStreaming(object_of(object));
}

JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_PlayRawData(JNIEnv* env, jclass, jlong object,
                                                                jshortArray samples, jint count,
                                                                jint sampleRate) noexcept {
  const ShortElements elements(env, samples);
  if (elements.data() == nullptr) return;
  const std::int32_t n = clip_count(count, elements.length(), 1);
  KvrAudioOutPlayRawData(object_of(object), elements.data(), n, sampleRate);
}

JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_PlayWave(JNIEnv* env, jclass, jlong object,
                                                             jstring path) noexcept {
  const Utf8Chars chars(env, path);
  if (chars.get() == nullptr) return;
  KvrAudioOutPlayWave(object_of(object), chars.get());
}

}  // extern "C"
