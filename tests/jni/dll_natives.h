// tests/jni/dll_natives.h: on Windows the binding's tests reach the native methods as a JVM does,
// as exports of KavroCommon40.dll found with GetProcAddress. KVR_JNI_NAMES=stdcall looks them up
// by the decorated names of a 32-bit DLL (_Java_..._Name@<argument bytes>), otherwise by the
// plain ones. Each function here stands in for the export of the same name.
#pragma once

#include <jni.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kvr::test {

inline bool stdcall_names() {
  const char* form = std::getenv("KVR_JNI_NAMES");
  return form != nullptr && std::strcmp(form, "stdcall") == 0;
}

// The bytes a stdcall function of this type takes off the stack: each argument in 4-byte words.
template <typename R, typename... A>
constexpr std::size_t argument_bytes(R(JNICALL*)(A...) noexcept) {
  return (((sizeof(A) + 3) / 4 * 4) + ... + 0);
}

inline std::string export_name(const char* method, std::size_t bytes, bool decorated) {
  const std::string plain = std::string("Java_kavro_audio_JNIAudioOut_") + method;
  return decorated ? "_" + plain + "@" + std::to_string(bytes) : plain;
}

inline HMODULE library() {
  static const HMODULE dll = LoadLibraryA("KavroCommon40.dll");
  return dll;
}

// The export, or the end of the program: every test needs all of them.
template <typename F>
F native_method(const char* method) {
  const std::string name = export_name(method, argument_bytes(F{}), stdcall_names());
  const FARPROC address = library() != nullptr ? GetProcAddress(library(), name.c_str()) : nullptr;
  if (address == nullptr) {
    std::fprintf(stderr, "KavroCommon40.dll exports no %s\n", name.c_str());
    std::abort();
  }
  return reinterpret_cast<F>(reinterpret_cast<void*>(address));
}

}  // namespace kvr::test

#define KVR_NATIVE(method) \
  static const auto f =    \
      kvr::test::native_method<decltype(&Java_kavro_audio_JNIAudioOut_##method)>(#method)

inline jlong JNICALL Java_kavro_audio_JNIAudioOut_Create(JNIEnv* env, jclass c) noexcept {
  KVR_NATIVE(Create);
  return f(env, c);
}
inline jint JNICALL Java_kavro_audio_JNIAudioOut_Destroy(JNIEnv* env, jclass c, jlong o) noexcept {
  KVR_NATIVE(Destroy);
  return f(env, c, o);
}
inline jint JNICALL Java_kavro_audio_JNIAudioOut_GetApiVersion(JNIEnv* env, jclass c) noexcept {
  KVR_NATIVE(GetApiVersion);
  return f(env, c);
}
inline jint JNICALL Java_kavro_audio_JNIAudioOut_SetDrivers(JNIEnv* env, jclass c, jlong o,
                                                            jlong d) noexcept {
  KVR_NATIVE(SetDrivers);
  return f(env, c, o, d);
}
inline void JNICALL Java_kavro_audio_JNIAudioOut_GetDrivers(JNIEnv* env, jclass c, jlong o,
                                                            jlongArray r) noexcept {
  KVR_NATIVE(GetDrivers);
  f(env, c, o, r);
}
inline jint JNICALL Java_kavro_audio_JNIAudioOut_CloseStreaming(JNIEnv* env, jclass c,
                                                                jlong o) noexcept {
  KVR_NATIVE(CloseStreaming);
  return f(env, c, o);
}
inline void JNICALL Java_kavro_audio_JNIAudioOut_OpenStreaming(JNIEnv* env, jclass c, jlong o,
                                                               jintArray s, jint rate, jint bytes,
                                                               jint tag) noexcept {
  KVR_NATIVE(OpenStreaming);
  f(env, c, o, s, rate, bytes, tag);
}
inline void JNICALL Java_kavro_audio_JNIAudioOut_PlayStreaming(JNIEnv* env, jclass c, jlong o,
                                                               jshortArray s, jint n) noexcept {
  KVR_NATIVE(PlayStreaming);
  f(env, c, o, s, n);
}
inline void JNICALL Java_kavro_audio_JNIAudioOut_PlayRawData(JNIEnv* env, jclass c, jlong o,
                                                             jshortArray s, jint n,
                                                             jint rate) noexcept {
  KVR_NATIVE(PlayRawData);
  f(env, c, o, s, n, rate);
}
inline void JNICALL Java_kavro_audio_JNIAudioOut_PlayWave(JNIEnv* env, jclass c, jlong o,
                                                          jstring path) noexcept {
  KVR_NATIVE(PlayWave);
  f(env, c, o, path);
}
