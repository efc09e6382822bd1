// audio/resample.cpp: linear-interpolation sample-rate conversion with positions kept in
// thousandths of a source sample.
#include "KavroCommon.h"
#include "audio/audio_internal.h"

#include <cstdint>

namespace {

using kvr::audio::interpolate16;
using kvr::audio::interpolate8;

constexpr std::int64_t kMilli = 1000;

// Sizes and positions are worked out in 64 bits: the results are those of 32-bit arithmetic
// wherever that does not wrap, and stay right for buffers of several minutes.
struct Plan {
  std::int64_t step;    // advance per output sample, thousandths of a source sample
  std::uint32_t bytes;  // size of the output buffer
  std::uint32_t count;  // output samples
};

bool make_plan(std::uint32_t source_count, std::int32_t source_rate, std::int32_t target_rate,
               std::uint32_t bytes_per_sample, Plan* plan) {
  std::int64_t ratio = std::int64_t{target_rate} * kMilli / source_rate;
  // Rates of opposite signs would size the output from a wrapped product and read before the
  // first sample; without samples there is nothing to read and the output is empty.
  if (ratio < 0 && source_count != 0) return false;
  // ratio * count stays below 2^62 here, or the output could never fit the 32-bit count anyway.
  if (source_count != 0 && ratio > (INT64_MAX / 4) / source_count) return false;
  std::int64_t bytes = ratio * source_count * bytes_per_sample / kMilli;
  std::int64_t count = bytes / bytes_per_sample;
  if (count > INT32_MAX) return false;
  plan->step = std::int64_t{source_rate} * kMilli / target_rate;
  plan->bytes = static_cast<std::uint32_t>(bytes);
  plan->count = static_cast<std::uint32_t>(count);
  return true;
}

}  // namespace

extern "C" {

KVR_API int32_t LinearConvertSampleRate(const void* source, uint32_t sourceCount, void** outBuffer,
                                        int32_t* outCount, int32_t sourceRate, int32_t targetRate,
                                        uint32_t bytesPerSample) noexcept {
  if (outBuffer != nullptr) *outBuffer = nullptr;
  if (outCount != nullptr) *outCount = 0;
  if (outBuffer == nullptr || outCount == nullptr) return -1;
  if (bytesPerSample != 1 && bytesPerSample != 2) return -1;
  if (sourceRate == 0 || targetRate == 0) return -1;
  if (source == nullptr && sourceCount > 0) return -1;
  Plan plan{};
  if (!make_plan(sourceCount, sourceRate, targetRate, bytesPerSample, &plan)) return -1;
  void* out = Allocate(plan.bytes);
  if (out == nullptr) return -1;
  if (bytesPerSample == 1) {
    interpolate8(static_cast<const std::int8_t*>(source), sourceCount,
                 static_cast<std::int8_t*>(out), plan.count, plan.step);
  } else {
    interpolate16(static_cast<const std::int16_t*>(source), sourceCount,
                  static_cast<std::int16_t*>(out), plan.count, plan.step);
  }
  *outBuffer = out;
  *outCount = static_cast<int32_t>(plan.count);
  return 0;
}

}  // extern "C"
