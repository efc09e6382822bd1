// platform/device_list.cpp: the output devices the chosen backend offers, the default marked.
#include "platform/device_fork.h"

namespace kvr::platform {

void device_list(DeviceVisitor each, void* context) noexcept {
  if (each == nullptr || device_refused_after_fork()) return;
  const DeviceInside inside;  // libasound's configuration lock, as around an open
  const DeviceOps& ops = device_ops();
  if (ops.list != nullptr) ops.list(each, context, device_default_name());
}

}  // namespace kvr::platform
