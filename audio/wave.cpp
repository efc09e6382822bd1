// audio/wave.cpp: the wave record, its constructors and its release with the attachment.
#include "KavroCommon.h"

#include <cstdint>

namespace {

// An attachment with one element keeps it in element; one with more keeps them in elementArray. In
// the array form, element goes to Deallocate, not VecFree.
void free_attachment(KvtWaveAttachment* a) noexcept {
  if (a->elementCount == 1 && a->element != nullptr) {
    VecFree(a->element);
    a->element = nullptr;
  } else if (a->elementArray != nullptr && a->elementCount > 1) {
    // The count is read again at every step: an element's owner may shorten the array.
    for (int32_t i = 0; i < a->elementCount; ++i) {
      VecFree(a->elementArray[i]);
      a->elementArray[i] = nullptr;
    }
    Deallocate(a->elementArray);
    if (a->element != nullptr) Deallocate(a->element);
  }
  Deallocate(a);
}

}  // namespace

extern "C" {

// The record stores the samples pointer without copying, and KVTWaveFree later releases it. On a
// null return the samples stay with the caller. The attachment field is not assigned here, yet
// KVTWaveFree tests it, so the block must arrive zero-filled.
KVR_API KvtWave* KVTWaveAlloc2(void* samples, int32_t sampleCount, int32_t sampleRate,
                               int32_t bytesPerSample, uint16_t formatTag,
                               int16_t channels) noexcept {
  auto* wave = static_cast<KvtWave*>(AllocateBlks(1, sizeof(KvtWave)));
  if (wave == nullptr) return nullptr;
  wave->samples = samples;
  wave->sampleCount = sampleCount;
  wave->length = sampleCount;
  wave->sampleRate = sampleRate;
  wave->bytesPerSample = bytesPerSample;
  wave->formatTag = formatTag;
  wave->channels = channels;
  return wave;
}

KVR_API KvtWave* KVTWaveAlloc(void* samples, int32_t sampleCount, int32_t sampleRate) noexcept {
  // Two bytes per sample, format tag 1, one channel.
  return KVTWaveAlloc2(samples, sampleCount, sampleRate, 2, 1, 1);
}

KVR_API void KVTWaveFree(KvtWave* wave) noexcept {
  if (wave == nullptr) return;
  // A caller that only lent its samples must null this field before the call.
  if (wave->samples != nullptr) {
    Deallocate(wave->samples);
    wave->samples = nullptr;
  }
  if (wave->attachment != nullptr) {
    free_attachment(wave->attachment);
    wave->attachment = nullptr;
  }
  Deallocate(wave);
}

}  // extern "C"
