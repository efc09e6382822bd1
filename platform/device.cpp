// platform/device.cpp: the device layer's dispatch: a device's open (with the device it asks
// for), its buffers' operations and its close, through the chosen backend.
#include "platform/device.h"

#include <atomic>

#include "platform/device_backends.h"
#include "platform/device_fork.h"
#include "platform/thread.h"

namespace kvr::platform {
namespace {

bool has_backend(const Device* device) noexcept {
  return device != nullptr && device->ops != nullptr;
}

}  // namespace

int device_open(Device** out, const PcmFormat& format, const OpenRequest& request) noexcept {
  if (out == nullptr) return kDeviceInvalidHandle;
  *out = nullptr;
  copy_text(request.reason, request.reason_size, "");
  OpenRequest asked;
  if (!device_name_chosen(request, &asked)) return kDeviceBadDevice;
  // Answered before the guard is built and device_ops() is called, so a refused open neither
  // enters the guard nor chooses a backend.
  if (device_refused_after_fork()) return device_refused_ops().open(out, format, asked);
  const DeviceInside inside;  // also around the backend choice, which the first open may make
  const DeviceOps& ops = device_ops();
  if (ops.open == nullptr) {
    device_reason(request, "no audio system is available");
    return kDeviceNoDriver;
  }
  const int result = ops.open(out, format, asked);
  if (result != kDeviceOk) {
    *out = nullptr;
    // The general line is written only where the backend left no text, so a more exact reason,
    // such as ALSA's "not found", is kept.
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
  const DeviceInside inside;
  // May block for as long as queued sound lasts: the ALSA backend joins its feeder and drains the
  // PCM, then deletes the device, so the pointer is dead afterwards.
  return device->ops->close(device);
}

bool device_wait_done(Device* device, const BufferHeader* header,
                      std::uint32_t timeout_ms) noexcept {
  if (header == nullptr) return false;
  const auto done = [header] {
    // The acquire pairs with the release in the ALSA backend's mark_done: whoever sees the bit
    // also sees what the feeder wrote before it.
    return (header->flags.load(std::memory_order_acquire) & kHeaderDone) != 0;
  };
  // A timeout of 0 is a single look at the flag, without sleeping.
  if (done() || timeout_ms == 0) return done();
  if (!has_backend(device)) {
    sleep_ms(timeout_ms);  // nothing can mark the buffer done: the caller's poll, as it was
  } else if (device->ops->wait != nullptr) {
    device->ops->wait(device, header, timeout_ms);
  } else {
    // One short sleep, not a loop: with a timeout of 20 ms it sleeps 1 ms and returns, so a caller
    // that needs the buffer calls again.
    sleep_ms(timeout_ms < kShortPollMs ? timeout_ms : kShortPollMs);
  }
  // Read anew, since a wait may also end early or by timeout, with the bit still clear.
  return done();
}

}  // namespace kvr::platform
