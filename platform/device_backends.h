// platform/device_backends.h: the device backends' entry points, for the backend table, and what
// the device layer's files give the backends and each other.
#pragma once

#include "platform/device.h"

namespace kvr::platform {

#if KVR_HAVE_ALSA
bool alsa_init(DeviceOps* ops) noexcept;  // declines when libasound.so.2 cannot be loaded
#endif
#if KVR_HAVE_WAVEOUT
bool waveout_init(DeviceOps* ops) noexcept;  // the system's wave-out device (Windows)
#endif
bool none_init(DeviceOps* ops) noexcept;  // always accepts; its open fails like a missing card

// Called by a backend when an open device stops taking sound for good (see device_losses): the
// device's report (if any) keeps the frames taken until then.
void device_note_lost(Device* device) noexcept;
// Called by a backend as the system accepts frames, and at each underrun it recovers from.
void device_note_taken(Device* device, std::uint64_t frames) noexcept;
void device_note_underrun(Device* device) noexcept;
// Formats a reason into the request's buffer, printf-style.
void device_reason(const OpenRequest& request, const char* format, ...) noexcept;

// The request as the backend gets it: *asked names the caller's device, else the one the
// environment names, else none (the system's default). False, with the reason, for a name too
// long to be a device's.
bool device_name_chosen(const OpenRequest& request, OpenRequest* asked) noexcept;

}  // namespace kvr::platform
