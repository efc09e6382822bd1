// memfile/stream_memory.cpp: reading, writing and growing the buffer of a memory stream.
#include <algorithm>
#include <cstring>
#include <limits>

#include "memfile/memfile_internal.h"

namespace kvr::memfile {
namespace {

constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int32_t>::max();
// The largest capacity: a multiple of 512 that fits a signed 32-bit word.
constexpr std::int64_t kMaxCapacity = kMaxPosition / kGrowStep * kGrowStep;
// Up to here a buffer takes the end of the write rounded up to 512 and no more; beyond, each
// growth at least doubles it, since copying a large stream in 512-byte steps is quadratic.
constexpr std::int64_t kStepUpTo = 16 * 1024;

std::int64_t round_up_to_step(std::int64_t n) noexcept {
  return (n + kGrowStep - 1) / kGrowStep * kGrowStep;
}

// Resizes the buffer to hold end bytes. Where the doubled block cannot be had, the plain step is
// tried. False, with the stream unchanged, when neither can, or when the end rounds up past the
// largest capacity (refused before anything is allocated).
bool grow(MemFile* f, std::int64_t end) noexcept {
  const std::int64_t step = round_up_to_step(end);
  if (step > kMaxCapacity) return false;
  std::int64_t capacity = step;
  if (step > kStepUpTo) {
    const std::int64_t doubled = round_up_to_step(std::int64_t{f->capacity} * 2);
    capacity = std::max(step, std::min(doubled, kMaxCapacity));
  }
  void* block = Reallocate(f->base, static_cast<std::uint32_t>(capacity));
  if (block == nullptr && capacity != step) {
    capacity = step;
    block = Reallocate(f->base, static_cast<std::uint32_t>(capacity));
  }
  if (block == nullptr) return false;
  f->base = static_cast<char*>(block);
  f->capacity = static_cast<std::int32_t>(capacity);
  return true;
}

}  // namespace

std::uint32_t memory_read(void* buffer, std::uint32_t size, std::uint32_t count,
                          MemFile* f) noexcept {
  if ((f->mode & kCanRead) == 0 || (f->mode & kModeEof) != 0) return 0;
  const std::uint64_t n = std::uint64_t{size} * count;
  if (n == 0 || buffer == nullptr) return 0;
  const std::int64_t available = std::int64_t{f->length} - f->pos;
  if (available <= 0) {
    f->mode |= kModeEof;
    return 0;
  }
  std::uint64_t copied = n;
  std::uint32_t result = count;
  if (n > static_cast<std::uint64_t>(available)) {
    copied = static_cast<std::uint64_t>(available);
    f->mode |= kModeEof;
    result = static_cast<std::uint32_t>(copied / size);
  }
  std::memcpy(buffer, f->cur, static_cast<std::size_t>(copied));
  f->pos += static_cast<std::int32_t>(copied);
  f->cur = address_of(f, f->pos);
  return result;
}

std::uint32_t memory_write(const void* data, std::uint32_t size, std::uint32_t count,
                           MemFile* f) noexcept {
  if ((f->mode & kCanWrite) == 0) return 0;
  const std::uint64_t n = std::uint64_t{size} * count;
  if (n == 0 || data == nullptr) return 0;
  const std::int32_t start = (f->mode & kModeAppend) != 0 ? f->length : f->pos;
  const std::int64_t end = std::int64_t{start} + static_cast<std::int64_t>(n);
  if (n > static_cast<std::uint64_t>(kMaxPosition) || end > kMaxPosition) return 0;
  // A source inside the stream's own buffer (a write of bytes read through the entry's data) is
  // kept as an offset: growing moves or releases the block it points into.
  const auto from = reinterpret_cast<std::uintptr_t>(data);
  const auto base = reinterpret_cast<std::uintptr_t>(f->base);
  const bool inner = f->base != nullptr && from >= base && from - base < std::uint64_t(f->capacity);
  const std::uint64_t offset = inner ? from - base : 0;
  if (inner && offset + n > static_cast<std::uint64_t>(f->capacity)) return 0;  // runs off it
  if (end > f->capacity && !grow(f, end)) return 0;  // the stream stays as it was
  // Bytes skipped by a seek past the end read as zeros, as on disk, never as what the heap held.
  if (start > f->length) {
    std::memset(f->base + f->length, 0, static_cast<std::size_t>(start - f->length));
  }
  const void* source = inner ? f->base + offset : data;
  std::memmove(f->base + start, source, static_cast<std::size_t>(n));
  f->pos = static_cast<std::int32_t>(end);
  f->cur = address_of(f, f->pos);
  if (f->pos > f->length) f->length = f->pos;
  return count;
}

}  // namespace kvr::memfile
