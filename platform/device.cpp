// platform/device.cpp: picks the audio backend once at run time and dispatches to it.
#include "platform/device.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/device_backends.h"
#include "platform/thread.h"
#include "testing/hooks.h"

namespace kvr::platform {
namespace {

// In order of preference; the last one always accepts.
constexpr DeviceBackend kBackends[] = {
#if KVR_HAVE_ALSA
    {"alsa", alsa_init},
#endif
#if KVR_HAVE_WAVEOUT
    {"waveout", waveout_init},
#endif
    {"none", none_init},
};

#if KVR_TESTING
std::atomic<const DeviceOps*> g_override{nullptr};

const DeviceOps* override_ops() noexcept {
  return g_override.load(std::memory_order_acquire);
}
#else
// Only the test build can put another backend in place of the chosen one.
constexpr const DeviceOps* override_ops() noexcept {
  return nullptr;
}
#endif

// A fork copies the locks of the audio system's libraries as they are: a thread inside the
// backend choice (the loader's lock, the guard of its static) or inside a device's open or close
// (libasound's configuration lock) at the fork leaves them taken for ever in the child. So the
// threads inside count themselves, and a child forked while one was inside opens no device (the
// no-device result) and never enters the backend choice; its own children inherit the refusal,
// since they inherit the taken locks. The child handler only reads and writes two atomics.
std::atomic<int> g_inside{0};
std::atomic<bool> g_forked_while_inside{false};

void after_fork_in_child() noexcept {
  if (g_inside.load() != 0) g_forked_while_inside.store(true);
  g_inside.store(0);  // those threads did not come along
}

[[maybe_unused]] const bool g_fork_handler_added = at_fork(nullptr, nullptr, after_fork_in_child);

class Inside {
 public:
  Inside() noexcept { g_inside.fetch_add(1); }  // sequentially consistent: before the locks
  ~Inside() { g_inside.fetch_sub(1); }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

// What a refusing child uses instead of the chosen backend: every open fails as with no card.
int refused_open(Device** out, const PcmFormat&, const OpenRequest& request) noexcept {
  *out = nullptr;
  device_reason(request, "the process was forked while an audio device was being opened");
  return kDeviceBadDevice;
}
int refused_buffer_op(Device*, BufferHeader*) noexcept {
  return kDeviceInvalidHandle;
}
int refused_close(Device*) noexcept {
  return kDeviceInvalidHandle;
}
constexpr DeviceOps kRefusedOps{
    "none",  refused_open, refused_buffer_op, refused_buffer_op, refused_buffer_op, refused_close,
    nullptr, nullptr};

// Set once the backend choice has ended, so that later calls take no count.
std::atomic<const DeviceOps*> g_chosen{nullptr};

const DeviceOps& choose_backend() noexcept {
  static const DeviceOps chosen = [] {
    DeviceOps ops{};
    for (const DeviceBackend& backend : kBackends) {
      ops = DeviceOps{};
      if (backend.init(&ops)) break;
    }
    return ops;
  }();
  return chosen;
}

// Devices the backends found lost during a playback, in this process.
std::atomic<std::uint32_t> g_losses{0};

bool has_backend(const Device* device) noexcept {
  return device != nullptr && device->ops != nullptr;
}

}  // namespace

const DeviceOps& device_ops() noexcept {
  if (const DeviceOps* ops = override_ops()) return *ops;
  if (const DeviceOps* ops = g_chosen.load(std::memory_order_acquire)) return *ops;
  if (g_forked_while_inside.load()) return kRefusedOps;
  const Inside inside;
  const DeviceOps& chosen = choose_backend();
  g_chosen.store(&chosen, std::memory_order_release);
  return chosen;
}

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
    device->report->frames_taken.fetch_add(frames, std::memory_order_release);
  }
}

void device_note_underrun(Device* device) noexcept {
  if (device != nullptr && device->report != nullptr) {
    device->report->underruns.fetch_add(1, std::memory_order_relaxed);
  }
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

const char* device_default_name() noexcept {
  const char* name = std::getenv(kDeviceVariable);
  return name != nullptr && name[0] != '\0' ? name : nullptr;  // too long: refused at the open
}

void device_list(DeviceVisitor each, void* context) noexcept {
  if (each == nullptr || g_forked_while_inside.load()) return;
  const Inside inside;  // libasound's configuration lock, as around an open
  const DeviceOps& ops = device_ops();
  if (ops.list != nullptr) ops.list(each, context, device_default_name());
}

std::uint32_t device_losses() noexcept {
  return g_losses.load(std::memory_order_relaxed);
}

#if KVR_TESTING
void device_override(const DeviceOps* ops) noexcept {
  g_override.store(ops, std::memory_order_release);
}
#endif

int device_open(Device** out, const PcmFormat& format, const OpenRequest& request) noexcept {
  if (out == nullptr) return kDeviceInvalidHandle;
  *out = nullptr;
  copy_text(request.reason, request.reason_size, "");
  OpenRequest asked = request;
  if (asked.name != nullptr && asked.name[0] == '\0') asked.name = nullptr;
  if (asked.name != nullptr && std::strlen(asked.name) > kDeviceNameMax) {
    device_reason(request, "the device name is longer than %u bytes",
                  static_cast<unsigned>(kDeviceNameMax));
    return kDeviceBadDevice;
  }
  if (asked.name == nullptr) asked.name = device_default_name();
  if (g_forked_while_inside.load()) return refused_open(out, format, asked);
  const Inside inside;  // also around the backend choice, which the first open may make
  const DeviceOps& ops = device_ops();
  if (ops.open == nullptr) {
    device_reason(request, "no audio system is available");
    return kDeviceNoDriver;
  }
  const int result = ops.open(out, format, asked);
  if (result != kDeviceOk) {
    *out = nullptr;
    if (request.reason != nullptr && request.reason_size > 0 && request.reason[0] == '\0') {
      device_reason(request, "the audio device failed (error %d)", result);
    }
  }
  return result;
}

int device_prepare(Device* device, BufferHeader* header) noexcept {
  if (!has_backend(device) || header == nullptr) return kDeviceInvalidHandle;
  return device->ops->prepare(device, header);
}

int device_write(Device* device, BufferHeader* header) noexcept {
  if (!has_backend(device) || header == nullptr) return kDeviceInvalidHandle;
  return device->ops->write(device, header);
}

int device_unprepare(Device* device, BufferHeader* header) noexcept {
  if (!has_backend(device) || header == nullptr) return kDeviceInvalidHandle;
  return device->ops->unprepare(device, header);
}

int device_close(Device* device) noexcept {
  if (!has_backend(device)) return kDeviceInvalidHandle;
  const Inside inside;
  return device->ops->close(device);
}

bool device_wait_done(Device* device, const BufferHeader* header,
                      std::uint32_t timeout_ms) noexcept {
  if (header == nullptr) return false;
  const auto done = [header] {
    return (header->flags.load(std::memory_order_acquire) & kHeaderDone) != 0;
  };
  if (done() || timeout_ms == 0) return done();
  if (!has_backend(device)) {
    sleep_ms(timeout_ms);  // nothing can mark the buffer done: the caller's poll, as it was
  } else if (device->ops->wait != nullptr) {
    device->ops->wait(device, header, timeout_ms);
  } else {
    sleep_ms(timeout_ms < kShortPollMs ? timeout_ms : kShortPollMs);
  }
  return done();
}

}  // namespace kvr::platform
