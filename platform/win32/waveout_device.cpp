// platform/win32/waveout_device.cpp: the wave-out backend on the system's own calls. The device is
// opened on the default output without a callback; buffer headers are handed to the system as
// they are (they share the wave-out header's layout), so the done flag the system sets is the
// one the player polls and no thread of the library's own is needed.
#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cstddef>
#include <new>

#include "platform/device_backends.h"

namespace kvr::platform {
namespace {

static_assert(sizeof(BufferHeader) == sizeof(WAVEHDR));
static_assert(offsetof(BufferHeader, data) == offsetof(WAVEHDR, lpData));
static_assert(offsetof(BufferHeader, length) == offsetof(WAVEHDR, dwBufferLength));
static_assert(offsetof(BufferHeader, flags) == offsetof(WAVEHDR, dwFlags));
static_assert(offsetof(BufferHeader, loops) == offsetof(WAVEHDR, dwLoops));
static_assert(offsetof(BufferHeader, link) == offsetof(WAVEHDR, lpNext));
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(DWORD));
// The device layer's result codes and flag bits are the system's own numbers.
static_assert(kDeviceBadDevice == MMSYSERR_BADDEVICEID && kDeviceNoDriver == MMSYSERR_NODRIVER);
static_assert(kDeviceInvalidHandle == MMSYSERR_INVALHANDLE && kDeviceNoMemory == MMSYSERR_NOMEM);
static_assert(kDeviceBadFormat == WAVERR_BADFORMAT && kDeviceStillPlaying == WAVERR_STILLPLAYING);
static_assert(kDeviceUnprepared == WAVERR_UNPREPARED);
static_assert(kHeaderDone == WHDR_DONE && kHeaderPrepared == WHDR_PREPARED);
static_assert(kHeaderQueued == WHDR_INQUEUE);

constexpr DWORD kClosePollMs = 10;  // while the system still plays what was queued

struct WaveOutDevice : Device {
  HWAVEOUT handle;
  std::atomic<bool> lost{false};  // counted among the devices lost already
};

WAVEHDR* system_header(BufferHeader* h) noexcept {
  return reinterpret_cast<WAVEHDR*>(h);
}

HWAVEOUT handle_of(Device* device) noexcept {
  return static_cast<WaveOutDevice*>(device)->handle;
}

extern const DeviceOps kWaveOutOps;

int waveout_open(Device** out, const PcmFormat& format) noexcept {
  *out = nullptr;
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = format.format_tag;
  wfx.nChannels = format.channels;
  wfx.nSamplesPerSec = format.samples_per_sec;
  wfx.nAvgBytesPerSec = format.avg_bytes_per_sec;
  wfx.nBlockAlign = format.block_align;
  wfx.wBitsPerSample = format.bits_per_sample;
  wfx.cbSize = 0;  // no extra format bytes follow
  auto* d = new (std::nothrow) WaveOutDevice;
  if (d == nullptr) return kDeviceNoMemory;
  d->ops = &kWaveOutOps;
  d->handle = nullptr;
  const MMRESULT rc = waveOutOpen(&d->handle, WAVE_MAPPER, &wfx, 0, 0, CALLBACK_NULL);
  if (rc != MMSYSERR_NOERROR) {
    delete d;
    return static_cast<int>(rc);
  }
  *out = d;
  return kDeviceOk;
}

int waveout_prepare(Device* device, BufferHeader* h) noexcept {
  return static_cast<int>(
      waveOutPrepareHeader(handle_of(device), system_header(h), sizeof(WAVEHDR)));
}

// The system answers "no driver" once the device has gone (unplugged, its service stopped). A
// buffer it refuses, for that or any other reason, is never played, and preparing it cleared its
// done bit: it is marked done here, or the player would wait for it for ever. Its sound is lost,
// and so, once, is the device. A header still queued from an earlier write is left to the system,
// which marks it done when it has played.
int waveout_write(Device* device, BufferHeader* h) noexcept {
  auto* d = static_cast<WaveOutDevice*>(device);
  const MMRESULT rc = waveOutWrite(d->handle, system_header(h), sizeof(WAVEHDR));
  if (rc == MMSYSERR_NOERROR) return kDeviceOk;
  if ((h->flags.load(std::memory_order_acquire) & kHeaderQueued) == 0) {
    h->flags.fetch_or(kHeaderDone, std::memory_order_release);
  }
  if (!d->lost.exchange(true, std::memory_order_relaxed)) device_note_lost();
  return static_cast<int>(rc);
}

int waveout_unprepare(Device* device, BufferHeader* h) noexcept {
  return static_cast<int>(
      waveOutUnprepareHeader(handle_of(device), system_header(h), sizeof(WAVEHDR)));
}

// The system refuses to close while buffers are queued: they play out first.
int waveout_close(Device* device) noexcept {
  auto* d = static_cast<WaveOutDevice*>(device);
  MMRESULT rc;
  while ((rc = waveOutClose(d->handle)) == WAVERR_STILLPLAYING) Sleep(kClosePollMs);
  delete d;
  return static_cast<int>(rc);
}

// No wait of its own: the system sets the done bit in the header itself, from a thread of its
// own, and the device layer's short poll sees it within a millisecond.
const DeviceOps kWaveOutOps{"waveout",         waveout_open,  waveout_prepare, waveout_write,
                            waveout_unprepare, waveout_close, nullptr};

}  // namespace

bool waveout_init(DeviceOps* ops) noexcept {
  *ops = kWaveOutOps;
  return true;
}

}  // namespace kvr::platform
