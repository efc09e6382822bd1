// platform/alsa/alsa_device.cpp: the ALSA backend on the "default" PCM or a named one, and the
// list of PCM outputs from ALSA's device name hints; libasound loaded with
// dlopen so the library loads and plays silently where it is missing. A feeding thread per open
// device hands the queued buffers to the PCM in order and marks each done once ALSA has taken it;
// close drains the PCM, so a playback ends only after the sound has been played.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/device_backends.h"
#include "platform/thread.h"

namespace kvr::platform {
namespace {

// The few libasound entry points the backend uses, resolved once.
struct AlsaApi {
  decltype(&snd_pcm_open) pcm_open;
  decltype(&snd_pcm_set_params) pcm_set_params;
  decltype(&snd_pcm_nonblock) pcm_nonblock;
  decltype(&snd_pcm_writei) pcm_writei;
  decltype(&snd_pcm_recover) pcm_recover;
  decltype(&snd_pcm_drain) pcm_drain;
  decltype(&snd_pcm_close) pcm_close;
  decltype(&snd_lib_error_set_handler) lib_error_set_handler;
  decltype(&snd_strerror) strerror;
  // The device list's; null where this libasound lacks them (the list is then empty).
  decltype(&snd_device_name_hint) name_hint;
  decltype(&snd_device_name_get_hint) name_get_hint;
  decltype(&snd_device_name_free_hint) name_free_hint;
};

AlsaApi g_api{};

// The library prints nothing, so libasound's own diagnostics are swallowed.
void silent_error_handler(const char*, int, const char*, int, const char*, ...) {}

template <typename F>
bool resolve(void* lib, const char* name, F* out) noexcept {
  *out = reinterpret_cast<F>(dlsym(lib, name));
  return *out != nullptr;
}

bool load_api() noexcept {
  void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return false;
  AlsaApi api{};
  const bool ok = resolve(lib, "snd_pcm_open", &api.pcm_open) &&
                  resolve(lib, "snd_pcm_set_params", &api.pcm_set_params) &&
                  resolve(lib, "snd_pcm_nonblock", &api.pcm_nonblock) &&
                  resolve(lib, "snd_pcm_writei", &api.pcm_writei) &&
                  resolve(lib, "snd_pcm_recover", &api.pcm_recover) &&
                  resolve(lib, "snd_pcm_drain", &api.pcm_drain) &&
                  resolve(lib, "snd_pcm_close", &api.pcm_close) &&
                  resolve(lib, "snd_lib_error_set_handler", &api.lib_error_set_handler) &&
                  resolve(lib, "snd_strerror", &api.strerror);
  if (!(resolve(lib, "snd_device_name_hint", &api.name_hint) &&
        resolve(lib, "snd_device_name_get_hint", &api.name_get_hint) &&
        resolve(lib, "snd_device_name_free_hint", &api.name_free_hint))) {
    api.name_hint = nullptr;
  }
  if (!ok) {
    dlclose(lib);
    return false;
  }
  api.lib_error_set_handler(silent_error_handler);
  g_api = api;  // the library stays loaded for the life of the process
  return true;
}

struct AlsaDevice : Device {
  snd_pcm_t* pcm = nullptr;
  unsigned frame_bytes = 1;
  pthread_t feeder{};
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
  BufferHeader* head = nullptr;  // queue of written buffers, oldest first, linked through `link`
  BufferHeader* tail = nullptr;
  bool stopping = false;     // set by close: the feeder ends once the queue is empty
  bool broken = false;       // the PCM failed beyond recovery: later buffers are only marked done
  pid_t process = getpid();  // the process whose feeder and PCM these are
};

// A forked child's copy of a device: its feeder stayed in the parent (its lock may even have been
// held at the fork) and its PCM is the parent's. Nothing here may touch either; nothing will ever
// play, so every buffer counts as done at once.
bool foreign(const AlsaDevice* d) noexcept {
  return d->process != getpid();
}

// The ALSA sample format for a wave format, or SND_PCM_FORMAT_UNKNOWN.
snd_pcm_format_t alsa_format(const PcmFormat& f) noexcept {
  switch (f.format_tag) {
    case 1:
      switch (f.bits_per_sample) {
        case 8:
          return SND_PCM_FORMAT_U8;
        case 16:
          return SND_PCM_FORMAT_S16;  // the host's order: the library's samples are int16_t
        case 24:
          return SND_PCM_FORMAT_S24_3LE;
        case 32:
          return SND_PCM_FORMAT_S32_LE;
        default:
          return SND_PCM_FORMAT_UNKNOWN;
      }
    case 3:
      return f.bits_per_sample == 32 ? SND_PCM_FORMAT_FLOAT_LE : SND_PCM_FORMAT_UNKNOWN;
    case 6:
      return f.bits_per_sample == 8 ? SND_PCM_FORMAT_A_LAW : SND_PCM_FORMAT_UNKNOWN;
    case 7:
      return f.bits_per_sample == 8 ? SND_PCM_FORMAT_MU_LAW : SND_PCM_FORMAT_UNKNOWN;
    default:
      return SND_PCM_FORMAT_UNKNOWN;
  }
}

// The done bit wakes its waiters through a futex on the flags word itself: a waiter sleeps only
// while the word still holds what it saw, so a bit set just before it sleeps is never missed.
long futex(const std::atomic<std::uint32_t>* word, int op, std::uint32_t value,
           const timespec* timeout) noexcept {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  auto* address = const_cast<std::atomic<std::uint32_t>*>(word);
#if defined(SYS_futex_time64)
  if constexpr (sizeof(timeout->tv_sec) > sizeof(long)) {  // 64-bit time on a 32-bit system
    return syscall(SYS_futex_time64, address, op, value, timeout, nullptr, 0);
  }
#endif
  return syscall(SYS_futex, address, op, value, timeout, nullptr, 0);
}

// Done last: from here on the owner may reuse or release the header and its buffer. The wake
// only names the word's address, which the kernel does not read.
void mark_done(BufferHeader* h) noexcept {
  h->flags.fetch_and(~kHeaderQueued, std::memory_order_relaxed);
  h->flags.fetch_or(kHeaderDone, std::memory_order_release);
  futex(&h->flags, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

void alsa_wait(Device* device, const BufferHeader* h, std::uint32_t timeout_ms) noexcept {
  const std::uint32_t seen = h->flags.load(std::memory_order_acquire);
  if ((seen & kHeaderDone) != 0) return;
  if (foreign(static_cast<AlsaDevice*>(device))) {  // queued before the fork: no feeder here
    mark_done(const_cast<BufferHeader*>(h));
    return;
  }
  const timespec timeout{static_cast<time_t>(timeout_ms / 1000),
                         static_cast<long>(timeout_ms % 1000) * 1000000L};
  futex(&h->flags, FUTEX_WAIT_PRIVATE, seen, &timeout);  // woken, changed, timed out or signalled
}

// A PCM that keeps failing without taking a frame (an underrun on every write, a device that
// says "try again" for ever) is given up after a few recoveries and treated as broken: the feeder
// would otherwise spin on it at full speed and never mark a buffer done. The first recovery is
// immediate, as a lone underrun wants; each further one waits a moment first.
constexpr int kRecoverTries = 4;
constexpr std::uint32_t kRecoverPauseMs = 5;

// Writes one buffer whole, recovering from underruns and suspends on the way; false when the
// PCM failed for good.
bool play_buffer(AlsaDevice* d, const BufferHeader* h) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(h->data);
  snd_pcm_uframes_t left = h->length / d->frame_bytes;
  int failures = 0;  // in a row, without a frame taken
  while (left > 0 && bytes != nullptr) {
    const snd_pcm_sframes_t n = g_api.pcm_writei(d->pcm, bytes, left);
    if (n == -EINTR) continue;  // a signal, not the device: the profiler's may come often
    if (n > 0) {
      failures = 0;
      bytes += static_cast<snd_pcm_uframes_t>(n) * d->frame_bytes;
      left -= static_cast<snd_pcm_uframes_t>(n);
      device_note_taken(d, static_cast<std::uint64_t>(n));
      continue;
    }
    if (n == -EPIPE) device_note_underrun(d);
    if (++failures > kRecoverTries) return false;
    if (failures > 1) sleep_ms(kRecoverPauseMs);
    const bool retry = n == 0 || n == -EAGAIN;
    if (!retry && g_api.pcm_recover(d->pcm, static_cast<int>(n), 1) < 0) return false;
  }
  return true;
}

void* feed(void* arg) {
  auto* d = static_cast<AlsaDevice*>(arg);
  pthread_mutex_lock(&d->lock);
  for (;;) {
    while (d->head == nullptr && !d->stopping) pthread_cond_wait(&d->wake, &d->lock);
    BufferHeader* h = d->head;
    if (h == nullptr) break;  // stopping and nothing left
    d->head = h->link;
    if (d->head == nullptr) d->tail = nullptr;
    pthread_mutex_unlock(&d->lock);
    // Once broken, later buffers are only marked done; only the feeder touches `broken` until
    // close joins it.
    if (!d->broken && !play_buffer(d, h)) {
      d->broken = true;
      device_note_lost(d);
    }
    mark_done(h);
    pthread_mutex_lock(&d->lock);
  }
  pthread_mutex_unlock(&d->lock);
  return nullptr;
}

extern const DeviceOps kAlsaOps;

// Why a PCM did not open, in words: a name ALSA does not know (or a card that is not there) is
// "not found"; the default device failing means no card or server answered.
void open_failure(const OpenRequest& request, const char* name, int error) noexcept {
  const bool missing = error == -ENOENT || error == -ENODEV || error == -ENXIO;
  if (request.name == nullptr) {
    if (missing) {
      device_reason(request, "no sound card or sound server answered");
    } else {
      device_reason(request, "no sound card or sound server answered: %s", g_api.strerror(error));
    }
  } else if (missing) {
    device_reason(request, "device '%s' not found", name);
  } else {
    device_reason(request, "device '%s' could not be opened: %s", name, g_api.strerror(error));
  }
}

int alsa_open(Device** out, const PcmFormat& format, const OpenRequest& request) noexcept {
  *out = nullptr;
  const snd_pcm_format_t sample_format = alsa_format(format);
  if (sample_format == SND_PCM_FORMAT_UNKNOWN || format.channels == 0 ||
      format.samples_per_sec == 0 || format.block_align == 0) {
    device_reason(request, "the audio device cannot play this sample format (tag %u, %u bits)",
                  static_cast<unsigned>(format.format_tag),
                  static_cast<unsigned>(format.bits_per_sample));
    return kDeviceBadFormat;
  }
  const char* name = request.name != nullptr ? request.name : "default";
  snd_pcm_t* pcm = nullptr;
  // Opened without blocking so that a busy device fails at once instead of hanging the caller.
  if (const int rc = g_api.pcm_open(&pcm, name, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
      rc < 0) {
    open_failure(request, name, rc);
    return kDeviceBadDevice;
  }
  constexpr unsigned kLatencyUs = 200000;
  int rc = g_api.pcm_nonblock(pcm, 0);
  if (rc >= 0) {
    rc = g_api.pcm_set_params(pcm, sample_format, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                              format.samples_per_sec, 1, kLatencyUs);
  }
  if (rc < 0) {
    g_api.pcm_close(pcm);
    device_reason(request, "device '%s' cannot play %u-bit samples at %u Hz: %s", name,
                  static_cast<unsigned>(format.bits_per_sample),
                  static_cast<unsigned>(format.samples_per_sec), g_api.strerror(rc));
    return kDeviceBadFormat;
  }
  auto* d = new (std::nothrow) AlsaDevice;
  if (d == nullptr) {
    g_api.pcm_close(pcm);
    device_reason(request, "out of memory");
    return kDeviceNoMemory;
  }
  d->ops = &kAlsaOps;
  d->report = request.report;
  d->pcm = pcm;
  d->frame_bytes = format.block_align;
  if (pthread_create(&d->feeder, nullptr, feed, d) != 0) {
    g_api.pcm_close(pcm);
    delete d;
    device_reason(request, "no thread could be started for the audio device");
    return kDeviceNoMemory;
  }
  *out = d;
  return kDeviceOk;
}

int alsa_prepare(Device*, BufferHeader* h) noexcept {
  h->flags.fetch_or(kHeaderPrepared, std::memory_order_relaxed);
  return kDeviceOk;
}

int alsa_write(Device* device, BufferHeader* h) noexcept {
  auto* d = static_cast<AlsaDevice*>(device);
  const std::uint32_t flags = h->flags.load(std::memory_order_acquire);
  if ((flags & kHeaderPrepared) == 0) return kDeviceUnprepared;
  if ((flags & kHeaderQueued) != 0) return kDeviceStillPlaying;
  if (foreign(d)) {
    mark_done(h);
    return kDeviceError;
  }
  h->flags.store((flags & ~kHeaderDone) | kHeaderQueued, std::memory_order_relaxed);
  h->link = nullptr;
  pthread_mutex_lock(&d->lock);
  if (d->tail != nullptr) {
    d->tail->link = h;
  } else {
    d->head = h;
  }
  d->tail = h;
  pthread_cond_signal(&d->wake);
  pthread_mutex_unlock(&d->lock);
  return kDeviceOk;
}

int alsa_unprepare(Device*, BufferHeader* h) noexcept {
  if ((h->flags.load(std::memory_order_acquire) & kHeaderQueued) != 0) return kDeviceStillPlaying;
  h->flags.fetch_and(~kHeaderPrepared, std::memory_order_relaxed);
  return kDeviceOk;
}

int alsa_close(Device* device) noexcept {
  auto* d = static_cast<AlsaDevice*>(device);
  if (foreign(d)) {  // only the copy goes; the parent's feeder and PCM are left as they are
    delete d;
    return kDeviceOk;
  }
  pthread_mutex_lock(&d->lock);
  d->stopping = true;
  pthread_cond_signal(&d->wake);
  pthread_mutex_unlock(&d->lock);
  pthread_join(d->feeder, nullptr);  // plays out whatever is still queued
  // A drain that fails (the server went away with the last buffers) lost them too; one that
  // finds the PCM run dry (-EPIPE) found everything played.
  if (!d->broken) {
    const int drained = g_api.pcm_drain(d->pcm);
    if (drained < 0 && drained != -EPIPE) device_note_lost(d);
  }
  const int closed = g_api.pcm_close(d->pcm);
  pthread_mutex_destroy(&d->lock);
  pthread_cond_destroy(&d->wake);
  delete d;
  return closed < 0 ? kDeviceError : kDeviceOk;
}

// One hint's field as a zero-terminated copy into out; false when the hint has none.
bool hint_text(const void* hint, const char* field, char* out, std::size_t size) noexcept {
  char* text = g_api.name_get_hint(hint, field);
  if (text == nullptr) return false;
  // ALSA's descriptions come on two lines ("card, device\nwhat it is"): one line here.
  for (char* c = text; *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\r' || *c == '\t') *c = ' ';
  }
  copy_text(out, size, text);
  const bool whole = std::strlen(text) < size;
  std::free(text);  // libasound hands out its own malloc'd copy
  return whole;
}

// The PCM hints that can play (no IOID, or "Output"), in ALSA's order; names too long to be
// given whole are left out, since a cut name would open nothing or another device.
void alsa_list(DeviceVisitor each, void* context, const char* default_name) noexcept {
  if (g_api.name_hint == nullptr) return;
  void** hints = nullptr;
  if (g_api.name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return;
  const char* wanted = default_name != nullptr ? default_name : "default";
  for (void** h = hints; *h != nullptr; ++h) {
    char io[16] = "";
    if (hint_text(*h, "IOID", io, sizeof io) && std::strcmp(io, "Output") != 0) continue;
    DeviceEntry entry{};
    if (!hint_text(*h, "NAME", entry.name, sizeof entry.name)) continue;
    hint_text(*h, "DESC", entry.description, sizeof entry.description);
    entry.is_default = std::strcmp(entry.name, wanted) == 0;
    each(entry, context);
  }
  g_api.name_free_hint(hints);
}

const DeviceOps kAlsaOps{"alsa",         alsa_open,  alsa_prepare, alsa_write,
                         alsa_unprepare, alsa_close, alsa_wait,    alsa_list};

}  // namespace

bool alsa_init(DeviceOps* ops) noexcept {
  if (!load_api()) return false;
  *ops = kAlsaOps;
  return true;
}

}  // namespace kvr::platform
