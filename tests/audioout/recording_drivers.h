// tests/audioout/recording_drivers.h: driver tables whose routines record every call.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KavroCommon.h"

namespace kvr::test {

struct Call {
  std::string what;  // "attach", "open", "write", "close", "detach"
  intptr_t context = 0;
  const void* samples = nullptr;    // write: the pointer handed over
  int32_t count = 0;                // write: samples
  std::vector<std::uint8_t> bytes;  // write: count x bytes per sample, copied
  int32_t rate = 0, openArg = 0, bytesPerSample = 0, formatTag = 0;  // open
  bool statusGiven = false;                                          // open
};

// What the recording routines do; reset before each test.
struct Recorder {
  std::vector<Call> calls;
  bool openStores = false;  // open stores openStatus through its status pointer
  int32_t openStatus = 0;
  int32_t attachResult = 0;
  int32_t closeResult = 0;

  std::vector<Call> only(const std::string& what) const {
    std::vector<Call> out;
    for (const Call& c : calls) {
      if (c.what == what) out.push_back(c);
    }
    return out;
  }
  std::vector<std::uint8_t> written_bytes() const {
    std::vector<std::uint8_t> out;
    for (const Call& c : only("write")) out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    return out;
  }
  // The 16-bit samples written, in the host's byte order as the drivers get them.
  std::vector<std::int16_t> written_samples() const {
    const std::vector<std::uint8_t> bytes = written_bytes();
    std::vector<std::int16_t> out(bytes.size() / 2);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), 2 * out.size());
    return out;
  }
};

inline Recorder& recorder() {
  static Recorder r;
  return r;
}

inline int32_t rec_attach(intptr_t context) {
  recorder().calls.push_back({"attach", context});
  return recorder().attachResult;
}

inline int32_t rec_open(int32_t* status, int32_t rate, int32_t openArg, int32_t bytesPerSample,
                        int32_t formatTag, intptr_t context) {
  Call c{"open", context};
  c.rate = rate;
  c.openArg = openArg;
  c.bytesPerSample = bytesPerSample;
  c.formatTag = formatTag;
  c.statusGiven = status != nullptr;
  recorder().calls.push_back(c);
  if (recorder().openStores && status != nullptr) *status = recorder().openStatus;
  return 0;
}

// The write copies count samples of the object's current sample size (context is the object).
inline int32_t rec_write(const void* samples, int32_t count, intptr_t context) {
  Call c{"write", context};
  c.samples = samples;
  c.count = count;
  const auto* object = reinterpret_cast<const KvrAudioOut*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(samples);
  if (bytes != nullptr && count > 0) {
    c.bytes.assign(bytes, bytes + static_cast<std::size_t>(count) * object->bytesPerSample);
  }
  recorder().calls.push_back(c);
  return 0;
}

inline int32_t rec_close(intptr_t context) {
  recorder().calls.push_back({"close", context});
  return recorder().closeResult;
}

inline int32_t rec_detach(intptr_t context) {
  recorder().calls.push_back({"detach", context});
  return 0;
}

inline constexpr KvrAudioDrivers kFullTable{rec_attach, rec_open, rec_write, rec_close, rec_detach};

// Test samples: a ramp that makes every byte position tell where it came from.
inline std::vector<int16_t> ramp16(std::size_t n, int start = 0) {
  std::vector<int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>((start + i) * 37 - 16000);
  return v;
}

inline std::vector<std::uint8_t> bytes_of(const void* p, std::size_t n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return std::vector<std::uint8_t>(b, b + n);
}

// Bytes in use now (the memory manager's current count).
inline uint32_t live_bytes() {
  uint32_t current = 0;
  KvrMemGetActualBytes(nullptr, nullptr, &current);
  return current;
}

}  // namespace kvr::test
