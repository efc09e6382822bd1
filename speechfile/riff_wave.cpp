// riff_wave.cpp: reads the samples of a RIFF WAVE form into a 16-bit buffer.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "speechfile/speechfile_internal.h"

namespace kvr::speechfile {

namespace {

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagMuLaw = 7;
constexpr std::uint32_t kFormatFields = 16;  // tag, channels, rate, ..., bits per sample
// Streams of unknown length are read in steps of this many bytes, so that a size the header
// merely claims is never allocated at once.
constexpr std::uint32_t kReadStep = 1u << 20;
constexpr std::int64_t kMaxCount = std::numeric_limits<std::int32_t>::max();

std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

struct Format {
  std::uint16_t tag;
  std::uint16_t channels;
  std::int32_t rate;
  std::uint16_t bits;
};

// Bytes of data per sample, or 0 for a format the reader refuses.
std::uint32_t bytes_per_sample(const Format& f) {
  if (f.channels != 1) return 0;
  if (f.tag == kTagPcm && f.bits == 16) return 2;
  if (f.tag == kTagPcm && f.bits == 8) return 1;
  if (f.tag == kTagMuLaw && f.bits == 8) return 1;
  return 0;
}

const std::array<std::int16_t, 256>& mulaw_table() {
  static const std::array<std::int16_t, 256> table = [] {
    std::array<std::int16_t, 256> t{};
    for (int code = 0; code < 256; ++code) t[code] = static_cast<std::int16_t>(ulawTolinear(code));
    return t;
  }();
  return table;
}

// Skips n bytes that must exist, reading them where the stream's length is unknown.
bool skip_present(MemFile* stream, std::uint32_t n) {
  const std::int64_t left = bytes_left(stream);
  if (left >= 0) {
    if (n > left) return false;
    return MemFileSeek(stream, static_cast<std::int32_t>(n), 1) == 0;
  }
  unsigned char scratch[4096];
  while (n > 0) {
    const std::uint32_t step = std::min<std::uint32_t>(n, sizeof scratch);
    if (MemFileRead(scratch, 1, step, stream) != step) return false;
    n -= step;
  }
  return true;
}

// The kernel copies file bytes to user memory with rep movsb, which processors with fast short
// rep movsb run far slower when the destination lies less than 64 bytes after the source within
// a page. Large buffers from the pool and the usual 44-byte header meet just so; such reads go
// through a bounce buffer placed half a page off instead.
constexpr std::uint32_t kBounceBytes = 128u * 1024u;
constexpr std::uint32_t kBounceMinimum = 1u << 20;
constexpr std::uintptr_t kPageMask = 4095;

bool is_memory_stream(const MemFile* stream) {
  return (stream->mode & MF_MODE_MEMORY) == MF_MODE_MEMORY;
}

bool short_copy_distance(const unsigned char* dst, std::int64_t file_position) {
  const std::uintptr_t d =
      (reinterpret_cast<std::uintptr_t>(dst) - static_cast<std::uintptr_t>(file_position)) &
      kPageMask;
  return d != 0 && d < 64;
}

// A new block of out_bytes holding the next `want` bytes of the stream at byte `at`, or null
// when they are not all there. Only what the stream really holds is ever allocated.
unsigned char* read_present(MemFile* stream, std::uint32_t want, std::uint32_t out_bytes,
                            std::uint32_t at) {
  const std::int64_t left = bytes_left(stream);
  if (left >= 0) {
    if (want > left) return nullptr;
    auto* out = static_cast<unsigned char*>(Allocate(out_bytes));
    if (out == nullptr) return nullptr;
    if (!read_bulk(stream, out + at, want)) {
      Deallocate(out);
      return nullptr;
    }
    return out;
  }
  std::uint32_t capacity = std::max<std::uint32_t>(std::min(want, kReadStep), 1);
  auto* buffer = static_cast<unsigned char*>(Allocate(capacity));
  std::uint32_t got = 0;
  while (buffer != nullptr && got < want) {
    if (got == capacity) {
      capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(want, 2ull * capacity));
      auto* grown = static_cast<unsigned char*>(Reallocate(buffer, capacity));
      if (grown == nullptr) break;
      buffer = grown;
    }
    const std::uint32_t step = std::min(capacity - got, kReadStep);
    const std::uint32_t n = MemFileRead(buffer + got, 1, step, stream);
    got += n;
    if (n != step) break;
  }
  if (buffer == nullptr || got < want) {
    Deallocate(buffer);
    return nullptr;
  }
  auto* out = static_cast<unsigned char*>(Reallocate(buffer, out_bytes));
  if (out == nullptr) {
    Deallocate(buffer);
    return nullptr;
  }
  if (at != 0) std::memmove(out + at, out, want);
  return out;
}

// Reads the format body at the stream's position. It must hold the 16 bytes of fields and the
// whole stored size.
bool read_format(MemFile* stream, const RiffChunk& fmt, Format* out) {
  if (fmt.size < kFormatFields) return false;
  unsigned char body[kFormatFields];
  if (MemFileRead(body, 1, kFormatFields, stream) != kFormatFields) return false;
  if (!skip_present(stream, fmt.size - kFormatFields)) return false;
  out->tag = le16(body);
  out->channels = le16(body + 2);
  out->rate = static_cast<std::int32_t>(le32(body + 4));
  out->bits = le16(body + 14);
  return true;
}

// Decodes the data chunk at the stream's position into a new buffer of 16-bit samples.
std::int16_t* read_samples(MemFile* stream, const RiffChunk& data, const Format& f,
                           std::uint32_t width, std::int32_t* count) {
  const std::uint32_t n = data.size / width;  // a 16-bit chunk's odd last byte is dropped
  if (n > kMaxCount) return nullptr;
  // Room for one sample at least, so that an empty chunk still gives a block.
  const std::uint32_t out_bytes = std::max<std::uint32_t>(2 * n, 2);
  if (width == 2) {
    unsigned char* bytes = read_present(stream, 2 * n, out_bytes, 0);
    if (bytes == nullptr) return nullptr;
    if ((data.size & 1u) != 0 && !skip_present(stream, 1)) {
      Deallocate(bytes);
      return nullptr;
    }
    *count = static_cast<std::int32_t>(n);
    return reinterpret_cast<std::int16_t*>(bytes);
  }
  // One byte per sample: the codes land in the upper half and are widened in place, front to
  // back; sample i overwrites only bytes already consumed.
  unsigned char* bytes = read_present(stream, n, out_bytes, out_bytes - n);
  if (bytes == nullptr) return nullptr;
  auto* samples = reinterpret_cast<std::int16_t*>(bytes);
  const unsigned char* codes = bytes + (out_bytes - n);
  if (f.tag == kTagMuLaw) {
    const auto& table = mulaw_table();
    for (std::uint32_t i = 0; i < n; ++i) samples[i] = table[codes[i]];
  } else {
    for (std::uint32_t i = 0; i < n; ++i) {
      samples[i] = static_cast<std::int16_t>((codes[i] - 128) * 256);
    }
  }
  *count = static_cast<std::int32_t>(n);
  return samples;
}

}  // namespace

bool read_bulk(MemFile* stream, unsigned char* dst, std::uint32_t want) noexcept {
  const std::int32_t position = MemFileTell(stream);
  if (is_memory_stream(stream) || want < kBounceMinimum || position < 0 ||
      !short_copy_distance(dst, position)) {
    return MemFileRead(dst, 1, want, stream) == want;
  }
  auto* raw = static_cast<unsigned char*>(Allocate(kBounceBytes + kPageMask + 1));
  if (raw == nullptr) return MemFileRead(dst, 1, want, stream) == want;
  // Half a page from the source, and so from the destination too.
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t target = (static_cast<std::uintptr_t>(position) + 2048) & kPageMask;
  unsigned char* bounce = raw + ((target - base) & kPageMask);
  bool ok = true;
  for (std::uint32_t done = 0; ok && done < want;) {
    const std::uint32_t step = std::min(kBounceBytes, want - done);
    const std::uint32_t got = MemFileRead(bounce, 1, step, stream);
    std::memcpy(dst + done, bounce, std::min(got, step));
    ok = got == step;
    done += step;
  }
  Deallocate(raw);
  return ok;
}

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
  RiffChunk form{{'W', 'A', 'V', 'E'}, 0, 0};
  if (find_riff_chunk(stream, &form, nullptr, kTopLevelScan) != 0) return -1;
  RiffChunk fmt{{'f', 'm', 't', ' '}, 0, 0};
  if (find_riff_chunk(stream, &fmt, &form, kSubChunkScan) != 0) return -1;
  Format format{};
  if (!read_format(stream, fmt, &format)) return -1;
  *rate_out = format.rate;

  const std::uint32_t width = bytes_per_sample(format);
  if (width == 0) return -1;
  // Each sub-chunk scan starts again at the form's first sub-chunk, so "data" may come first.
  RiffChunk data{{'d', 'a', 't', 'a'}, 0, 0};
  if (find_riff_chunk(stream, &data, &form, kSubChunkScan) != 0) return -1;
  std::int32_t n = 0;
  std::int16_t* samples = read_samples(stream, data, format, width, &n);
  if (samples == nullptr) return -1;
  *count_out = apply_read_window(samples, n, format.rate, start_ms, end_ms);
  *samples_out = samples;
  return 0;
}

}  // namespace kvr::speechfile
