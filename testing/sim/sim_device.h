// testing/sim/sim_device.h: the simulated audio device of the tests and benchmarks (never
// exported). It records every buffer written to it; in manual mode the test decides when each
// buffer is done, in real-time mode a thread of its own marks each done once it has "played" at
// the format's byte rate, and in refuse mode every open fails as with no card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/device.h"

namespace kvr::platform::sim {

enum class Mode { kManual, kRealTime, kRefuse };

// Clears the record and serves every later device open from the simulated device. In real-time
// mode with a period, the device reports the way a sound card with that interrupt period does:
// at each period's end it marks every buffer done that has played by then (0: each buffer at
// the moment it has played).
void install(Mode mode, std::uint32_t period_us = 0) noexcept;
// Back to the backend chosen at run time; stops the real-time thread. Every device must be closed.
void uninstall() noexcept;

struct Written {
  BufferHeader* header;             // the header the buffer came in
  std::vector<std::uint8_t> bytes;  // a copy of its bytes when written
};

std::size_t written_count() noexcept;
Written written(std::size_t index) noexcept;     // {null, {}} beyond the count
std::vector<std::uint8_t> all_bytes() noexcept;  // every buffer's bytes, in write order
std::size_t pending() noexcept;                  // written, not yet done

bool complete_oldest() noexcept;  // marks the oldest pending buffer done; false when none
std::size_t complete_all() noexcept;
// Waits (without a time limit of its own beyond timeout_ms) until `count` buffers were written.
bool wait_written(std::size_t count, int timeout_ms) noexcept;
// Waits until a buffer is pending or timeout_ms passes; for completion threads of the tests.
bool wait_pending(int timeout_ms) noexcept;

int open_count() noexcept;
int close_count() noexcept;
int open_devices() noexcept;  // opened and not yet closed
PcmFormat last_format() noexcept;
// Misuse seen: a close with buffers still pending, an unprepare or a write of a queued header,
// a write of an unprepared one, a done buffer whose bytes changed while it was queued.
int violations() noexcept;
// Steady-clock time, in nanoseconds, at which the last buffer was marked done (0 before any).
std::int64_t last_done_ns() noexcept;

// The name the last open was given ("" for the system's default), and how many opens named one.
std::string last_name() noexcept;
// The device goes away as a sound server does: the open device is reported lost (once); later
// buffers are still recorded and marked done, but no longer counted as taken. False when no
// device is open.
bool lose_device() noexcept;
// The devices the simulated system lists (none after install); the default is the one whose
// name an open without a name would reach ("sim" for the system's default).
void set_devices(const std::vector<std::string>& names) noexcept;
// A reason the refusing device gives (install: "the simulated device refuses every open").
void set_refusal(const std::string& reason) noexcept;

}  // namespace kvr::platform::sim
