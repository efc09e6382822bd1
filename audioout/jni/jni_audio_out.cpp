// audioout/jni/jni_audio_out.cpp: the native methods of kavro.audio.JNIAudioOut.
// Each converts its Java arguments, calls one audio-out function and converts the result back.
// Only handles that Create gave out and that are still live reach the library; Java memory is
// only read within the bounds of its array, and a JNI call that fails (a null result or a
// pending exception) ends the method before the library is called.
#include <jni.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>

#include "KavroCommon.h"
#include "platform/text.h"

namespace kvr::jni {
namespace {

static_assert(std::is_same_v<jint, std::int32_t>, "a Java int is the library's 32-bit word");

// Handles are addresses widened to a Java long; on a 32-bit build the widening extends the sign.
// A long that this widening cannot give (one whose upper half is not the sign of its lower half
// there) is no handle: cut to 32 bits it would name the object of another long, so it is taken
// as a bogus handle and reaches nothing.
bool fits_pointer(jlong handle) {
  return static_cast<jlong>(static_cast<std::intptr_t>(handle)) == handle;
}
KvrAudioOut* object_of(jlong handle) {
  if (!fits_pointer(handle)) return nullptr;
  return reinterpret_cast<KvrAudioOut*>(static_cast<std::intptr_t>(handle));
}
KvrAudioDrivers* drivers_of(jlong handle) {
  if (!fits_pointer(handle)) return nullptr;
  return reinterpret_cast<KvrAudioDrivers*>(static_cast<std::intptr_t>(handle));
}
jlong handle_of(const void* address) {
  return static_cast<jlong>(reinterpret_cast<std::intptr_t>(address));
}

// The audio-out objects that Create handed to Java and that no final Destroy has released.
// Java code can pass any long, and keeps handles after their last Destroy: only a handle in
// this set reaches the library; any other is treated as a null handle. A method holds the
// object (users) while it runs, so that the final Destroy, which waits until nobody holds it,
// never frees an object that another thread is playing on. One thread holds it at a time: the
// object's device state is not made to be driven from two threads at once.
struct LiveObject {
  LiveObject* next;
  KvrAudioOut* object;
  std::int32_t users;      // calls of the holder that are running (a driver routine may nest)
  std::thread::id holder;  // the thread whose calls hold it, while users > 0
  bool closing;            // the final Destroy has begun: no new holders
};

std::mutex live_mutex;
std::condition_variable live_idle;
LiveObject* live_objects = nullptr;
thread_local std::int32_t calls_on_this_thread = 0;  // binding calls this thread is inside

LiveObject* find_live(KvrAudioOut* object) {
  for (LiveObject* o = live_objects; o != nullptr; o = o->next) {
    if (o->object == object) return o;
  }
  return nullptr;
}

void forget_live(LiveObject* gone) {
  for (LiveObject** at = &live_objects; *at != nullptr; at = &(*at)->next) {
    if (*at == gone) {
      *at = gone->next;
      Deallocate(gone);
      return;
    }
  }
}

// The object of a live handle, held for one call, or null (so the call does what a null handle
// does).
class HeldObject {
 public:
  explicit HeldObject(jlong handle) {
    if (handle == 0) return;
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(live_mutex);
    LiveObject* live = nullptr;
    for (;;) {  // found again after each wait: a final Destroy may have released it meanwhile
      live = find_live(object_of(handle));
      if (live == nullptr || live->closing) return;
      if (live->users == 0 || live->holder == me) break;
      // Another thread's call holds it. From inside a call (a driver routine calling back into
      // Java) waiting could close a cycle with that thread: this call does nothing instead.
      if (calls_on_this_thread > 0) return;
      live_idle.wait(lock);
    }
    live->users += 1;
    live->holder = me;
    object_ = live->object;
    calls_on_this_thread += 1;
  }
  ~HeldObject() {
    if (object_ == nullptr) return;
    calls_on_this_thread -= 1;
    std::lock_guard<std::mutex> lock(live_mutex);
    LiveObject* live = find_live(object_);
    if (live != nullptr && --live->users == 0) live_idle.notify_all();
  }
  HeldObject(const HeldObject&) = delete;
  HeldObject& operator=(const HeldObject&) = delete;

  KvrAudioOut* get() const { return object_; }

 private:
  KvrAudioOut* object_ = nullptr;
};

jlong create_live() {
  std::lock_guard<std::mutex> lock(live_mutex);
  KvrAudioOut* object = KvrAudioOutCreate();
  if (object == nullptr) return 0;
  if (find_live(object) == nullptr) {
    auto* live = static_cast<LiveObject*>(Allocate(sizeof(LiveObject)));
    if (live == nullptr) {
      KvrAudioOutDestroy(object);  // undoes this Create: Java gets no handle it cannot use
      return 0;
    }
    *live = LiveObject{live_objects, object, 0, std::thread::id(), false};
    live_objects = live;
  }
  return handle_of(object);
}

jint destroy_live(jlong handle) {
  std::unique_lock<std::mutex> lock(live_mutex);
  LiveObject* live = handle == 0 ? nullptr : find_live(object_of(handle));
  if (live == nullptr || live->closing) return 0;
  // An object belongs to the thread whose record holds it: from any other, Destroy would
  // release it under the feet of its owner, whose record would go on naming it.
  const GlobalCommon* common = GetGlobalCommonPtr();
  if (common == nullptr || common->audioOut != live->object) return 0;
  KvrAudioOut* object = live->object;
  if (object->refCount > 1) return KvrAudioOutDestroy(object);  // only counts down
  // The final release: wait until no other call holds the object. One that this thread is
  // inside (a driver routine that calls back into Java) cannot end first: refused.
  if (live->users > 0 && calls_on_this_thread > 0) return 0;
  live->closing = true;
  live_idle.wait(lock, [live] { return live->users == 0; });
  forget_live(live);
  lock.unlock();
  return KvrAudioOutDestroy(object);
}

// ---- paths

// A Java string as a path to open for the length of one call, in the form this platform names
// files (see platform/text.h); neither form when it names no file.
class JavaPath {
 public:
  JavaPath(JNIEnv* env, jstring text) {
    if (text == nullptr) return;
    const jsize length = env->GetStringLength(text);
    const jchar* chars = env->GetStringChars(text, nullptr);
    if (chars == nullptr) return;
    if (length >= 0) {
      path_ = kvr::platform::path_from_java_text(chars, static_cast<std::size_t>(length));
    }
    env->ReleaseStringChars(text, chars);
  }
  ~JavaPath() { kvr::platform::path_release(path_); }
  JavaPath(const JavaPath&) = delete;
  JavaPath& operator=(const JavaPath&) = delete;

  const char* narrow() const { return path_.narrow; }
  const wchar_t* wide() const { return path_.wide; }

 private:
  kvr::platform::PathToOpen path_{nullptr, nullptr};
};

// A file that only a wide path names: read with SpeechReadW, then its samples played.
void play_wide(KvrAudioOut* object, const wchar_t* path) {
  if (object == nullptr) return;
  int16_t* samples = nullptr;
  int32_t rate = 0;
  const int32_t count = SpeechReadW(path, -1, -1, &samples, &rate, nullptr);
  if (count > 0) KvrAudioOutPlayRawData(object, samples, count, rate);
  Deallocate(samples);
}

// ---- arrays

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
  return create_live();
}

JNIEXPORT jint JNICALL Java_kavro_audio_JNIAudioOut_Destroy(JNIEnv*, jclass,
                                                            jlong object) noexcept {
  return destroy_live(object);
}

JNIEXPORT jint JNICALL Java_kavro_audio_JNIAudioOut_GetApiVersion(JNIEnv*, jclass) noexcept {
  return KvrAudioOutGetApiVersion();
}

JNIEXPORT jint JNICALL Java_kavro_audio_JNIAudioOut_SetDrivers(JNIEnv*, jclass, jlong object,
                                                               jlong drivers) noexcept {
  // A bogus table handle changes nothing: as a null one it would drop the object's table.
  if (!fits_pointer(drivers)) return 0;
  const HeldObject held(object);
  return KvrAudioOutSetDrivers(held.get(), drivers_of(drivers));
}

JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_GetDrivers(JNIEnv* env, jclass, jlong object,
                                                               jlongArray result) noexcept {
  if (result == nullptr) return;
  KvrAudioDrivers* drivers = nullptr;
  {
    const HeldObject held(object);
    KvrAudioOutGetDrivers(held.get(), &drivers);
  }
  const jlong handle = handle_of(drivers);
  env->SetLongArrayRegion(result, 0, 1, &handle);  // an empty array raises in Java
}

JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_OpenStreaming(JNIEnv* env, jclass, jlong object,
                                                                  jintArray status, jint sampleRate,
                                                                  jint bytesPerSample,
                                                                  jint formatTag) noexcept {
  const HeldObject held(object);
  if (status == nullptr) {  // opened all the same, only without a status to report
    KvrAudioOutOpenStreaming(held.get(), nullptr, sampleRate, bytesPerSample, formatTag);
    return;
  }
  jint word = 0;
  env->GetIntArrayRegion(status, 0, 1, &word);
  if (env->ExceptionCheck()) return;  // an empty array: nothing is opened
  KvrAudioOutOpenStreaming(held.get(), &word, sampleRate, bytesPerSample, formatTag);
  env->SetIntArrayRegion(status, 0, 1, &word);
}

JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_PlayStreaming(JNIEnv* env, jclass, jlong object,
                                                                  jshortArray samples,
                                                                  jint count) noexcept {
  const ShortElements elements(env, samples);
  if (elements.data() == nullptr) return;
  const HeldObject held(object);
  KvrAudioOut* audio_out = held.get();
  const std::int32_t n =
      clip_count(count, elements.length(), stream_samples_per_element(audio_out));
  KvrAudioOutPlayStreaming(audio_out, elements.data(), n);
}

JNIEXPORT jint JNICALL Java_kavro_audio_JNIAudioOut_CloseStreaming(JNIEnv*, jclass,
                                                                   jlong object) noexcept {
  const HeldObject held(object);
  return KvrAudioOutCloseStreaming(held.get());
}

JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_PlayRawData(JNIEnv* env, jclass, jlong object,
                                                                jshortArray samples, jint count,
                                                                jint sampleRate) noexcept {
  const ShortElements elements(env, samples);
  if (elements.data() == nullptr) return;
  const std::int32_t n = clip_count(count, elements.length(), 1);
  const HeldObject held(object);
  KvrAudioOutPlayRawData(held.get(), elements.data(), n, sampleRate);
}

JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_PlayWave(JNIEnv* env, jclass, jlong object,
                                                             jstring path) noexcept {
  const JavaPath java_path(env, path);
  if (java_path.narrow() == nullptr && java_path.wide() == nullptr) return;
  const HeldObject held(object);
  if (java_path.narrow() != nullptr) {
    KvrAudioOutPlayWave(held.get(), java_path.narrow());
  } else {
    play_wide(held.get(), java_path.wide());
  }
}

}  // extern "C"
