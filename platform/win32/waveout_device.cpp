// platform/win32/waveout_device.cpp: the wave-out backend on the system's own calls. The device is
// opened on the default output (or the one named by number or by the start of its name) without
// a callback; buffer headers are handed to the system as
// they are (they share the wave-out header's layout), so the done flag the system sets is the
// one the player polls and no thread of the library's own is needed.
#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  std::uint32_t frame_bytes;
  std::atomic<bool> lost{false};  // counted among the devices lost already
};

WAVEHDR* system_header(BufferHeader* h) noexcept {
  return reinterpret_cast<WAVEHDR*>(h);
}

HWAVEOUT handle_of(Device* device) noexcept {
  return static_cast<WaveOutDevice*>(device)->handle;
}

extern const DeviceOps kWaveOutOps;

// The system's words for a result code.
void result_text(MMRESULT rc, char* out, std::size_t size) noexcept {
  if (waveOutGetErrorTextA(rc, out, static_cast<UINT>(size)) != MMSYSERR_NOERROR) {
    std::snprintf(out, size, "error %u", static_cast<unsigned>(rc));
  }
}

// A device's product name, or "" when the system cannot tell.
void device_name(UINT id, char* out, std::size_t size) noexcept {
  WAVEOUTCAPSA caps{};
  if (waveOutGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) caps.szPname[0] = '\0';
  caps.szPname[sizeof caps.szPname - 1] = '\0';
  copy_text(out, size, caps.szPname);
}

bool starts_with_ignoring_case(const char* text, const char* start) noexcept {
  for (; *start != '\0'; ++start, ++text) {
    if (std::tolower(static_cast<unsigned char>(*text)) !=
        std::tolower(static_cast<unsigned char>(*start))) {
      return false;
    }
  }
  return true;
}

// The device a name means: all digits, that number; otherwise the lowest-numbered device whose
// name starts with it (letter case aside). False when none is.
bool device_by_name(const char* name, UINT* id) noexcept {
  const UINT devices = waveOutGetNumDevs();
  bool digits = *name != '\0';
  for (const char* c = name; *c != '\0'; ++c)
    digits = digits && std::isdigit(static_cast<unsigned char>(*c));
  if (digits) {
    const unsigned long n = std::strtoul(name, nullptr, 10);
    if (std::strlen(name) > 9 || n >= devices) return false;
    *id = static_cast<UINT>(n);
    return true;
  }
  for (UINT i = 0; i < devices; ++i) {
    char product[kDeviceTextSize];
    device_name(i, product, sizeof product);
    if (product[0] != '\0' && starts_with_ignoring_case(product, name)) {
      *id = i;
      return true;
    }
  }
  return false;
}

int waveout_open(Device** out, const PcmFormat& format, const OpenRequest& request) noexcept {
  *out = nullptr;
  UINT id = WAVE_MAPPER;
  if (request.name != nullptr && !device_by_name(request.name, &id)) {
    device_reason(request, "device '%s' not found", request.name);
    return kDeviceBadDevice;
  }
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = format.format_tag;
  wfx.nChannels = format.channels;
  wfx.nSamplesPerSec = format.samples_per_sec;
  wfx.nAvgBytesPerSec = format.avg_bytes_per_sec;
  wfx.nBlockAlign = format.block_align;
  wfx.wBitsPerSample = format.bits_per_sample;
  wfx.cbSize = 0;  // no extra format bytes follow
  auto* d = new (std::nothrow) WaveOutDevice;
  if (d == nullptr) {
    device_reason(request, "out of memory");
    return kDeviceNoMemory;
  }
  d->ops = &kWaveOutOps;
  d->report = request.report;
  d->handle = nullptr;
  d->frame_bytes = format.block_align;
  if (d->report != nullptr) d->report->underruns.store(kUnderrunsUnknown);  // never reported
  const MMRESULT rc = waveOutOpen(&d->handle, id, &wfx, 0, 0, CALLBACK_NULL);
  if (rc != MMSYSERR_NOERROR) {
    delete d;
    char text[kReasonSize];
    result_text(rc, text, sizeof text);
    if (request.name != nullptr) {
      device_reason(request, "device '%s' could not be opened: %s", request.name, text);
    } else {
      device_reason(request, "no audio device answered: %s", text);
    }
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
  if (rc == MMSYSERR_NOERROR) {
    if (d->frame_bytes != 0) device_note_taken(d, h->length / d->frame_bytes);
    return kDeviceOk;
  }
  if ((h->flags.load(std::memory_order_acquire) & kHeaderQueued) == 0) {
    h->flags.fetch_or(kHeaderDone, std::memory_order_release);
  }
  if (!d->lost.exchange(true, std::memory_order_relaxed)) device_note_lost(d);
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
#ifndef DRVM_MAPPER_PREFERRED_GET
#define DRVM_MAPPER_PREFERRED_GET (0x2000 + 21)  // DRVM_MAPPER + 21, from mmddk.h
#endif

// The device the system's own choice reaches, or 0 where it cannot tell.
UINT preferred_device() noexcept {
  DWORD id = 0;
  DWORD flags = 0;
  if (waveOutMessage(reinterpret_cast<HWAVEOUT>(static_cast<UINT_PTR>(WAVE_MAPPER)),
                     DRVM_MAPPER_PREFERRED_GET, reinterpret_cast<DWORD_PTR>(&id),
                     reinterpret_cast<DWORD_PTR>(&flags)) != MMSYSERR_NOERROR) {
    return 0;
  }
  return static_cast<UINT>(id);
}

// Every output device by number: its product name (what an open takes, or its number where two
// share a name's start and this is not the first), described with its number.
void waveout_list(DeviceVisitor each, void* context, const char* default_name) noexcept {
  const UINT devices = waveOutGetNumDevs();
  UINT wanted = preferred_device();
  if (default_name != nullptr && !device_by_name(default_name, &wanted)) wanted = devices;
  for (UINT i = 0; i < devices; ++i) {
    DeviceEntry e{};
    char product[kDeviceTextSize];
    device_name(i, product, sizeof product);
    UINT reached = devices;
    if (product[0] == '\0' || !device_by_name(product, &reached) || reached != i) {
      std::snprintf(e.name, sizeof e.name, "%u", static_cast<unsigned>(i));
    } else {
      copy_text(e.name, sizeof e.name, product);
    }
    std::snprintf(e.description, sizeof e.description, "%s (wave-out device %u)",
                  product[0] != '\0' ? product : "unnamed", static_cast<unsigned>(i));
    e.is_default = i == wanted;
    each(e, context);
  }
}

const DeviceOps kWaveOutOps{"waveout",         waveout_open,  waveout_prepare, waveout_write,
                            waveout_unprepare, waveout_close, nullptr,         waveout_list};

}  // namespace

bool waveout_init(DeviceOps* ops) noexcept {
  *ops = kWaveOutOps;
  return true;
}

}  // namespace kvr::platform
