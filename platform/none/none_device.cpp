// platform/none/none_device.cpp: the "no device" backend: every open fails as with no card.
#include "platform/device_backends.h"

namespace kvr::platform {
namespace {

int none_open(Device** out, const PcmFormat&) noexcept {
  *out = nullptr;
  return kDeviceNoDriver;
}

// Nothing is ever open, so every other operation has no device to act on.
int none_buffer_op(Device*, BufferHeader*) noexcept {
  return kDeviceInvalidHandle;
}
int none_close(Device*) noexcept {
  return kDeviceInvalidHandle;
}

}  // namespace

bool none_init(DeviceOps* ops) noexcept {
  *ops = DeviceOps{"none",         none_open,  none_buffer_op, none_buffer_op,
                   none_buffer_op, none_close, nullptr};  // nothing is ever open to wait on
  return true;
}

}  // namespace kvr::platform
