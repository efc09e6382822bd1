// audio/gain.cpp: gain of wave records and bare buffers, and the percent-to-range mapping.
#include "KavroCommon.h"
#include "audio/audio_internal.h"

#include <array>
#include <cstdint>

namespace kvr::audio {

std::int16_t gain_float(std::int32_t x, std::int16_t d) noexcept {
  // Each step is stored so that an x87 build rounds exactly where a double-precision one does.
  volatile double scaled = static_cast<double>(x * d) * static_cast<double>(0.02f);
  volatile double sum = scaled + static_cast<double>(x);
  volatile float y = static_cast<float>(sum);
  if (y > 32767.0f) return 32767;
  if (y < -32768.0f) return -32768;
  return static_cast<std::int16_t>(y);
}

}  // namespace kvr::audio

namespace {

using namespace kvr::audio;

constexpr std::int32_t kVolumeBadBytes = -1;
constexpr std::int32_t kVolumeNoSamples = -2;
constexpr std::int32_t kVolumeUnchanged = -3;
constexpr std::int32_t kVolumeNoMemory = -4;

std::int16_t gain_one(std::int32_t x, std::int16_t d) noexcept {
  return gain_is_exact(d) ? gain_exact(x, d + 50) : gain_float(x, d);
}

enum class Coding { kUlaw, kAlaw, kLin8 };

// Companded and 8-bit samples have 256 values: gain them once each, then map the buffer.
std::array<std::uint8_t, 256> byte_gain_table(Coding coding, std::int16_t d) noexcept {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    auto code = static_cast<std::uint8_t>(c);
    switch (coding) {
      case Coding::kUlaw:
        t[c] = lin16_to_ulaw(gain_one(kUlawDecode[code], d));
        break;
      case Coding::kAlaw:
        t[c] = lin16_to_alaw(gain_one(kAlawDecode[code], d));
        break;
      case Coding::kLin8:
        t[c] = lin16_to_lin8(gain_one(lin8_to_lin16(code), d));
        break;
    }
  }
  return t;
}

void gain_bytes(KvtWave* wave, Coding coding, std::int16_t d) noexcept {
  if (wave->length <= 0 || wave->samples == nullptr) return;
  auto table = byte_gain_table(coding, d);
  map_bytes(static_cast<std::uint8_t*>(wave->samples), static_cast<std::size_t>(wave->length),
            table.data());
}

// Signed 32-bit arithmetic that wraps like the machine's instead of overflowing.
constexpr std::int32_t wrap_mul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrap_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

extern "C" {

KVR_API int32_t KVTGain(KvtWave* wave, int32_t level) noexcept {
  if (wave == nullptr || (wave->flags & kGainUntouchedFlag) != 0) return 0;
  // Only the low 16 bits of level - 50 count; the subtraction wraps like the machine's.
  auto d = static_cast<std::int16_t>(static_cast<std::uint32_t>(level) - 50u);
  if (d == 0) return 0;
  if (wave->formatTag == 7) {
    gain_bytes(wave, Coding::kUlaw, d);
  } else if (wave->formatTag == 6) {
    gain_bytes(wave, Coding::kAlaw, d);
  } else if (wave->formatTag == 1 && wave->bytesPerSample == 1) {
    gain_bytes(wave, Coding::kLin8, d);
  } else if (wave->formatTag == 1 && wave->bytesPerSample == 2) {
    if (wave->length > 0 && wave->samples != nullptr) {
      gain16(static_cast<std::int16_t*>(wave->samples), static_cast<std::size_t>(wave->length), d);
    }
  } else {
    return kGainUnsupported;
  }
  return 0;
}

KVR_API int32_t LinearInPlaceChangeVolume(void* samples, int32_t count, int32_t bytesPerSample,
                                          uint16_t formatTag, int32_t level) noexcept {
  if (static_cast<std::int16_t>(level) == 50) return kVolumeUnchanged;
  if (samples == nullptr || count == 0) return kVolumeNoSamples;
  if (bytesPerSample != 1 && bytesPerSample != 2) return kVolumeBadBytes;
  KvtWave* wave = KVTWaveAlloc2(samples, count, 0, bytesPerSample, formatTag, 1);
  if (wave == nullptr) return kVolumeNoMemory;
  KVTGain(wave, level);  // an unsupported format leaves the samples as they are and still gives 0
  wave->samples = nullptr;  // the buffer is the caller's
  KVTWaveFree(wave);
  return 0;
}

KVR_API int32_t PercentLinearMapping(int32_t percent, int32_t low, int32_t mid,
                                     int32_t high) noexcept {
  if (percent == 50) return mid;
  if (percent < 50) {
    std::int32_t span = wrap_sub(wrap_mul(100, mid), wrap_mul(100, low)) / 100;
    std::int32_t steps = wrap_mul(100, percent) / 50;
    return wrap_add(wrap_mul(100, low), wrap_mul(span, steps)) / 100;
  }
  std::int32_t span = wrap_sub(wrap_mul(100, high), wrap_mul(100, mid)) / 100;
  std::int32_t steps = wrap_sub(wrap_mul(100, percent), 5000) / 50;
  return wrap_add(wrap_mul(100, mid), wrap_mul(span, steps)) / 100;
}

}  // extern "C"
