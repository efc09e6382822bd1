// audioout/audioout_object.cpp: the per-thread, reference-counted audio-out object and its
// driver table.
#include "audioout/audioout_internal.h"

namespace kvr::audioout {

KvrAudioDrivers player_record(const KvrAudioOut* object) noexcept {
  const KvrAudioDrivers* d = object->drivers;
  if (d == nullptr) return KvrAudioDrivers{};
  return KvrAudioDrivers{nullptr, d->open, d->write, d->close, nullptr};
}

}  // namespace kvr::audioout

using namespace kvr::audioout;

extern "C" KVR_API KvrAudioOut* KvrAudioOutCreate(void) noexcept {
  GlobalCommon* common = GetGlobalCommonPtr();
  if (common == nullptr) return nullptr;
  if (common->audioOut == nullptr) {
    // Both blocks first: a failed allocation leaves the thread's record as it was.
    auto* object = static_cast<KvrAudioOut*>(AllocateBlks(1, sizeof(KvrAudioOut)));
    WaveOutState* device = object != nullptr ? make_device_state() : nullptr;
    if (device == nullptr) {
      Deallocate(object);
      return nullptr;
    }
    IncrementCommonTlsCount();
    object->device = device;
    object->context = reinterpret_cast<intptr_t>(object);
    object->ownsDevice = 1;
    common->audioOut = object;
  }
  KvrAudioOut* object = common->audioOut;
  object->refCount += 1;
  return object;
}

extern "C" KVR_API int32_t KvrAudioOutGetApiVersion(void) noexcept {
  return kApiVersion;
}

extern "C" KVR_API int32_t KvrAudioOutDestroy(KvrAudioOut* object) noexcept {
  if (object == nullptr || object->refCount == 0) return 0;
  if (object->refCount != 1) {
    object->refCount -= 1;
    return object->refCount;
  }
  if (GlobalCommon* common = GetGlobalCommonPtr()) common->audioOut = nullptr;
  if (object->ownsDevice == 1) {
    release_device_state(object);  // drains a playback that was left open
  } else if (object->drivers != nullptr && object->drivers->detach != nullptr) {
    object->drivers->detach(object->context);
  }
  if (object->drivers != nullptr) {
    Deallocate(object->drivers);
    object->drivers = nullptr;
  }
  ErrorClearAll();
  Deallocate(object);
  return DeleteCommonTlsValue();
}

extern "C" KVR_API int32_t KvrAudioOutSetDrivers(KvrAudioOut* object,
                                                 const KvrAudioDrivers* drivers) noexcept {
  if (object == nullptr) return 0;
  KvrAudioDrivers* copy = nullptr;
  if (drivers != nullptr) {
    // The copy is made first: without memory for it the object keeps the table it had.
    copy = static_cast<KvrAudioDrivers*>(AllocateBlks(1, sizeof(KvrAudioDrivers)));
    if (copy == nullptr) return 0;
    *copy = *drivers;
  }
  if (object->drivers != nullptr) {
    Deallocate(object->drivers);  // a replaced table is not detached
    object->drivers = nullptr;
  }
  if (copy == nullptr) return 0;
  object->drivers = copy;
  if (object->ownsDevice == 1) {
    release_device_state(object);  // drains a playback that was left open
    object->ownsDevice = 0;
  }
  return copy->attach != nullptr ? copy->attach(object->context) : 0;
}

extern "C" KVR_API void KvrAudioOutGetDrivers(KvrAudioOut* object,
                                              KvrAudioDrivers** driversOut) noexcept {
  if (driversOut == nullptr) return;
  *driversOut = nullptr;
  if (object != nullptr) *driversOut = object->drivers;
}
