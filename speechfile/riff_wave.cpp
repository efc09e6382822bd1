// speechfile/riff_wave.cpp: reads the samples of a RIFF WAVE form into a 16-bit buffer, where the
// probe of its headers says they are and how they are coded.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>

#include "audio/g711.h"
#include "memfile/bulk.h"
#include "memory/request_limit.h"
#include "speechfile/speech_probe.h"
#include "speechfile/speechfile_internal.h"
#include "testing/hooks.h"

namespace kvr::speechfile {

namespace {

// Streams of unknown length are read in steps of this many bytes, so that a size the header
// merely claims is never allocated at once.
constexpr std::uint32_t kReadStep = 1u << 20;
constexpr std::int64_t kMaxCount = std::numeric_limits<std::int32_t>::max();
static_assert(2 * kMaxCount <= UINT32_MAX, "the samples of a full count fit a 32-bit size");

// The most samples a stream of unknown length may give: a count's range, lowered by tests so
// that a stream that runs past it need not be gigabytes long.
constinit kvr::testing::Hook<std::int64_t, kMaxCount> g_stream_limit;

std::int64_t stream_limit() noexcept {
  return g_stream_limit.get();
}

// A new block of out_bytes holding the next `want` bytes of the stream at byte `at`, or null
// when they are not all there. Only what the stream really holds is ever allocated.
unsigned char* read_known(MemFile* stream, std::uint32_t want, std::uint32_t out_bytes,
                          std::uint32_t at) {
  const std::int64_t left = bytes_left(stream);
  if (left >= 0 && want > left) return nullptr;
  auto* out = static_cast<unsigned char*>(Allocate(out_bytes));
  if (out == nullptr) return nullptr;
  if (!memfile::read_bulk(stream, out + at, want)) {
    Deallocate(out);
    return nullptr;
  }
  return out;
}

// The next bytes of a stream of unknown length, up to `want` of them (all of them when
// to_end), in a block that grows as they arrive; *got says how many came. Null when fewer than
// want came and to_end is not set. The block grows by doubling, but never past the largest one
// the allocator hands out: a stream that fills that block is taken only if it ends there.
unsigned char* read_growing(MemFile* stream, std::uint32_t want, bool to_end, std::uint32_t* got) {
  const std::uint32_t most = std::min(want, memory::largest_request());
  std::uint32_t capacity = std::max<std::uint32_t>(std::min(most, kReadStep), 1);
  auto* buffer = static_cast<unsigned char*>(Allocate(capacity));
  std::uint32_t have = 0;
  bool ended = false;
  while (buffer != nullptr && have < want) {
    if (have == capacity) {
      if (capacity >= most) {  // no larger block to be had: the stream must end here
        unsigned char next;
        ended = MemFileRead(&next, 1, 1, stream) == 0 && MemFileError(stream) == 0;
        break;
      }
      capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(most, 2ull * capacity));
      auto* grown = static_cast<unsigned char*>(Reallocate(buffer, capacity));
      if (grown == nullptr) break;
      buffer = grown;
    }
    const std::uint32_t step = std::min(capacity - have, kReadStep);
    const std::uint32_t n = MemFileRead(buffer + have, 1, step, stream);
    have += std::min(n, step);
    if (n != step) {
      ended = MemFileError(stream) == 0;
      break;
    }
  }
  if (buffer == nullptr || (have < want && !(to_end && ended))) {
    Deallocate(buffer);
    return nullptr;
  }
  *got = have;
  return buffer;
}

// True when the stream holds `width` more bytes: one more whole sample.
bool more_follow(MemFile* stream, std::uint32_t width) {
  unsigned char sample[2];
  return MemFileRead(sample, 1, width, stream) == width;
}

// n samples of `width` bytes each in a block of room for n 16-bit samples (at least one), the
// sample bytes at its end: where 16-bit data is already in place and 8-bit codes can be widened
// front to back without overwriting one not yet read.
unsigned char* read_data(MemFile* stream, const SpeechProbe& p, std::uint32_t width,
                         std::uint32_t* n) {
  if (!p.streamed || p.data_bytes >= 0) {
    *n = static_cast<std::uint32_t>(p.data_bytes / width);
    const std::uint32_t out_bytes = std::max<std::uint32_t>(2 * *n, 2);
    const std::uint32_t bytes = *n * width;
    if (bytes_left(stream) >= 0) return read_known(stream, bytes, out_bytes, out_bytes - bytes);
    std::uint32_t got = 0;
    unsigned char* block = read_growing(stream, bytes, false, &got);
    if (block == nullptr) return nullptr;
    auto* out = static_cast<unsigned char*>(Reallocate(block, out_bytes));
    if (out == nullptr) Deallocate(block);
    if (out != nullptr && bytes != out_bytes) std::memmove(out + out_bytes - bytes, out, bytes);
    return out;
  }
  // A streamed file of unknown length: everything up to the end, whole samples only. A stream
  // that still holds a whole sample after the most a count can hold is refused, as a sized
  // file of that length is, rather than cut short.
  const std::int64_t most = stream_limit();
  const auto limit = static_cast<std::uint32_t>(most * width);
  std::uint32_t got = 0;
  unsigned char* block = read_growing(stream, limit, true, &got);
  if (block == nullptr) return nullptr;
  if (got == limit && more_follow(stream, width)) {
    Deallocate(block);
    return nullptr;
  }
  *n = got / width;
  const std::uint32_t out_bytes = std::max<std::uint32_t>(2 * *n, 2);
  const std::uint32_t bytes = *n * width;
  auto* out = static_cast<unsigned char*>(Reallocate(block, std::max(out_bytes, got)));
  if (out == nullptr) {
    Deallocate(block);
    return nullptr;
  }
  if (bytes != out_bytes) std::memmove(out + out_bytes - bytes, out, bytes);
  return out;
}

// Decodes the data at the stream's position into a new buffer of 16-bit samples.
std::int16_t* read_samples(MemFile* stream, const SpeechProbe& p, std::int32_t* count) {
  const std::uint32_t width = p.bits / 8;
  std::uint32_t n = 0;
  if (p.data_bytes / width > kMaxCount) return nullptr;
  unsigned char* bytes = read_data(stream, p, width, &n);
  if (bytes == nullptr) return nullptr;
  // A 16-bit chunk's odd last byte is dropped, but must be there.
  if (!p.streamed && p.data_bytes < p.data_size && !skip_present(stream, 1)) {
    Deallocate(bytes);
    return nullptr;
  }
  auto* samples = reinterpret_cast<std::int16_t*>(bytes);
  const std::uint32_t out_bytes = std::max<std::uint32_t>(2 * n, 2);
  const unsigned char* codes = bytes + (out_bytes - n);
  if (width == 1 && p.read_as == kTagMuLaw) {
    for (std::uint32_t i = 0; i < n; ++i) samples[i] = audio::kUlawDecode[codes[i]];
  } else if (width == 1) {
    for (std::uint32_t i = 0; i < n; ++i) samples[i] = audio::lin8_to_lin16(codes[i]);
  } else {
    samples_le_to_host(samples, n);
  }
  *count = static_cast<std::int32_t>(n);
  return samples;
}

}  // namespace

#if KVR_TESTING
void set_stream_limit_for_test(std::int64_t samples) noexcept {
  g_stream_limit.set(samples > 0 && samples < kMaxCount ? samples : kMaxCount);
}
#endif

std::int64_t bytes_left(MemFile* stream) noexcept {
  const std::int32_t length = MemFileGetFileLength(stream);
  const std::int32_t position = MemFileTell(stream);
  if (length < 0 || position < 0) return -1;
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(length) - position);
}

std::int32_t apply_read_window(std::int16_t* samples, std::int32_t n, std::int32_t rate,
                               std::int32_t start_ms, std::int32_t end_ms) noexcept {
  if (start_ms == 0 && end_ms == -1) return n;
  // 64-bit products: a rate read from a file must not overflow them.
  std::int64_t s = static_cast<std::int64_t>(rate) * start_ms / 1000;
  if (s < 0) s = 0;
  std::int64_t e = (static_cast<std::int64_t>(rate) * end_ms + 500) / 1000;
  if (e > n || e < 0) e = n;
  if (s >= e) return 0;  // the window starts at or after its end: nothing kept, nothing moved
  const std::int32_t count = static_cast<std::int32_t>(e - s);
  if (s > 0) {
    std::memmove(samples, samples + s, static_cast<std::size_t>(count) * sizeof(std::int16_t));
  }
  return count;
}

std::int32_t read_riff_wave(MemFile* stream, std::int32_t start_ms, std::int32_t end_ms,
                            std::int16_t** samples_out, std::int32_t* rate_out,
                            std::int32_t* count_out) noexcept {
  if (stream == nullptr || samples_out == nullptr || rate_out == nullptr || count_out == nullptr) {
    return -1;
  }
  SpeechProbe probe;
  probe_riff_wave(stream, &probe);
  if (probe.have_format) *rate_out = probe.rate;
  if (probe.status != ProbeStatus::kReadable) return -1;
  if (probe.data_offset > kMaxCount ||
      MemFileSeek(stream, static_cast<std::int32_t>(probe.data_offset), 0) != 0) {
    return -1;
  }
  std::int32_t n = 0;
  std::int16_t* samples = read_samples(stream, probe, &n);
  if (samples == nullptr) return -1;
  *count_out = apply_read_window(samples, n, probe.rate, start_ms, end_ms);
  *samples_out = samples;
  return 0;
}

}  // namespace kvr::speechfile
