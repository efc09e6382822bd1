// platform/device_backend.cpp: picks the audio backend once at run time, in order of preference
// (the test build may put another in its place).
#include <atomic>

#include "platform/device_backends.h"
#include "platform/device_fork.h"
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

// Only the test build can put another backend in place of the chosen one; the table it names is
// published to the threads that open devices.
constinit kvr::testing::Hook<const DeviceOps*, nullptr, std::memory_order_acquire> g_override;

// Set once the backend choice has ended, so that later calls take no count.
std::atomic<const DeviceOps*> g_chosen{nullptr};

const DeviceOps& choose_backend() noexcept {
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

}  // namespace

const DeviceOps& device_ops() noexcept {
  if (const DeviceOps* ops = g_override.get()) return *ops;
  if (const DeviceOps* ops = g_chosen.load(std::memory_order_acquire)) return *ops;
  if (device_refused_after_fork()) return device_refused_ops();
  const DeviceInside inside;
  const DeviceOps& chosen = choose_backend();
  g_chosen.store(&chosen, std::memory_order_release);
  return chosen;
}

#if KVR_TESTING
void device_override(const DeviceOps* ops) noexcept {
  g_override.set(ops);
}
#endif

}  // namespace kvr::platform
