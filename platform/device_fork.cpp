// platform/device_fork.cpp: the device layer's refusal after a fork taken while a thread was
// inside the audio system's libraries.
#include <atomic>

#include "platform/device_backends.h"
#include "platform/device_fork.h"
#include "platform/thread.h"

namespace kvr::platform {
namespace {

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

}  // namespace

DeviceInside::DeviceInside() noexcept {
  g_inside.fetch_add(1);  // sequentially consistent: before the locks
}

DeviceInside::~DeviceInside() {
  g_inside.fetch_sub(1);
}

bool device_refused_after_fork() noexcept {
  return g_forked_while_inside.load();
}

const DeviceOps& device_refused_ops() noexcept {
  return kRefusedOps;
}

}  // namespace kvr::platform
