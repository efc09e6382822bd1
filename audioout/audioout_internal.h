// audioout/audioout_internal.h: the default device routines' state and the player's internals.
#pragma once

#include <atomic>
#include <cstdint>

#include "KavroCommon.h"
#include "platform/device.h"
#include "platform/pool_lock.h"

namespace kvr::audioout {
inline constexpr int kRingSlots = 15;  // buffers in the default routines' ring
}  // namespace kvr::audioout

// What the default routines' last playback did (KvrAudioOutGetOutcome): the kind and the device's
// report are atomics, the two texts are written at the open under the outcome lock (see
// outcome_lock), so that a reader on another thread never sees half of one.
struct PlaybackOutcome {
  std::atomic<std::int32_t> kind{KVR_AUDIO_NOTHING_PLAYED};
  std::atomic<std::int32_t> playing{0};
  kvr::platform::DeviceReport report;
  char device_name[kvr::platform::kDeviceTextSize];
  char reason[kvr::platform::kReasonSize];
};

// The default routines' device state: the format handed to the device and the ring of buffers.
// `nextSlot`, `writing` and every header's flags are read afresh on each test, since the device
// sets the done bits from a thread of its own and a close may wait for a write on another thread.
struct WaveOutState {
  kvr::platform::PcmFormat format;
  kvr::platform::BufferHeader headers[kvr::audioout::kRingSlots];
  kvr::platform::Device* handle;  // the open device, or null
  std::atomic<std::int32_t> nextSlot;
  std::atomic<std::int32_t> writing;
  char chosen_device[kvr::platform::kDeviceNameMax + 1];  // KvrAudioOutSetDevice's; "" none
  PlaybackOutcome outcome;
};

namespace kvr::audioout {

inline constexpr std::int32_t kPreBufferLimit = 5000;  // the pre-buffer gathers fewer samples
inline constexpr std::uint32_t kPollMs = 100;          // the longest wait for a done flag
inline constexpr std::uint32_t kWritingPollMs = 1;     // a close polls a write on another thread
inline constexpr int kAllocAttempts = 21;              // one try and 20 more after a sleep each
inline constexpr std::int32_t kNoStatus = -1;          // status word before the open
inline constexpr std::int32_t kDefaultStatus = 3000;   // status word when the open stored none
inline constexpr std::int32_t kOpenArg = 4;            // open argument of every library caller
inline constexpr std::int32_t kApiVersion = 400;

static_assert(sizeof(KvrAudioOut::preBuffer) == 2 * kPreBufferLimit);

// The three default routines, with the argument lists of the driver routines. The object is
// `context`: the default write relies on it being the object's own address.
std::int32_t default_open(std::int32_t* status, std::int32_t sampleRate, std::int32_t openArg,
                          std::int32_t bytesPerSample, std::int32_t formatTag,
                          intptr_t context) noexcept;
std::int32_t default_write(const void* samples, std::int32_t count, intptr_t context) noexcept;
std::int32_t default_close(intptr_t context) noexcept;

// A fresh, zero-filled device state from Allocate (null when memory is exhausted), and its release
// after closing (draining) a device that is still open, so no buffer a device holds is released.
WaveOutState* make_device_state() noexcept;
void release_device_state(KvrAudioOut* object) noexcept;

// The one lock of every object's outcome texts. A fork waits for it to be free and the child
// starts with it free, so that a child forked while another thread read an outcome does not wait
// for that thread for ever in its first playback.
kvr::platform::LocalLock& outcome_lock() noexcept;

// Marks the object's last playback as one through caller-supplied routines (InitWaveOut with an
// active record on an object that still has its device state).
void note_caller_routines(KvrAudioOut* object) noexcept;

// The routine record for the player built from the installed table: attach and detach null;
// open, write and close copied, or all null when no table is installed.
KvrAudioDrivers player_record(const KvrAudioOut* object) noexcept;

}  // namespace kvr::audioout
