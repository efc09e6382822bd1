// tests/audio/wave_test.cpp: the wave record's layout, its constructors, and its release with
// attachments of one and of several elements.
#include "KavroCommon.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace {

// Only the third output is asked for; the tests compare it before and after to find blocks that
// were not released.
uint32_t live_bytes() {
  uint32_t current = 0;
  KvrMemGetActualBytes(nullptr, nullptr, &current);
  return current;
}

TEST(WaveRecord, FieldOrderAndWidths) {
  // offsetof is only guaranteed to work on standard-layout types, so this is checked before any
  // offset.
  static_assert(std::is_standard_layout_v<KvtWave>);
  static_assert(std::is_standard_layout_v<KvtWaveAttachment>);
  constexpr size_t p = sizeof(void*);
  EXPECT_EQ(offsetof(KvtWave, flags), 0u);
  EXPECT_EQ(offsetof(KvtWave, sampleRate), 4u);
  EXPECT_EQ(offsetof(KvtWave, sampleCount), 8u);
  // Three 4-byte fields end at byte 12. An 8-byte pointer must be aligned, so four bytes of
  // padding move it to 16.
  EXPECT_EQ(offsetof(KvtWave, samples), p == 8 ? 16u : 12u);
  EXPECT_EQ(offsetof(KvtWave, reserved1), offsetof(KvtWave, samples) + p);
  EXPECT_EQ(offsetof(KvtWave, length), offsetof(KvtWave, reserved1) + 4);
  EXPECT_EQ(offsetof(KvtWave, bytesPerSample), offsetof(KvtWave, length) + 4);
  EXPECT_EQ(offsetof(KvtWave, formatTag), offsetof(KvtWave, bytesPerSample) + 4);
  EXPECT_EQ(offsetof(KvtWave, channels), offsetof(KvtWave, formatTag) + 2);
  EXPECT_EQ(offsetof(KvtWave, attachment), offsetof(KvtWave, channels) + 2);
  EXPECT_EQ(offsetof(KvtWave, reserved2), offsetof(KvtWave, attachment) + p);
  // With 8-byte pointers reserved2 starts at 48 and the record ends at 64; with 4-byte pointers it
  // starts at 36 and the record ends at 48.
  EXPECT_EQ(sizeof(KvtWave), p == 8 ? 64u : 48u);
  EXPECT_EQ(sizeof(KvtWave::formatTag), 2u);
  EXPECT_TRUE(std::is_unsigned_v<decltype(KvtWave::formatTag)>);
  EXPECT_EQ(offsetof(KvtWaveAttachment, elementCount), 8u);
  EXPECT_EQ(offsetof(KvtWaveAttachment, element), p == 8 ? 16u : 12u);
  EXPECT_EQ(offsetof(KvtWaveAttachment, elementArray), offsetof(KvtWaveAttachment, element) + p);
}

TEST(WaveRecord, AllocSetsDefaults) {
  int16_t buf[4] = {};
  KvtWave* w = KVTWaveAlloc(buf, 100, 11025);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->samples, buf);
  EXPECT_EQ(w->sampleRate, 11025);
  EXPECT_EQ(w->sampleCount, 100);
  EXPECT_EQ(w->length, 100);
  EXPECT_EQ(w->bytesPerSample, 2);
  EXPECT_EQ(w->formatTag, 1);
  EXPECT_EQ(w->channels, 1);
  EXPECT_EQ(w->flags, 0);
  EXPECT_EQ(w->reserved1, 0);
  EXPECT_EQ(w->attachment, nullptr);
  for (int32_t r : w->reserved2) EXPECT_EQ(r, 0);
  // KVTWaveFree also releases the samples, and buf lives on the stack, so the pointer must be
  // cleared first.
  w->samples = nullptr;  // lent buffer
  KVTWaveFree(w);
  EXPECT_EQ(buf[0], 0);
}

TEST(WaveRecord, Alloc2StoresValuesUnchecked) {
  // The count goes into both sampleCount and length, even when negative.
  KvtWave* w = KVTWaveAlloc2(nullptr, -5, 0, 3, 0xFFFF, -2);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->samples, nullptr);
  EXPECT_EQ(w->sampleCount, -5);
  EXPECT_EQ(w->length, -5);
  EXPECT_EQ(w->sampleRate, 0);
  EXPECT_EQ(w->bytesPerSample, 3);
  // The tag is an unsigned 16-bit field; a signed one would read back as -1 and fail here.
  EXPECT_EQ(w->formatTag, 0xFFFF);
  EXPECT_EQ(w->channels, -2);
  KVTWaveFree(w);
  KVTWaveFree(nullptr);
}

TEST(WaveRecord, FreeReleasesSamplesAndAttachments) {
  // The baseline is taken once, before the loop, so bytes leaked by one shape also make the later
  // shapes fail.
  uint32_t start = live_bytes();
  struct Shape {
    int32_t count;
    bool element;  // one element, or an auxiliary block beside the array
    bool array;
  };
  const Shape kShapes[] = {
      {1, true, false},   // the one element
      {1, false, false},  // count 1 without element: only the record
      {3, true, true},    // three elements, the array and an auxiliary block
      {3, false, true},   // three elements and the array, no auxiliary block
      {3, false, false},  // several elements but no array: only the record
      {0, false, false},  // nothing
  };
  for (const Shape& s : kShapes) {
    // The samples come from the library's own allocator, because KVTWaveFree is expected to
    // release them along with the record.
    KvtWave* w = KVTWaveAlloc(Allocate(200), 100, 8000);
    ASSERT_NE(w, nullptr);
    auto* a = static_cast<KvtWaveAttachment*>(AllocateBlks(1, sizeof(KvtWaveAttachment)));
    ASSERT_NE(a, nullptr);
    a->elementCount = s.count;
    // The meaning of element depends on the count: with one element it is a vector from VecAlloc,
    // with several it is a plain block from Allocate.
    if (s.count == 1 && s.element) a->element = VecAlloc(2, 3);
    if (s.count > 1 && s.element) a->element = Allocate(16);
    if (s.array) {
      a->elementArray = static_cast<void**>(Allocate(sizeof(void*) * s.count));
      // The vectors get lengths 1, 2 and 3, so each entry has to be released as its own block.
      for (int32_t i = 0; i < s.count; ++i) a->elementArray[i] = VecAlloc(i + 1, 4);
    }
    w->attachment = a;
    // This single call must release the samples, the attachment with all it holds, and the record.
    KVTWaveFree(w);
    EXPECT_EQ(live_bytes(), start) << "count " << s.count;
  }
}

}  // namespace
