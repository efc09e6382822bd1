// audioout/waveout.cpp: the wave-out player: the pre-buffer and the choice of device routines.
#include <cstring>

#include "audioout/audioout_internal.h"

namespace kvr::audioout {
namespace {

// A record is active when it has at least one of the three device steps; then exactly its
// routines serve (a null one doing nothing), otherwise the default routines do.
bool is_active(const KvrAudioDrivers* r) noexcept {
  return r != nullptr && (r->open != nullptr || r->write != nullptr || r->close != nullptr);
}

KvrAudioWriteProc write_routine(const KvrAudioDrivers* r) noexcept {
  return is_active(r) ? r->write : default_write;
}

}  // namespace
}  // namespace kvr::audioout

using namespace kvr::audioout;

extern "C" KVR_API void InitWaveOut(KvrAudioOut* object, const KvrAudioDrivers* routines,
                                    int32_t* status, int32_t sampleRate, int32_t openArg,
                                    int32_t bytesPerSample, int32_t formatTag) noexcept {
  if (object == nullptr) return;
  object->sampleRate = sampleRate;
  object->bytesPerSample = bytesPerSample;
  object->formatTag = formatTag;
  object->flushed = 0;
  object->fill = 0;
  if (status != nullptr) *status = kNoStatus;
  if (is_active(routines)) {
    note_caller_routines(object);
    if (routines->open != nullptr) {
      routines->open(status, sampleRate, openArg, bytesPerSample, formatTag, object->context);
    }
  } else {
    default_open(status, sampleRate, openArg, bytesPerSample, formatTag, object->context);
  }
  if (status != nullptr && *status == kNoStatus) *status = kDefaultStatus;
}

extern "C" KVR_API void PlayWaveOut(KvrAudioOut* object, const KvrAudioDrivers* routines,
                                    const void* samples, int32_t count) noexcept {
  if (object == nullptr) return;
  const int32_t bytes_per_sample = object->bytesPerSample;
  if (bytes_per_sample != 1 && bytes_per_sample != 2) return;
  if (count < 0) return;  // a negative count holds no samples
  const KvrAudioWriteProc write = write_routine(routines);
  if (object->flushed == 1) {
    if (write != nullptr) write(samples, count, object->context);
    return;
  }
  const int32_t fill = object->fill;
  if (fill >= 0 && fill < kPreBufferLimit && count < kPreBufferLimit - fill) {
    if (samples != nullptr && count > 0) {
      std::memcpy(object->preBuffer + fill * bytes_per_sample, samples,
                  static_cast<std::size_t>(count) * bytes_per_sample);
      object->fill = fill + count;
    }
    return;
  }
  // Overflow: what is gathered goes first, then the block; from now on blocks go straight on.
  object->flushed = 1;
  if (write == nullptr) return;
  if (fill > 0 && fill < kPreBufferLimit) write(object->preBuffer, fill, object->context);
  write(samples, count, object->context);
}

extern "C" KVR_API int32_t QuitWaveOut(KvrAudioOut* object,
                                       const KvrAudioDrivers* routines) noexcept {
  if (object == nullptr) return 0;
  // Only a fill the pre-buffer can hold is handed on (a caller may write the field).
  if (object->flushed == 0 && object->fill > 0 && object->fill < kPreBufferLimit) {
    object->flushed = 1;
    PlayWaveOut(object, routines, object->preBuffer, object->fill);
  }
  if (is_active(routines)) {
    return routines->close != nullptr ? routines->close(object->context) : 0;
  }
  return default_close(object->context);
}
