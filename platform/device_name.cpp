// platform/device_name.cpp: which device an open asks for: the caller's name, else the one the
// environment names (KAVRO_AUDIO_DEVICE), else the system's default.
#include <cstdlib>
#include <cstring>

#include "platform/device_backends.h"

namespace kvr::platform {

const char* device_default_name() noexcept {
  const char* name = std::getenv(kDeviceVariable);
  return name != nullptr && name[0] != '\0' ? name : nullptr;  // too long: refused at the open
}

bool device_name_chosen(const OpenRequest& request, OpenRequest* asked) noexcept {
  *asked = request;
  if (asked->name != nullptr && asked->name[0] == '\0') asked->name = nullptr;
  if (asked->name != nullptr && std::strlen(asked->name) > kDeviceNameMax) {
    device_reason(request, "the device name is longer than %u bytes",
                  static_cast<unsigned>(kDeviceNameMax));
    return false;
  }
  if (asked->name == nullptr) asked->name = device_default_name();
  return true;
}

}  // namespace kvr::platform
