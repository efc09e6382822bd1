// platform/device.h: the audio device: the five wave-out operations and the per-buffer flags.
// A backend (ALSA, "no device", or the simulated device of the tests) is chosen once at run time;
// the player above it keeps its own ring of buffers and only watches the flags.
#pragma once

#include <atomic>
#include <type_traits>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kvr::platform {

// Result codes of the device operations: 0 is success, anything else an error.
inline constexpr int kDeviceOk = 0;
inline constexpr int kDeviceError = 1;          // the device failed for a reason of its own
inline constexpr int kDeviceBadDevice = 2;      // no such device (no card, PCM refused)
inline constexpr int kDeviceInvalidHandle = 5;  // null or closed device, unprepared header
inline constexpr int kDeviceNoDriver = 6;       // no audio system at all
inline constexpr int kDeviceNoMemory = 7;
inline constexpr int kDeviceBadFormat = 32;     // the device cannot play the format asked for
inline constexpr int kDeviceStillPlaying = 33;  // a header is unprepared while still queued
inline constexpr int kDeviceUnprepared = 34;    // a header is written without being prepared

// Flag bits of BufferHeader::flags.
inline constexpr std::uint32_t kHeaderDone = 1;      // set by the device once the buffer has played
inline constexpr std::uint32_t kHeaderPrepared = 2;  // set by prepare, cleared by unprepare
inline constexpr std::uint32_t kHeaderQueued = 16;   // set by write, cleared when done

// The format handed to the device at open.
struct PcmFormat {
  std::uint16_t format_tag;  // 1 linear PCM (8-bit unsigned, 16-bit signed LE), 6 A-law, 7 mu-law
  std::uint16_t channels;
  std::uint32_t samples_per_sec;
  std::uint32_t avg_bytes_per_sec;
  std::uint16_t block_align;
  std::uint16_t bits_per_sample;
  std::uint16_t extra_size;
};

// One buffer given to the device. The owner sets data and length; the device reports through
// flags, which it may change at any time from a thread of its own, hence atomic. `link` and
// `reserved` belong to the device while the buffer is queued. The record has the layout of the
// Windows wave-out header, so that the wave-out backend hands it to the system as it is and the
// flags the system sets are the ones the owner watches; the extra words stay 0 elsewhere.
struct BufferHeader {
  void* data;
  std::uint32_t length;          // bytes
  std::uint32_t bytes_recorded;  // unused for playback
  std::uintptr_t user;           // unused
  std::atomic<std::uint32_t> flags;
  std::uint32_t loops;  // unused (no loop flags are ever set)
  BufferHeader* link;
  std::uintptr_t reserved;
};

// What one open device did, in a block its owner keeps beyond the close (so that it can be read
// after the playback, and while it plays from any thread). The backend writes it, from a thread
// of its own where it has one; frames are samples per channel.
inline constexpr std::int32_t kUnderrunsUnknown = -1;
// The report lives in memory from the library's pool, whose blocks are only 4-byte aligned in a
// 32-bit build, where a 64-bit atomic needs 8 (armhf faults on it): there the counts are 32 bits,
// which hold more than a day of sound at 48 kHz before they wrap.
using FrameCount = std::conditional_t<sizeof(void*) >= 8, std::uint64_t, std::uint32_t>;

struct DeviceReport {
  std::atomic<FrameCount> frames_taken{0};    // accepted by the system
  std::atomic<FrameCount> frames_at_loss{0};  // frames_taken when the device was lost
  std::atomic<bool> lost{false};
  std::atomic<std::int32_t> underruns{0};  // kUnderrunsUnknown where the system reports none
};

// Longest device name an open takes (without its terminating zero), and the room for a reason.
inline constexpr std::size_t kDeviceNameMax = 255;
inline constexpr std::size_t kReasonSize = 256;

// What an open asks for beyond the format. The device layer hands the backend the name to open:
// the caller's, else that of the environment variable KAVRO_AUDIO_DEVICE, else null (the
// system's default device). A named device that does not open is an error, never replaced by
// another. `reason`, when given, receives why an open failed, as a line of text.
struct OpenRequest {
  const char* name = nullptr;
  DeviceReport* report = nullptr;  // may be null; must outlive the device
  char* reason = nullptr;
  std::size_t reason_size = 0;
};

// An open device. Each backend extends it; `ops` is the backend that opened it, so a device is
// always driven by its own backend even if the table changes afterwards (tests swap it).
// `report` is the owner's block (see OpenRequest), or null.
struct DeviceOps;
struct Device {
  const DeviceOps* ops;
  DeviceReport* report = nullptr;
};

// One output device the system offers: its name (what an open takes) and a description, both
// zero-terminated; `is_default` marks the one an open without a name reaches.
inline constexpr std::size_t kDeviceTextSize = 256;
struct DeviceEntry {
  char name[kDeviceTextSize];
  char description[kDeviceTextSize];
  bool is_default;
};
using DeviceVisitor = void (*)(const DeviceEntry& entry, void* context) noexcept;

// The five operations of a backend, and its wait. open stores the device through its first
// argument and returns 0, or returns an error code and stores null. write queues a prepared
// buffer; the device sets kHeaderDone when it has taken the bytes. close waits until the queued
// buffers have played (drains), then releases the device.
// wait returns once the header's done bit is set, and after timeout_ms at the latest; it may
// return earlier. The device wakes it as it sets the bit, so a waiter learns of a free buffer at
// once instead of at its next poll. Null: the dispatcher polls shortly instead.
struct DeviceOps {
  const char* name;
  int (*open)(Device** out, const PcmFormat& format, const OpenRequest& request) noexcept;
  int (*prepare)(Device* device, BufferHeader* header) noexcept;
  int (*write)(Device* device, BufferHeader* header) noexcept;
  int (*unprepare)(Device* device, BufferHeader* header) noexcept;
  int (*close)(Device* device) noexcept;
  void (*wait)(Device* device, const BufferHeader* header, std::uint32_t timeout_ms) noexcept;
  // Hands each output device to `each`, in the system's order; null: the backend knows of none.
  // `default_name` is what an open without a name would open (null: the system's default).
  void (*list)(DeviceVisitor each, void* context, const char* default_name) noexcept;
};

// A backend entry: init fills the table and returns true, or declines (library not found...).
struct DeviceBackend {
  const char* name;
  bool (*init)(DeviceOps* ops) noexcept;
};

// The backend in use: the first that accepts (ALSA where libasound loads, else "none"), unless a
// test has put another in its place (device_override, testing/hooks.h).
const DeviceOps& device_ops() noexcept;

// The name an open without a name of its own reaches: KAVRO_AUDIO_DEVICE when set and not
// empty (one longer than kDeviceNameMax is refused by the open), else null (the system's default).
inline constexpr const char* kDeviceVariable = "KAVRO_AUDIO_DEVICE";
const char* device_default_name() noexcept;

// The output devices of the backend in use, each handed to `each` (none when it knows of none).
void device_list(DeviceVisitor each, void* context) noexcept;

// Writes `text` into a reason buffer (both may be null/0), cut at the buffer's end on a whole
// UTF-8 character.
void copy_text(char* out, std::size_t size, const char* text) noexcept;

// How many devices this process has lost during a playback: the sound server went away, or the
// PCM stopped taking sound after the backend's recovery. The player's calls report nothing of it
// (their writes and close succeed, silently) and the object's outcome tells of its own device;
// this count covers devices opened through the device layer alone (the backends' tests).
std::uint32_t device_losses() noexcept;

// The five operations on the backend in use (open) or on the device's own backend (the rest).
// A null device gives kDeviceInvalidHandle.
int device_open(Device** out, const PcmFormat& format, const OpenRequest& request = {}) noexcept;
int device_prepare(Device* device, BufferHeader* header) noexcept;
int device_write(Device* device, BufferHeader* header) noexcept;
int device_unprepare(Device* device, BufferHeader* header) noexcept;
int device_close(Device* device) noexcept;

// Waits until the header's done bit is set, woken by the device as it sets it, for at most
// timeout_ms (it may return earlier); true when the bit is set on return. With no wait of the
// backend's own it polls every kShortPollMs, and with no device it sleeps out the timeout.
inline constexpr std::uint32_t kShortPollMs = 1;
bool device_wait_done(Device* device, const BufferHeader* header,
                      std::uint32_t timeout_ms) noexcept;

}  // namespace kvr::platform
