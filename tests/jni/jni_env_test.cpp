// tests/jni/jni_env_test.cpp: the native methods against a stand-in JNI environment, for the JNI
// failures a real JVM does not produce on demand (a null result of GetShortArrayElements or
// GetStringChars), for the order of taking, playing and releasing, for the UTF-16 texts a
// path can hold, and for handles that threads use while their owner destroys them.
#include <gtest/gtest.h>
#include <jni.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "KavroCommon.h"

#ifdef _WIN32
#include "tests/jni/dll_natives.h"
#else
extern "C" {
JNIEXPORT jlong JNICALL Java_kavro_audio_JNIAudioOut_Create(JNIEnv*, jclass) noexcept;
JNIEXPORT jint JNICALL Java_kavro_audio_JNIAudioOut_Destroy(JNIEnv*, jclass, jlong) noexcept;
JNIEXPORT jint JNICALL Java_kavro_audio_JNIAudioOut_GetApiVersion(JNIEnv*, jclass) noexcept;
JNIEXPORT jint JNICALL Java_kavro_audio_JNIAudioOut_SetDrivers(JNIEnv*, jclass, jlong,
                                                               jlong) noexcept;
JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_GetDrivers(JNIEnv*, jclass, jlong,
                                                               jlongArray) noexcept;
JNIEXPORT jint JNICALL Java_kavro_audio_JNIAudioOut_CloseStreaming(JNIEnv*, jclass, jlong) noexcept;
JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_OpenStreaming(JNIEnv*, jclass, jlong, jintArray,
                                                                  jint, jint, jint) noexcept;
JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_PlayStreaming(JNIEnv*, jclass, jlong,
                                                                  jshortArray, jint) noexcept;
JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_PlayRawData(JNIEnv*, jclass, jlong, jshortArray,
                                                                jint, jint) noexcept;
JNIEXPORT void JNICALL Java_kavro_audio_JNIAudioOut_PlayWave(JNIEnv*, jclass, jlong,
                                                             jstring) noexcept;
}
#endif

namespace {

// What the stand-in JVM hands out and what it was asked.
struct Jvm {
  jshort* elements = nullptr;  // GetShortArrayElements' result
  jsize length = 0;
  std::u16string text;         // the Java string
  bool chars_fail = false;     // GetStringChars gives null
  bool region_raises = false;  // GetIntArrayRegion leaves an exception pending
  bool pending = false;
  jint status = 0;  // element 0 of the status array
  int status_writes = 0;
  int element_releases = 0;
  jint release_mode = -1;
  std::size_t written_at_release = 0;
  int chars_releases = 0;
  jlong long_region = -1;  // element 0 of a long[] result
};

// The driver's record: what reached the library's device steps.
struct Played {
  int opens = 0;
  std::vector<std::int16_t> samples;
};

Jvm* jvm = nullptr;
Played* played = nullptr;

jsize JNICALL get_length(JNIEnv*, jarray) {
  return jvm->length;
}
jshort* JNICALL get_elements(JNIEnv*, jshortArray, jboolean*) {
  return jvm->elements;
}
void JNICALL release_elements(JNIEnv*, jshortArray, jshort*, jint mode) {
  ++jvm->element_releases;
  jvm->release_mode = mode;
  jvm->written_at_release = played->samples.size();
}
jsize JNICALL get_string_length(JNIEnv*, jstring) {
  return static_cast<jsize>(jvm->text.size());
}
const jchar* JNICALL get_chars(JNIEnv*, jstring, jboolean*) {
  return jvm->chars_fail ? nullptr : reinterpret_cast<const jchar*>(jvm->text.data());
}
void JNICALL release_chars(JNIEnv*, jstring, const jchar*) {
  ++jvm->chars_releases;
}
void JNICALL set_long_region(JNIEnv*, jlongArray, jsize, jsize, const jlong* in) {
  jvm->long_region = *in;
}
void JNICALL get_int_region(JNIEnv*, jintArray, jsize, jsize, jint* out) {
  if (jvm->region_raises) {
    jvm->pending = true;
    return;
  }
  *out = jvm->status;
}
void JNICALL set_int_region(JNIEnv*, jintArray, jsize, jsize, const jint* in) {
  ++jvm->status_writes;
  jvm->status = *in;
}
jboolean JNICALL exception_check(JNIEnv*) {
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
    table_.GetStringLength = get_string_length;
    table_.GetStringChars = get_chars;
    table_.ReleaseStringChars = release_chars;
    table_.SetLongArrayRegion = set_long_region;
    table_.GetIntArrayRegion = get_int_region;
    table_.SetIntArrayRegion = set_int_region;
    table_.ExceptionCheck = exception_check;
    env_.functions = &table_;
    handle_ = Java_kavro_audio_JNIAudioOut_Create(&env_, nullptr);
    object_ = reinterpret_cast<KvrAudioOut*>(static_cast<std::intptr_t>(handle_));
    ASSERT_NE(object_, nullptr);
    const KvrAudioDrivers drivers = {nullptr, on_open, on_write, on_close, nullptr};
    KvrAudioOutSetDrivers(object_, &drivers);
  }
  void TearDown() override {
    Java_kavro_audio_JNIAudioOut_Destroy(&env_, nullptr, handle_);
    KvrMemFileRegister(nullptr);
  }

  jlong handle() const { return handle_; }

  // Non-null stand-ins for Java references; the stand-in JVM never looks at them.
  jshortArray array() { return reinterpret_cast<jshortArray>(&jvm_); }
  jintArray int_array() { return reinterpret_cast<jintArray>(&jvm_); }
  jstring text() { return reinterpret_cast<jstring>(&jvm_); }
  jlongArray result_array() { return reinterpret_cast<jlongArray>(&jvm_); }

  JNINativeInterface_ table_{};
  JNIEnv env_{};
  Jvm jvm_;
  Played played_;
  jlong handle_ = 0;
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
  jvm_.text = u"two.raw";
  Java_kavro_audio_JNIAudioOut_PlayWave(&env_, nullptr, handle(), text());
  EXPECT_EQ(played_.opens, 1);
  EXPECT_EQ(played_.samples, (std::vector<std::int16_t>{1, 2}));
  EXPECT_EQ(jvm_.chars_releases, 1);

  jvm_.chars_fail = true;  // the JVM could not hand the characters out
  Java_kavro_audio_JNIAudioOut_PlayWave(&env_, nullptr, handle(), text());
  EXPECT_EQ(played_.opens, 1);
  EXPECT_EQ(jvm_.chars_releases, 1);
}

jlong address_of(const void* p) {
  return static_cast<jlong>(reinterpret_cast<std::intptr_t>(p));
}

// A table installed through the method is copied, reported back as the copy's address and used.
TEST_F(JniEnv, DriverTablesGoThroughTheMethods) {
  jlongArray result = reinterpret_cast<jlongArray>(&jvm_);
  EXPECT_EQ(Java_kavro_audio_JNIAudioOut_SetDrivers(&env_, nullptr, handle(), 0), 0);
  Java_kavro_audio_JNIAudioOut_GetDrivers(&env_, nullptr, handle(), result);
  EXPECT_EQ(jvm_.long_region, 0);
  const KvrAudioDrivers table = {nullptr, on_open, on_write, on_close, nullptr};
  Java_kavro_audio_JNIAudioOut_SetDrivers(&env_, nullptr, handle(), address_of(&table));
  Java_kavro_audio_JNIAudioOut_GetDrivers(&env_, nullptr, handle(), result);
  EXPECT_NE(jvm_.long_region, 0);
  EXPECT_NE(jvm_.long_region, address_of(&table));
  jshort samples[2] = {7, -7};
  jvm_.elements = samples;
  jvm_.length = 2;
  Java_kavro_audio_JNIAudioOut_PlayRawData(&env_, nullptr, handle(), array(), 2, 8000);
  EXPECT_EQ(played_.samples, (std::vector<std::int16_t>{7, -7}));
  EXPECT_EQ(Java_kavro_audio_JNIAudioOut_GetApiVersion(&env_, nullptr), 400);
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

// A path's UTF-16 text reaches the file system as standard UTF-8 on POSIX: characters beyond the
// Basic Multilingual Plane as one 4-byte sequence (not two 3-byte halves). On Windows it is the
// ANSI code page's form (Wine's default, 1252, has U+00E9 as 0xE9), and a name that page cannot
// spell goes the wide way, to disk files only, so the registered files here are not found. A text
// that is no name (an unpaired surrogate, or U+0000 that would cut the name short) opens nothing.
struct PathText {
  const char* name;
  std::u16string text;
  bool plays;
  bool plays_on_windows;
};

void PrintTo(const PathText& c, std::ostream* os) {
  *os << c.name;
}

const PathText kPathTexts[] = {
    {"ascii", u"voice.raw", true, true},
    {"latin_accent", u"caf\u00e9.raw", true, true},
    {"bmp_cjk", u"\u58f0.raw", true, false},
    {"emoji_beyond_bmp", u"hi-\U0001F600.raw", true, false},
    {"lone_high_surrogate", std::u16string(u"hi-") + char16_t(0xD83D) + u".raw", false, false},
    {"lone_low_surrogate", std::u16string(u"hi-") + char16_t(0xDE00) + u".raw", false, false},
    {"high_surrogate_at_end", std::u16string(u"x.raw") + char16_t(0xD83D), false, false},
    {"nul_inside", std::u16string(u"voice.raw\0.wav", 14), false, false},
};

class JniPath : public JniEnv, public ::testing::WithParamInterface<PathText> {};

TEST_P(JniPath, OpensThePlatformsName) {
  static char bytes[] = {5, 0};  // one raw 16-bit sample
#ifdef _WIN32
  ASSERT_EQ(GetACP(), 1252u) << "the Windows cases are written for code page 1252";
  const bool plays = GetParam().plays_on_windows;
#else
  const bool plays = GetParam().plays;
#endif
  static KvrMemFileMapping files[] = {{0, 2, "voice.raw", bytes},
#ifdef _WIN32
                                      {0, 2, "caf\xe9.raw", bytes},  // only the ANSI name
#else
                                      {0, 2, "caf\xc3\xa9.raw", bytes},
#endif
                                      {0, 2, "\xe5\xa3\xb0.raw", bytes},
                                      {0, 2, "hi-\xf0\x9f\x98\x80.raw", bytes},
                                      {0, 0, nullptr, nullptr}};
  KvrMemFileRegister(files);
  jvm_.text = GetParam().text;
  Java_kavro_audio_JNIAudioOut_PlayWave(&env_, nullptr, handle(), text());
  EXPECT_EQ(played_.samples, plays ? std::vector<std::int16_t>{5} : std::vector<std::int16_t>{});
  EXPECT_EQ(jvm_.chars_releases, 1);
}

INSTANTIATE_TEST_SUITE_P(Jni, JniPath, ::testing::ValuesIn(kPathTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// Handles that Create did not give out, or that a final Destroy used up, reach nothing.
TEST_F(JniEnv, BogusAndUsedUpHandlesDoNothing) {
  std::int16_t samples[4] = {1, 2, 3, 4};
  jvm_.elements = samples;
  jvm_.length = 4;
  jvm_.text = u"voice.raw";
  // An object of another thread, which destroys it itself once this thread has tried.
  std::promise<jlong> made;
  std::promise<void> tried;
  std::thread other([&] {
    const jlong h = Java_kavro_audio_JNIAudioOut_Create(&env_, nullptr);
    made.set_value(h);
    tried.get_future().wait();
    Java_kavro_audio_JNIAudioOut_Destroy(&env_, nullptr, h);
  });
  const jlong other_thread_handle = made.get_future().get();
  for (jlong bogus : {jlong{0x1234}, handle() + 8, jlong{-1}}) {
    EXPECT_EQ(Java_kavro_audio_JNIAudioOut_SetDrivers(&env_, nullptr, bogus, 0), 0);
    jvm_.status = 77;
    Java_kavro_audio_JNIAudioOut_OpenStreaming(&env_, nullptr, bogus, int_array(), 8000, 2, 1);
    Java_kavro_audio_JNIAudioOut_PlayStreaming(&env_, nullptr, bogus, array(), 4);
    EXPECT_EQ(Java_kavro_audio_JNIAudioOut_CloseStreaming(&env_, nullptr, bogus), 0);
    Java_kavro_audio_JNIAudioOut_PlayRawData(&env_, nullptr, bogus, array(), 4, 8000);
    Java_kavro_audio_JNIAudioOut_PlayWave(&env_, nullptr, bogus, text());
    EXPECT_EQ(Java_kavro_audio_JNIAudioOut_Destroy(&env_, nullptr, bogus), 0);
    EXPECT_EQ(jvm_.status, 77);
  }
  // Another thread's object is not this thread's to destroy (its record would go on naming it).
  EXPECT_EQ(Java_kavro_audio_JNIAudioOut_Destroy(&env_, nullptr, other_thread_handle), 0);
  EXPECT_EQ(Java_kavro_audio_JNIAudioOut_Destroy(&env_, nullptr, other_thread_handle), 0);
  tried.set_value();
  other.join();
  EXPECT_EQ(played_.opens, 0);
  EXPECT_TRUE(played_.samples.empty());
  // Still the object's own: the fixture's handle plays.
  Java_kavro_audio_JNIAudioOut_PlayRawData(&env_, nullptr, handle(), array(), 4, 8000);
  EXPECT_EQ(played_.samples.size(), 4u);

  // A second object's handle, used up by its final Destroy on its own thread.
  std::thread([&] {
    const jlong h = Java_kavro_audio_JNIAudioOut_Create(&env_, nullptr);
    ASSERT_NE(h, 0);
    EXPECT_EQ(Java_kavro_audio_JNIAudioOut_Create(&env_, nullptr), h);
    EXPECT_EQ(Java_kavro_audio_JNIAudioOut_Destroy(&env_, nullptr, h), 1);
    Java_kavro_audio_JNIAudioOut_Destroy(&env_, nullptr, h);
    EXPECT_EQ(Java_kavro_audio_JNIAudioOut_Destroy(&env_, nullptr, h), 0);
    EXPECT_EQ(Java_kavro_audio_JNIAudioOut_CloseStreaming(&env_, nullptr, h), 0);
    Java_kavro_audio_JNIAudioOut_PlayRawData(&env_, nullptr, h, array(), 4, 8000);
  }).join();
  EXPECT_EQ(played_.samples.size(), 4u);
}

// A long whose upper half is not what widening an address gives is no handle, even where its
// lower half is a live object's address (a 32-bit build): every method refuses it and the
// object stays live and its own. The same holds for a driver table's handle, on 32-bit builds
// only (a 64-bit build takes any long as a table's address, as Java gave it).
std::int32_t write_elsewhere(const void*, std::int32_t, std::intptr_t) {
  return 0;
}

TEST_F(JniEnv, LongsNoAddressWidensToAreBogusHandles) {
  std::int16_t samples[4] = {1, 2, 3, 4};
  jvm_.elements = samples;
  jvm_.length = 4;
  jvm_.text = u"voice.raw";
  constexpr jlong kHigh = jlong{1} << 32;
  const jlong low_half = handle() & 0xFFFFFFFF;  // the zero-extended form of a 32-bit address
  std::vector<jlong> aliases = {handle() + kHigh, handle() - kHigh,
                                handle() ^ static_cast<jlong>(std::uint64_t{1} << 63)};
  if (low_half != handle()) aliases.push_back(low_half);
  for (jlong alias : aliases) {
    SCOPED_TRACE(alias);
    EXPECT_EQ(Java_kavro_audio_JNIAudioOut_SetDrivers(&env_, nullptr, alias, 0), 0);
    jvm_.status = 77;
    Java_kavro_audio_JNIAudioOut_OpenStreaming(&env_, nullptr, alias, int_array(), 8000, 2, 1);
    EXPECT_EQ(jvm_.status, 77);
    Java_kavro_audio_JNIAudioOut_PlayStreaming(&env_, nullptr, alias, array(), 4);
    EXPECT_EQ(Java_kavro_audio_JNIAudioOut_CloseStreaming(&env_, nullptr, alias), 0);
    Java_kavro_audio_JNIAudioOut_PlayRawData(&env_, nullptr, alias, array(), 4, 8000);
    Java_kavro_audio_JNIAudioOut_PlayWave(&env_, nullptr, alias, text());
    EXPECT_EQ(Java_kavro_audio_JNIAudioOut_Destroy(&env_, nullptr, alias), 0);
    jvm_.long_region = -1;
    Java_kavro_audio_JNIAudioOut_GetDrivers(&env_, nullptr, alias, result_array());
    EXPECT_EQ(jvm_.long_region, 0);
  }
  EXPECT_EQ(played_.opens, 0);
  EXPECT_TRUE(played_.samples.empty());
  if constexpr (sizeof(void*) == 4) {
    const KvrAudioDrivers other = {nullptr, on_open, write_elsewhere, on_close, nullptr};
    const jlong table = static_cast<jlong>(reinterpret_cast<std::intptr_t>(&other));
    EXPECT_EQ(Java_kavro_audio_JNIAudioOut_SetDrivers(&env_, nullptr, handle(), table + kHigh), 0);
  }
  // Still live, still this thread's, still with the fixture's table: it plays.
  Java_kavro_audio_JNIAudioOut_PlayRawData(&env_, nullptr, handle(), array(), 4, 8000);
  EXPECT_EQ(played_.samples, (std::vector<std::int16_t>{1, 2, 3, 4}));
}

// A write that another thread holds open: the owner's final Destroy waits for it to end, and
// only then releases the object (its detach runs after the write returned).
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool in_write = false;
  bool open = false;
  std::atomic<bool> write_done{false};
  std::atomic<bool> detached_after_write{false};
  std::atomic<int> detaches{0};
  std::atomic<int> writers{0};       // writes in progress
  std::atomic<int> most_writers{0};  // the most that were ever in progress at once
  std::atomic<int> writes{0};
};
Gate* gate = nullptr;

std::int32_t gated_write(const void*, std::int32_t, std::intptr_t) {
  const int now = ++gate->writers;
  for (int most = gate->most_writers;
       now > most && !gate->most_writers.compare_exchange_weak(most, now);) {
  }
  std::unique_lock<std::mutex> lock(gate->mutex);
  gate->in_write = true;
  gate->changed.notify_all();
  gate->changed.wait(lock, [] { return gate->open; });
  gate->write_done = true;
  ++gate->writes;
  --gate->writers;
  return 0;
}
std::int32_t gated_detach(std::intptr_t) {
  gate->detached_after_write = gate->write_done.load();
  ++gate->detaches;
  return 0;
}

TEST_F(JniEnv, FinalDestroyWaitsForACallOnAnotherThread) {
  Gate g;
  gate = &g;
  const jlong h = Java_kavro_audio_JNIAudioOut_Create(&env_, nullptr);  // the fixture's object
  ASSERT_EQ(h, handle());
  const KvrAudioDrivers drivers = {nullptr, on_open, gated_write, on_close, gated_detach};
  KvrAudioOutSetDrivers(object_, &drivers);
  std::int16_t samples[8] = {};
  jvm_.elements = samples;
  jvm_.length = 8;
  std::thread player(
      [&] { Java_kavro_audio_JNIAudioOut_PlayRawData(&env_, nullptr, h, array(), 8, 8000); });
  {
    std::unique_lock<std::mutex> lock(g.mutex);
    g.changed.wait(lock, [&] { return g.in_write; });
  }
  EXPECT_EQ(Java_kavro_audio_JNIAudioOut_Destroy(&env_, nullptr, h), 1);  // counts down only
  std::atomic<bool> destroyed{false};
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed.load());  // the final Destroy is still waiting
    std::lock_guard<std::mutex> lock(g.mutex);
    g.open = true;
    g.changed.notify_all();
  });
  Java_kavro_audio_JNIAudioOut_Destroy(&env_, nullptr, h);  // the final release
  destroyed = true;
  opener.join();
  player.join();
  EXPECT_EQ(g.detaches.load(), 1);
  EXPECT_TRUE(g.detached_after_write.load());
  // The fixture's own Destroy now finds a used-up handle and does nothing.
  handle_ = 0;
  object_ = nullptr;
}

// Two threads playing on one handle take turns: the second call reaches the object only once
// the first has returned, since its device state is not made to be driven from two threads.
TEST_F(JniEnv, CallsOnOneObjectFromTwoThreadsTakeTurns) {
  Gate g;
  gate = &g;
  const KvrAudioDrivers drivers = {nullptr, on_open, gated_write, on_close, nullptr};
  KvrAudioOutSetDrivers(object_, &drivers);
  std::int16_t samples[8] = {};
  jvm_.elements = samples;
  jvm_.length = 8;
  jvm_.text = u"two.raw";
  const jlong h = handle();
  std::thread first(
      [&] { Java_kavro_audio_JNIAudioOut_PlayRawData(&env_, nullptr, h, array(), 8, 8000); });
  {
    std::unique_lock<std::mutex> lock(g.mutex);
    g.changed.wait(lock, [&] { return g.in_write; });
  }
  std::atomic<bool> second_done{false};
  std::thread second([&] {
    static char bytes[] = {1, 0, 2, 0};
    static KvrMemFileMapping files[] = {{0, 4, "two.raw", bytes}, {0, 0, nullptr, nullptr}};
    KvrMemFileRegister(files);
    Java_kavro_audio_JNIAudioOut_PlayWave(&env_, nullptr, h, text());
    KvrMemFileRegister(nullptr);
    second_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second_done.load());  // waiting for the first call, not playing beside it
  {
    std::lock_guard<std::mutex> lock(g.mutex);
    g.open = true;
    g.changed.notify_all();
  }
  first.join();
  second.join();
  EXPECT_EQ(g.writes.load(), 2);
  EXPECT_EQ(g.most_writers.load(), 1);
  EXPECT_EQ(played_.opens, 2);
}

}  // namespace
