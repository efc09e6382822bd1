// platform/none/none_device.cpp: the "no device" backend: every open fails as with no card.
#include "platform/device_backends.h"

namespace kvr::platform {
namespace {

int none_open(Device** out, const PcmFormat&, const OpenRequest& request) noexcept {
  *out = nullptr;
#if defined(_WIN32)
  device_reason(request, "no audio system is available");
#else
  device_reason(request, "no audio system is available (libasound.so.2 not found)");
#endif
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
                   none_buffer_op, none_close, nullptr,  // nothing is ever open to wait on
                   nullptr};                             // and no device to list
  return true;
}

}  // namespace kvr::platform
