// platform/device.cpp: picks the audio backend once at run time and dispatches to it.
#include "platform/device.h"

#include <atomic>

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

bool has_backend(const Device* device) noexcept {
  return device != nullptr && device->ops != nullptr;
}

}  // namespace

const DeviceOps& device_ops() noexcept {
  if (const DeviceOps* ops = override_ops()) return *ops;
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

#if KVR_TESTING
void device_override(const DeviceOps* ops) noexcept {
  g_override.store(ops, std::memory_order_release);
}
#endif

int device_open(Device** out, const PcmFormat& format) noexcept {
  if (out == nullptr) return kDeviceInvalidHandle;
  *out = nullptr;
  const DeviceOps& ops = device_ops();
  if (ops.open == nullptr) return kDeviceNoDriver;
  const int result = ops.open(out, format);
  if (result != kDeviceOk) *out = nullptr;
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
