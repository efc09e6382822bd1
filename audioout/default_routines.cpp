// audioout/default_routines.cpp: the default device routines: the ring of 15 buffers over the
// platform's audio device. A wait for a buffer wakes as soon as the device marks it done, and
// never lasts longer than 100 ms at a time, so a lost wake costs one poll at most.
#include <cstring>
#include <new>

#include "audioout/audioout_internal.h"
#include "platform/thread.h"

namespace kvr::audioout {
namespace {

using platform::BufferHeader;
using platform::kHeaderDone;
using platform::kHeaderPrepared;

WaveOutState* state_of(intptr_t context) noexcept {
  auto* object = reinterpret_cast<KvrAudioOut*>(context);
  return object != nullptr ? object->device : nullptr;
}

void wait_done(const WaveOutState* s, const BufferHeader& h) noexcept {
  while (!platform::device_wait_done(s->handle, &h, kPollMs)) {
  }
}

// Unprepares a done slot and releases its buffer.
void empty_slot(WaveOutState* s, BufferHeader& h) noexcept {
  if ((h.flags.load(std::memory_order_acquire) & kHeaderPrepared) != 0) {
    platform::device_unprepare(s->handle, &h);
  }
  if (h.data != nullptr) {
    Deallocate(h.data);
    h.data = nullptr;
  }
}

void clear_header(BufferHeader& h) noexcept {
  h.data = nullptr;
  h.length = 0;
  h.link = nullptr;
  h.flags.store(kHeaderDone, std::memory_order_release);
}

void* allocate_patiently(std::uint32_t length) noexcept {
  for (int attempt = 0; attempt < kAllocAttempts; ++attempt) {
    if (attempt > 0) platform::sleep_ms(kPollMs);
    if (void* block = Allocate(length)) return block;
  }
  return nullptr;
}

constinit platform::LocalLock g_outcome_lock;

void hold_outcome_lock() noexcept {
  platform::local_lock_acquire(g_outcome_lock);
}
void release_outcome_lock() noexcept {
  platform::local_lock_release(g_outcome_lock);
}
void reset_outcome_lock() noexcept {
  platform::local_lock_reset_in_child(g_outcome_lock);
}

[[maybe_unused]] const bool g_outcome_fork_handlers =
    platform::at_fork(hold_outcome_lock, release_outcome_lock, reset_outcome_lock);

// A new playback's outcome: nothing accepted, no reason, no device yet.
void begin_outcome(PlaybackOutcome& o, const char* name) noexcept {
  o.playing.store(0, std::memory_order_relaxed);
  o.report.frames_taken.store(0, std::memory_order_relaxed);
  o.report.frames_at_loss.store(0, std::memory_order_relaxed);
  o.report.lost.store(false, std::memory_order_relaxed);
  o.report.underruns.store(0, std::memory_order_relaxed);
  platform::local_lock_acquire(outcome_lock());
  platform::copy_text(o.device_name, sizeof o.device_name, name);
  o.reason[0] = '\0';
  platform::local_lock_release(outcome_lock());
}

void end_open(PlaybackOutcome& o, bool opened, const char* reason) noexcept {
  platform::local_lock_acquire(outcome_lock());
  platform::copy_text(o.reason, sizeof o.reason, opened ? "" : reason);
  platform::local_lock_release(outcome_lock());
  o.playing.store(opened ? 1 : 0, std::memory_order_release);
  o.kind.store(opened ? KVR_AUDIO_DEVICE_OPENED : KVR_AUDIO_DEVICE_NOT_OPENED,
               std::memory_order_release);
}

}  // namespace

platform::LocalLock& outcome_lock() noexcept {
  return g_outcome_lock;
}

void note_caller_routines(KvrAudioOut* object) noexcept {
  WaveOutState* s = object->device;
  if (s == nullptr) return;
  begin_outcome(s->outcome, "");
  s->outcome.kind.store(KVR_AUDIO_CALLER_ROUTINES, std::memory_order_release);
}

int32_t default_open(int32_t*, int32_t sampleRate, int32_t, int32_t bytesPerSample,
                     int32_t formatTag, intptr_t context) noexcept {
  WaveOutState* s = state_of(context);
  if (s == nullptr) return 0;  // driven before: the state block is gone, nothing opens
  // A device still open from a playback that was never closed is drained and closed first, so
  // that no buffer it still holds is cleared, reused or released under it.
  if (s->handle != nullptr) default_close(context);
  const auto bytes = static_cast<std::uint32_t>(bytesPerSample);
  s->format.format_tag = static_cast<std::uint16_t>(formatTag);
  s->format.channels = 1;
  s->format.samples_per_sec = static_cast<std::uint32_t>(sampleRate);
  s->format.block_align = static_cast<std::uint16_t>(bytes);
  s->format.avg_bytes_per_sec = static_cast<std::uint32_t>(sampleRate) * bytes;
  s->format.bits_per_sample = static_cast<std::uint16_t>(8 * bytes);
  s->format.extra_size = 0;
  s->nextSlot.store(0, std::memory_order_relaxed);
  s->writing.store(0, std::memory_order_relaxed);
  // The object's choice, else the environment's, else the system's default (null).
  const char* name =
      s->chosen_device[0] != '\0' ? s->chosen_device : platform::device_default_name();
  begin_outcome(s->outcome, name);
  char reason[platform::kReasonSize] = "";
  platform::OpenRequest request;
  request.name = name;
  request.report = &s->outcome.report;
  request.reason = reason;
  request.reason_size = sizeof reason;
  const int result = platform::device_open(&s->handle, s->format, request);
  end_open(s->outcome, result == platform::kDeviceOk, reason);
  if (result != platform::kDeviceOk) return result;  // handle is null: the playback is silent
  for (BufferHeader& h : s->headers) clear_header(h);
  return 0;
}

int32_t default_write(const void* samples, int32_t count, intptr_t context) noexcept {
  WaveOutState* s = state_of(context);
  if (samples == nullptr || count <= 0 || s == nullptr || s->handle == nullptr) return 0;
  // Bits per sample of the open format times the count, in bytes; a block that would pass the
  // 32-bit allocation size is skipped like one that finds no memory.
  const std::int64_t length = static_cast<std::int64_t>(s->format.bits_per_sample) * count / 8;
  s->writing.store(1, std::memory_order_release);
  int32_t slot = s->nextSlot.load(std::memory_order_acquire);
  while (!platform::device_wait_done(s->handle, &s->headers[slot], kPollMs)) {
    slot = s->nextSlot.load(std::memory_order_acquire);
  }
  s->nextSlot.store(slot + 1 == kRingSlots ? 0 : slot + 1, std::memory_order_release);
  BufferHeader& h = s->headers[slot];
  empty_slot(s, h);
  int32_t result = 0;
  h.length = 0;
  if (length > 0 && length <= INT32_MAX) {
    h.length = static_cast<std::uint32_t>(length);
    h.data = allocate_patiently(h.length);
    if (h.data != nullptr) {
      std::memcpy(h.data, samples, h.length);
      platform::device_prepare(s->handle, &h);
      result = platform::device_write(s->handle, &h);
    }
  }
  s->writing.store(0, std::memory_order_release);
  return result;
}

int32_t default_close(intptr_t context) noexcept {
  WaveOutState* s = state_of(context);
  if (s == nullptr || s->handle == nullptr) return 0;
  // A write on another thread: while the slot it waits for is still playing, wait for that slot
  // as it does; once it is free the write ends within one block's copy, so poll shortly.
  while (s->writing.load(std::memory_order_acquire) == 1) {
    const BufferHeader& next = s->headers[s->nextSlot.load(std::memory_order_acquire)];
    if (platform::device_wait_done(s->handle, &next, kPollMs)) platform::sleep_ms(kWritingPollMs);
  }
  const int32_t first = s->nextSlot.load(std::memory_order_acquire);
  for (int i = 0; i < kRingSlots; ++i) {
    BufferHeader& h = s->headers[(first + i) % kRingSlots];
    wait_done(s, h);
    empty_slot(s, h);
  }
  const int result = platform::device_close(s->handle);
  s->handle = nullptr;
  s->outcome.playing.store(0, std::memory_order_release);
  return result;
}

WaveOutState* make_device_state() noexcept {
  void* block = Allocate(sizeof(WaveOutState));
  if (block == nullptr) return nullptr;
  return new (block) WaveOutState{};  // all zero: no device open, every header empty
}

void release_device_state(KvrAudioOut* object) noexcept {
  if (object->device == nullptr) return;
  default_close(object->context);
  Deallocate(object->device);
  object->device = nullptr;
}

}  // namespace kvr::audioout
