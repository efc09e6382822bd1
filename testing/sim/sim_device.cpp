// testing/sim/sim_device.cpp: the simulated audio device (see sim_device.h).
#include "testing/sim/sim_device.h"
#include "platform/device_backends.h"
#include "testing/hooks.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace kvr::platform::sim {
namespace {

using Clock = std::chrono::steady_clock;

struct Queued {
  BufferHeader* header;
  std::size_t index;        // into State::written
  std::uint32_t byte_rate;  // of the device it was written to
  Clock::time_point queued_at;
};

struct State {
  std::mutex lock;
  std::condition_variable changed;  // a buffer written or done, a device closed
  std::condition_variable feed;     // the real-time thread's own: work arrived, or stop
  Mode mode = Mode::kManual;
  Clock::duration period{0};  // real-time mode: how often the device reports
  std::vector<Written> written;
  std::deque<Queued> queue;  // pending buffers, oldest first
  int opens = 0;
  int closes = 0;
  int open_devices = 0;
  int violations = 0;
  PcmFormat format{};
  std::int64_t last_done_ns = 0;
  std::string last_name;
  std::vector<std::string> devices;
  std::string refusal;
  Device* open_device = nullptr;  // the last one opened, while it is open
  bool stop = false;
  std::thread player;  // real-time mode only
};

State& state() {
  static State* s = new State;  // never destroyed: a test's last close may come at exit
  return *s;
}

struct SimDevice : Device {
  std::uint32_t byte_rate;
  std::uint32_t frame_bytes;
};

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Marks the oldest pending buffer done; the lock is held. The caller wakes `changed` once it has
// let the lock go, so that a woken waiter does not at once block on the lock again.
void complete_front(State& s) {
  const Queued q = s.queue.front();
  s.queue.pop_front();
  const Written& w = s.written[q.index];
  if (w.bytes.size() != q.header->length || q.header->data == nullptr ||
      std::memcmp(w.bytes.data(), q.header->data, w.bytes.size()) != 0) {
    ++s.violations;
  }
  s.last_done_ns = now_ns();
  q.header->flags.fetch_and(~kHeaderQueued, std::memory_order_relaxed);
  q.header->flags.fetch_or(kHeaderDone, std::memory_order_release);
}

// Real-time mode: each buffer has played when its bytes would have at the device's rate, back to
// back after the previous one, or from its arrival if the device had run dry by then. The times
// follow the device's clock, not this thread's wake-ups: a late wake-up does not delay the
// buffers after it. With a period, buffers are reported at the end of the period they end in.
Clock::time_point played_end(const Queued& q, Clock::time_point played_until) {
  const double seconds =
      q.byte_rate == 0 ? 0.0 : static_cast<double>(q.header->length) / q.byte_rate;
  return std::max(played_until, q.queued_at) +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void play_in_real_time() {
  State& s = state();
  std::unique_lock<std::mutex> hold(s.lock);
  const Clock::time_point epoch = Clock::now();
  Clock::time_point played_until = epoch;
  while (!s.stop) {
    if (s.queue.empty()) {
      s.feed.wait(hold, [&] { return s.stop || !s.queue.empty(); });
      continue;
    }
    Clock::time_point report = played_end(s.queue.front(), played_until);
    if (s.period.count() > 0) {
      const auto periods = (report - epoch + s.period - Clock::duration(1)) / s.period;
      report = epoch + periods * s.period;
    }
    s.feed.wait_until(hold, report, [&] { return s.stop; });
    if (s.stop) break;
    // The front buffer, and every one after it that has played by the report too.
    do {
      played_until = played_end(s.queue.front(), played_until);
      complete_front(s);
    } while (!s.queue.empty() && played_end(s.queue.front(), played_until) <= report);
    hold.unlock();
    s.changed.notify_all();
    hold.lock();
  }
}

int sim_open(Device** out, const PcmFormat& format, const OpenRequest& request) noexcept;
int sim_prepare(Device*, BufferHeader* h) noexcept {
  h->flags.fetch_or(kHeaderPrepared, std::memory_order_relaxed);
  return kDeviceOk;
}

int sim_write(Device* device, BufferHeader* h) noexcept {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  const std::uint32_t flags = h->flags.load(std::memory_order_acquire);
  if ((flags & kHeaderPrepared) == 0 || (flags & kHeaderQueued) != 0) {
    ++s.violations;
    return (flags & kHeaderPrepared) == 0 ? kDeviceUnprepared : kDeviceStillPlaying;
  }
  h->flags.store((flags & ~kHeaderDone) | kHeaderQueued, std::memory_order_relaxed);
  const auto* bytes = static_cast<const std::uint8_t*>(h->data);
  Written w{h, {}};
  if (bytes != nullptr) w.bytes.assign(bytes, bytes + h->length);
  s.written.push_back(std::move(w));
  s.queue.push_back(
      {h, s.written.size() - 1, static_cast<SimDevice*>(device)->byte_rate, Clock::now()});
  if (device->report != nullptr && !device->report->lost.load()) {
    const std::uint32_t frame = static_cast<SimDevice*>(device)->frame_bytes;
    device_note_taken(device, frame == 0 ? 0 : h->length / frame);
  }
  if (s.queue.size() == 1) s.feed.notify_one();  // only an idle device waits for work
  s.changed.notify_all();
  return kDeviceOk;
}

// The done bit is set under the lock and the waiters woken after it, so a bit is never missed.
void sim_wait(Device*, const BufferHeader* h, std::uint32_t timeout_ms) noexcept {
  State& s = state();
  std::unique_lock<std::mutex> hold(s.lock);
  s.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                     [h] { return (h->flags.load(std::memory_order_acquire) & kHeaderDone) != 0; });
}

int sim_unprepare(Device*, BufferHeader* h) noexcept {
  if ((h->flags.load(std::memory_order_acquire) & kHeaderQueued) != 0) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    ++s.violations;
    return kDeviceStillPlaying;
  }
  h->flags.fetch_and(~kHeaderPrepared, std::memory_order_relaxed);
  return kDeviceOk;
}

int sim_close(Device* device) noexcept {
  State& s = state();
  {
    std::unique_lock<std::mutex> hold(s.lock);
    if (s.mode == Mode::kRealTime) {
      s.changed.wait(hold, [&] { return s.stop || s.queue.empty(); });  // drains
    } else if (!s.queue.empty()) {
      ++s.violations;  // the player must wait for every buffer before it closes
      while (!s.queue.empty()) complete_front(s);
    }
    ++s.closes;
    --s.open_devices;
    if (s.open_device == device) s.open_device = nullptr;
    s.changed.notify_all();
  }
  delete static_cast<SimDevice*>(device);
  return kDeviceOk;
}

void sim_list(DeviceVisitor each, void* context, const char* default_name) noexcept {
  std::vector<std::string> names;
  {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    names = s.devices;
  }
  const std::string wanted = default_name != nullptr ? default_name : "sim";
  for (const std::string& name : names) {
    DeviceEntry e{};
    copy_text(e.name, sizeof e.name, name.c_str());
    copy_text(e.description, sizeof e.description, ("simulated " + name).c_str());
    e.is_default = name == wanted;
    each(e, context);
  }
}

const DeviceOps kSimOps{"sim",         sim_open,  sim_prepare, sim_write,
                        sim_unprepare, sim_close, sim_wait,    sim_list};

int sim_open(Device** out, const PcmFormat& format, const OpenRequest& request) noexcept {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  *out = nullptr;
  s.format = format;
  s.last_name = request.name != nullptr ? request.name : "";
  if (s.mode == Mode::kRefuse) {
    device_reason(request, "%s", s.refusal.c_str());
    return kDeviceBadDevice;
  }
  auto* d = new (std::nothrow) SimDevice;
  if (d == nullptr) return kDeviceNoMemory;
  d->ops = &kSimOps;
  d->report = request.report;
  d->byte_rate = format.avg_bytes_per_sec;
  d->frame_bytes = format.block_align;
  s.open_device = d;
  ++s.opens;
  ++s.open_devices;
  *out = d;
  return kDeviceOk;
}

void stop_player(State& s) {
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.stop = true;
    s.changed.notify_all();
    s.feed.notify_all();
  }
  if (s.player.joinable()) s.player.join();
}

}  // namespace

void install(Mode mode, std::uint32_t period_us) noexcept {
  State& s = state();
  stop_player(s);
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.mode = mode;
    s.period = std::chrono::microseconds(period_us);
    s.written.clear();
    s.queue.clear();
    s.opens = s.closes = s.open_devices = s.violations = 0;
    s.format = PcmFormat{};
    s.last_done_ns = 0;
    s.last_name.clear();
    s.devices.clear();
    s.refusal = "the simulated device refuses every open";
    s.open_device = nullptr;
    s.stop = false;
  }
  if (mode == Mode::kRealTime) s.player = std::thread(play_in_real_time);
  device_override(&kSimOps);
}

void uninstall() noexcept {
  device_override(nullptr);
  stop_player(state());
}

std::size_t written_count() noexcept {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.written.size();
}

Written written(std::size_t index) noexcept {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (index >= s.written.size()) return Written{nullptr, {}};
  return s.written[index];
}

std::vector<std::uint8_t> all_bytes() noexcept {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  std::vector<std::uint8_t> out;
  for (const Written& w : s.written) out.insert(out.end(), w.bytes.begin(), w.bytes.end());
  return out;
}

std::size_t pending() noexcept {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.queue.size();
}

bool complete_oldest() noexcept {
  State& s = state();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.queue.empty()) return false;
    complete_front(s);
  }
  s.changed.notify_all();
  return true;
}

std::size_t complete_all() noexcept {
  State& s = state();
  std::size_t n = 0;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    for (; !s.queue.empty(); ++n) complete_front(s);
  }
  s.changed.notify_all();
  return n;
}

bool wait_written(std::size_t count, int timeout_ms) noexcept {
  State& s = state();
  std::unique_lock<std::mutex> hold(s.lock);
  return s.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                            [&] { return s.written.size() >= count; });
}

bool wait_pending(int timeout_ms) noexcept {
  State& s = state();
  std::unique_lock<std::mutex> hold(s.lock);
  return s.changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                            [&] { return !s.queue.empty(); });
}

int open_count() noexcept {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.opens;
}

int close_count() noexcept {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.closes;
}

int open_devices() noexcept {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.open_devices;
}

PcmFormat last_format() noexcept {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.format;
}

int violations() noexcept {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.violations;
}

std::int64_t last_done_ns() noexcept {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.last_done_ns;
}

std::string last_name() noexcept {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.last_name;
}

bool lose_device() noexcept {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.open_device == nullptr) return false;
  device_note_lost(s.open_device);
  return true;
}

void set_devices(const std::vector<std::string>& names) noexcept {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.devices = names;
}

void set_refusal(const std::string& reason) noexcept {
  State& s = state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.refusal = reason;
}

}  // namespace kvr::platform::sim
