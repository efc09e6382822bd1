// platform/device_fork.h: the device layer's guard against a fork taken while a thread is inside
// the audio system's libraries (see device_fork.cpp), shared by the files of the device layer.
#pragma once

#include "platform/device.h"

namespace kvr::platform {

// Counts the calling thread as inside the audio system's libraries for its lifetime.
class DeviceInside {
 public:
  DeviceInside() noexcept;
  ~DeviceInside();
  DeviceInside(const DeviceInside&) = delete;
  DeviceInside& operator=(const DeviceInside&) = delete;
};

// True in a process forked while a thread was inside (and in its children): it opens no device
// and never enters the backend choice.
bool device_refused_after_fork() noexcept;

// What such a process uses instead of the chosen backend: every open fails as with no card.
const DeviceOps& device_refused_ops() noexcept;

}  // namespace kvr::platform
