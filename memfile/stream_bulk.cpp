// memfile/stream_bulk.cpp: large reads of known size straight into a caller's buffer, for the
// readers that take a whole file's body at once.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "memfile/memfile_internal.h"

namespace kvr::memfile {

namespace {

// The kernel copies file bytes to user memory with rep movsb, which processors with fast short
// rep movsb run far slower when the destination lies less than 64 bytes after the source within
// a page. Large buffers from the pool and the usual 44-byte header meet just so; such reads go
// through a bounce buffer placed half a page off instead.
constexpr std::uint32_t kBounceBytes = 128u * 1024u;
constexpr std::uint32_t kBounceMinimum = 1u << 20;
constexpr std::uintptr_t kPageMask = 4095;

bool short_copy_distance(const unsigned char* dst, std::int64_t file_position) {
  const std::uintptr_t d =
      (reinterpret_cast<std::uintptr_t>(dst) - static_cast<std::uintptr_t>(file_position)) &
      kPageMask;
  return d != 0 && d < 64;
}

}  // namespace

bool read_bulk(MemFile* stream, unsigned char* dst, std::uint32_t want) noexcept {
  if (stream == nullptr || dst == nullptr) return false;
  const std::int32_t position = MemFileTell(stream);
  if (is_memory(stream) || want < kBounceMinimum || position < 0 ||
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

}  // namespace kvr::memfile
