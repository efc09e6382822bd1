// platform/device_backends.h: the device backends' entry points, for the backend table only.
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

// Called by a backend when an open device stops taking sound for good (see device_losses).
void device_note_lost() noexcept;

}  // namespace kvr::platform
