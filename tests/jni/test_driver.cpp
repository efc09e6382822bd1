// tests/jni/test_driver.cpp: a test-only native library that hands Java a driver table whose
// routines record what the audio-out object gives them, so that a Java test can compare it.
#include <jni.h>

#include <cstdint>
#include <vector>

#include "KavroCommon.h"

namespace {

// Five stub routines note what they are called with in one process-wide Record, and the native
// methods below give Java the table's address and copies of that Record. Counts and bytes pile up
// across opens, so a test calls reset before the run it wants to measure. Nothing locks the
// Record, so Java should read it only when no driver routine can be running.
struct Record {
  std::int32_t bytes_per_sample = 0;
  std::int32_t opens = 0;
  std::int32_t writes = 0;
  std::int32_t closes = 0;
  std::int32_t detaches = 0;
  std::intptr_t context = 0;
  std::vector<jbyte> bytes;  // everything handed to write, in order
};

Record& record() {
  static Record r;
  return r;
}

std::int32_t on_attach(std::intptr_t context) {
  record().context = context;
  return 7;
}

std::int32_t on_open(std::int32_t* status, std::int32_t, std::int32_t,
                     std::int32_t bytes_per_sample, std::int32_t, std::intptr_t) {
  record().bytes_per_sample = bytes_per_sample;
  ++record().opens;
  if (status != nullptr) *status = 4242;
  return 0;
}

std::int32_t on_write(const void* samples, std::int32_t count, std::intptr_t) {
  Record& r = record();
  ++r.writes;
  const auto* bytes = static_cast<const jbyte*>(samples);
  // The length relies on the sample size that on_open stored: 3 samples of 2 bytes append 6 bytes,
  // while a write before the first open after a reset appends none.
  r.bytes.insert(r.bytes.end(), bytes,
                 bytes + static_cast<std::size_t>(count) * r.bytes_per_sample);
  return 0;
}

std::int32_t on_close(std::intptr_t) {
  ++record().closes;
  return 5;
}

std::int32_t on_detach(std::intptr_t) {
  ++record().detaches;
  return 0;
}

const KvrAudioDrivers kTable = {on_attach, on_open, on_write, on_close, on_detach};

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_kavro_audio_test_TestDriver_table(JNIEnv*, jclass) {
  return static_cast<jlong>(reinterpret_cast<std::intptr_t>(&kTable));
}

JNIEXPORT void JNICALL Java_kavro_audio_test_TestDriver_reset(JNIEnv*, jclass) {
  // This clears the context too, so context reports 0 until the next attach.
  record() = Record{};
}

JNIEXPORT jbyteArray JNICALL Java_kavro_audio_test_TestDriver_written(JNIEnv* env, jclass) {
  const std::vector<jbyte>& bytes = record().bytes;
  jbyteArray out = env->NewByteArray(static_cast<jsize>(bytes.size()));
  // On failure NewByteArray leaves an exception pending in Java, so null goes straight back
  // without another JNI call.
  if (out != nullptr)
    env->SetByteArrayRegion(out, 0, static_cast<jsize>(bytes.size()), bytes.data());
  return out;
}

JNIEXPORT jintArray JNICALL Java_kavro_audio_test_TestDriver_counts(JNIEnv* env, jclass) {
  const Record& r = record();
  // Java reads these by index, and the order is not that of Record: the sample size sits at 3 and
  // the detaches at 4.
  const jint counts[5] = {r.opens, r.writes, r.closes, r.bytes_per_sample, r.detaches};
  jintArray out = env->NewIntArray(5);
  if (out != nullptr) env->SetIntArrayRegion(out, 0, 5, counts);
  return out;
}

JNIEXPORT jlong JNICALL Java_kavro_audio_test_TestDriver_context(JNIEnv*, jclass) {
  return static_cast<jlong>(record().context);
}

}  // extern "C"
