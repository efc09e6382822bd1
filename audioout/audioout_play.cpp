// audioout/audioout_play.cpp: playing wave records, raw samples, speech files and streams
// through the wave-out player with the object's routine record.
#include "audioout/audioout_internal.h"

using namespace kvr::audioout;

// Plays one whole wave synchronously: with the default routines, the close waits until every
// buffer is done. A wave of 3000 samples stays below the 5000-sample pre-buffer limit, so
// PlayWaveOut only gathers it and QuitWaveOut hands it to the write routine.
extern "C" KVR_API int32_t KvrAudioOutPlayWaveData(KvrAudioOut* object,
                                                   const KvtWave* wave) noexcept {
  if (object == nullptr || wave == nullptr) return 0;
  const KvrAudioDrivers record = player_record(object);
  int32_t status = 0;  // not looked at
  InitWaveOut(object, &record, &status, wave->sampleRate, kOpenArg, wave->bytesPerSample,
              static_cast<int32_t>(wave->formatTag));
  PlayWaveOut(object, &record, wave->samples, wave->sampleCount);
  return QuitWaveOut(object, &record);
}

extern "C" KVR_API void KvrAudioOutPlayRawData(KvrAudioOut* object, const int16_t* samples,
                                               int32_t count, int32_t sampleRate) noexcept {
  // A negative count passes this test; the device is still opened and closed, but PlayWaveOut
  // drops the block.
  if (object == nullptr || samples == nullptr || count == 0 || sampleRate == 0) return;
  // The record only lends the caller's samples: they are neither copied nor released.
  KvtWave* wave = KVTWaveAlloc(const_cast<int16_t*>(samples), count, sampleRate);
  if (wave == nullptr) return;
  KvrAudioOutPlayWaveData(object, wave);
  // Without this, KVTWaveFree would release the caller's memory.
  wave->samples = nullptr;
  KVTWaveFree(wave);
}

extern "C" KVR_API void KvrAudioOutPlayWave(KvrAudioOut* object, const char* path) noexcept {
  if (object == nullptr || path == nullptr || path[0] == '\0') return;
  int16_t* samples = nullptr;
  int32_t rate = 0;
  const int32_t count = SpeechRead(path, -1, -1, &samples, &rate, nullptr);
  if (count <= 0) {
    Deallocate(samples);  // an empty raw file still comes with a buffer
    return;
  }
  // Once this succeeds the record owns the samples, and the KVTWaveFree below releases both.
  KvtWave* wave = KVTWaveAlloc(samples, count, rate);
  if (wave == nullptr) {
    Deallocate(samples);
    return;
  }
  wave->bytesPerSample = 2;
  wave->formatTag = 1;
  KvrAudioOutPlayWaveData(object, wave);
  KVTWaveFree(wave);
}

// Starts a stream: blocks follow through KvrAudioOutPlayStreaming, then one
// KvrAudioOutCloseStreaming. A non-null status reads 3000 afterwards if the open routine stored
// nothing. With a bytesPerSample other than 1 or 2, later blocks are ignored.
extern "C" KVR_API void KvrAudioOutOpenStreaming(KvrAudioOut* object, int32_t* status,
                                                 int32_t sampleRate, int32_t bytesPerSample,
                                                 int32_t formatTag) noexcept {
  if (object == nullptr) return;
  const KvrAudioDrivers record = player_record(object);
  InitWaveOut(object, &record, status, sampleRate, kOpenArg, bytesPerSample, formatTag);
}

extern "C" KVR_API void KvrAudioOutPlayStreaming(KvrAudioOut* object, const void* samples,
                                                 int32_t count) noexcept {
  if (object == nullptr || samples == nullptr || count == 0) return;
  // The record is rebuilt on every call, so a table installed in mid-stream serves from the next
  // block on.
  const KvrAudioDrivers record = player_record(object);
  PlayWaveOut(object, &record, samples, count);
}

// Must end every stream: a short one may still sit entirely in the pre-buffer, and is written only
// here. Returns the close routine's result, or 0 without one.
extern "C" KVR_API int32_t KvrAudioOutCloseStreaming(KvrAudioOut* object) noexcept {
  if (object == nullptr) return 0;
  const KvrAudioDrivers record = player_record(object);
  return QuitWaveOut(object, &record);
}
