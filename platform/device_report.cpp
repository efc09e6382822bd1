// platform/device_report.cpp: what the backends note of a playback (frames taken, underruns, a
// device lost) and the reason an open gives, for the audio-out object's outcome.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/device_backends.h"

namespace kvr::platform {
namespace {

// Devices the backends found lost during a playback, in this process.
std::atomic<std::uint32_t> g_losses{0};

}  // namespace

void device_note_lost(Device* device) noexcept {
  g_losses.fetch_add(1, std::memory_order_relaxed);
  if (device == nullptr || device->report == nullptr) return;
  DeviceReport& r = *device->report;
  if (r.lost.load(std::memory_order_acquire)) return;
  r.frames_at_loss.store(r.frames_taken.load(std::memory_order_acquire), std::memory_order_relaxed);
  r.lost.store(true, std::memory_order_release);  // after the frames, which a reader takes with it
}

void device_note_taken(Device* device, std::uint64_t frames) noexcept {
  if (device != nullptr && device->report != nullptr) {
    device->report->frames_taken.fetch_add(static_cast<FrameCount>(frames),
                                           std::memory_order_release);
  }
}

void device_note_underrun(Device* device) noexcept {
  if (device != nullptr && device->report != nullptr) {
    device->report->underruns.fetch_add(1, std::memory_order_relaxed);
  }
}

std::uint32_t device_losses() noexcept {
  return g_losses.load(std::memory_order_relaxed);
}

void copy_text(char* out, std::size_t size, const char* text) noexcept {
  if (out == nullptr || size == 0) return;
  if (text == nullptr) text = "";
  std::size_t n = std::strlen(text);
  if (n >= size) {
    n = size - 1;
    // Never half a character: back off over the continuation bytes of one that does not fit.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, text, n);
  out[n] = '\0';
}

void device_reason(const OpenRequest& request, const char* format, ...) noexcept {
  if (request.reason == nullptr || request.reason_size == 0) return;
  char text[kReasonSize * 2];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  copy_text(request.reason, request.reason_size, n < 0 ? "the audio device failed" : text);
}

}  // namespace kvr::platform
