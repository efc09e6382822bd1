// audioout/outcome.cpp: what an object's last playback did, the device chosen per object, and
// the list of the system's output devices.
#include <cstring>

#include "audioout/audioout_internal.h"

namespace kvr::audioout {
namespace {

// Reports an object's last playback from the atomics and texts in its device state, stores the
// device name the next default open will read, and lists output devices through a callback. When
// the device state is gone, the outcome is derived from the driver table alone and a device choice
// is refused. These equal sizes give each copied text the same room in the public structs as in
// the internal ones.
static_assert(sizeof(KvrAudioOutcome::deviceName) == platform::kDeviceTextSize);
static_assert(sizeof(KvrAudioOutcome::reason) == platform::kReasonSize);
static_assert(sizeof(KvrAudioDevice::name) == sizeof(platform::DeviceEntry::name));
static_assert(sizeof(KvrAudioDevice::description) == sizeof(platform::DeviceEntry::description));
static_assert(KVR_AUDIO_DEVICE_NAME_MAX == platform::kDeviceNameMax);

// An object without its device state: a driver table serves, or served and was removed (then the
// default routines have nothing to play on).
void stateless_outcome(const KvrAudioOut* object, KvrAudioOutcome* out) noexcept {
  if (object->drivers != nullptr) {
    out->device = KVR_AUDIO_CALLER_ROUTINES;
    platform::copy_text(out->reason, sizeof out->reason,
                        "the object plays through caller-supplied routines");
    return;
  }
  // Removing a table does not rebuild the device state, so default_open finds none and returns
  // without opening.
  out->device = KVR_AUDIO_DEVICE_NOT_OPENED;
  platform::copy_text(out->reason, sizeof out->reason,
                      "the object's default device state was released when a driver table was "
                      "installed: it plays nothing");
}

// Carries the caller's array through device_list; `count` is the devices seen, not the entries
// filled, so it may pass `capacity`.
struct Listing {
  KvrAudioDevice* devices;
  std::int32_t capacity;
  std::int32_t count;
};

void take_entry(const platform::DeviceEntry& entry, void* context) noexcept {
  auto* listing = static_cast<Listing*>(context);
  // One more increment would overflow the signed count.
  if (listing->count == INT32_MAX) return;
  // With capacity 2 and five devices, two entries are filled and the count still reaches 5.
  if (listing->count < listing->capacity) {
    KvrAudioDevice& d = listing->devices[listing->count];
    std::memset(&d, 0, sizeof d);
    platform::copy_text(d.name, sizeof d.name, entry.name);
    platform::copy_text(d.description, sizeof d.description, entry.description);
    d.isDefault = entry.is_default ? 1 : 0;
  }
  ++listing->count;
}

}  // namespace
}  // namespace kvr::audioout

using namespace kvr::audioout;
namespace platform = kvr::platform;

extern "C" KVR_API int32_t KvrAudioOutGetOutcome(const KvrAudioOut* object,
                                                 KvrAudioOutcome* outcome) noexcept {
  if (object == nullptr || outcome == nullptr) return -1;
  // Cleared first, so the stateless return below leaves every number zero.
  std::memset(outcome, 0, sizeof *outcome);
  WaveOutState* s = object->device;
  if (s == nullptr) {
    stateless_outcome(object, outcome);
    return 0;
  }
  PlaybackOutcome& o = s->outcome;
  outcome->device = o.kind.load(std::memory_order_acquire);
  outcome->playing = o.playing.load(std::memory_order_acquire);
  // The loss first: a loss seen here comes with the count it was seen at.
  const bool lost = o.report.lost.load(std::memory_order_acquire);
  outcome->lost = lost ? 1 : 0;
  outcome->samplesAtLoss =
      lost ? static_cast<int64_t>(o.report.frames_at_loss.load(std::memory_order_relaxed)) : 0;
  outcome->samplesAccepted =
      static_cast<int64_t>(o.report.frames_taken.load(std::memory_order_acquire));
  outcome->underruns = o.report.underruns.load(std::memory_order_relaxed);
  if (outcome->device != KVR_AUDIO_DEVICE_OPENED &&
      outcome->device != KVR_AUDIO_DEVICE_NOT_OPENED) {
    outcome->underruns = 0;
  }
  // The lock covers only the texts, which begin_outcome and end_open rewrite; the numbers above
  // are separate atomic reads, not one snapshot with them.
  platform::local_lock_acquire(outcome_lock());
  platform::copy_text(outcome->deviceName, sizeof outcome->deviceName, o.device_name);
  platform::copy_text(outcome->reason, sizeof outcome->reason, o.reason);
  platform::local_lock_release(outcome_lock());
  return 0;
}

// Takes effect at the next default_open; a device already open is not switched. Null or "" clears
// the choice, and the open then falls back to device_default_name.
extern "C" KVR_API int32_t KvrAudioOutSetDevice(KvrAudioOut* object, const char* name) noexcept {
  if (object == nullptr || object->device == nullptr) return -1;
  if (name == nullptr) name = "";
  const std::size_t length = std::strlen(name);
  if (length > platform::kDeviceNameMax) return -1;  // the earlier choice stays
  // The extra byte is the terminator, for which chosen_device has room even at the longest
  // accepted name.
  std::memcpy(object->device->chosen_device, name, length + 1);
  return 0;
}

// A null array with capacity 0 just counts, so a caller can size its array first. A result above
// `capacity` means that only the first `capacity` entries were filled.
extern "C" KVR_API int32_t KvrListAudioDevices(KvrAudioDevice* devices, int32_t capacity) noexcept {
  if (capacity < 0 || (devices == nullptr && capacity > 0)) return -1;
  Listing listing{devices, capacity, 0};
  platform::device_list(take_entry, &listing);
  return listing.count;
}
