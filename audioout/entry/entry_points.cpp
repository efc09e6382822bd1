// audioout/entry/entry_points.cpp: the wave-out control entry points that answer with fixed values.
// Applications of the speech family link against these names; this library plays nothing
// through them, so each ignores its arguments and reports "nothing happening".
#include "KavroCommon.h"

namespace kvr::entry {
namespace {

// One zero byte, never written: handed out as the speaker name.
constexpr char kNoSpeakerName[1] = {'\0'};

}  // namespace
}  // namespace kvr::entry

extern "C" {

KVR_API int32_t PlayWave(intptr_t, intptr_t) noexcept {
  return 0;
}
KVR_API int32_t PauseWaveOut(intptr_t) noexcept {
  return 0;
}
KVR_API int32_t ResumeWaveOut(intptr_t) noexcept {
  return 0;
}
KVR_API int32_t StopWaveOut(intptr_t) noexcept {
  return 0;
}
KVR_API int32_t IsWaveOutPlaying(void) noexcept {
  return 0;
}
KVR_API int32_t IsWaveOutPaused(void) noexcept {
  return 0;
}
KVR_API int32_t SetSpeakerName(intptr_t) noexcept {
  return 0;
}
KVR_API const char* GetSpeakerName(void) noexcept {
  return kvr::entry::kNoSpeakerName;
}
KVR_API int32_t SetSpeakerStatusListener(intptr_t) noexcept {
  return 0;
}
KVR_API int32_t GetWaveOutCounterPosition(void) noexcept {
  return 0;
}
KVR_API void ResetWaveOutCounterPosition(void) noexcept {}

}  // extern "C"
