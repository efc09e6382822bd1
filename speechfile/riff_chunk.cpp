// speechfile/riff_chunk.cpp: the search for a RIFF form or for a sub-chunk inside one.
#include <cstdint>
#include <cstring>
#include <limits>

#include "speechfile/speechfile_internal.h"

namespace kvr::speechfile {

namespace {

constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int32_t>::max();

bool seek_to(MemFile* stream, std::int64_t position) {
  if (position < 0 || position > kMaxPosition) return false;
  return MemFileSeek(stream, static_cast<std::int32_t>(position), 0) == 0;
}

bool read_bytes(MemFile* stream, unsigned char* out, std::uint32_t n) {
  return MemFileRead(out, 1, n, stream) == n;
}

// Where the chunk after an odd-sized body starts. RIFF pads such a body with a zero byte that
// its size does not count. Some writers leave the pad out: the byte there is then the first of
// the next chunk's identifier, which is printable and so never 0.
std::int64_t after_odd_body(MemFile* stream, std::int64_t unpadded) {
  unsigned char pad = 0;
  if (!seek_to(stream, unpadded) || !read_bytes(stream, &pad, 1)) return unpadded + 1;
  return pad == 0 ? unpadded + 1 : unpadded;
}

}  // namespace

std::int32_t find_riff_chunk(MemFile* stream, RiffChunk* chunk, const RiffChunk* parent,
                             std::int32_t mode) noexcept {
  if (stream == nullptr || chunk == nullptr) return -1;
  if (mode != kTopLevelScan && mode != kSubChunkScan) return -1;

  std::int64_t offset = 0;
  std::int64_t bound = 0;  // 0: no bound
  if (parent != nullptr) {
    offset = parent->offset;
    bound = static_cast<std::int64_t>(parent->offset) + parent->size;
  }

  if (!seek_to(stream, offset)) return -1;
  unsigned char id[4];
  if (!read_bytes(stream, id, 4)) return -1;
  for (;;) {
    unsigned char size_bytes[4];
    if (!read_bytes(stream, size_bytes, 4)) return -1;
    const std::uint32_t size = load_le32(size_bytes);

    if (mode == kSubChunkScan) {
      if (std::memcmp(id, chunk->id, 4) == 0) {
        if (offset + 8 > kMaxPosition) return -1;
        chunk->offset = static_cast<std::int32_t>(offset + 8);
        chunk->size = size;
        return 0;
      }
    } else if (std::memcmp(id, "RIFF", 4) == 0) {
      unsigned char form[4];
      if (!read_bytes(stream, form, 4)) return -1;
      if (std::memcmp(form, chunk->id, 4) == 0) {
        if (offset + 12 > kMaxPosition) return -1;
        chunk->offset = static_cast<std::int32_t>(offset + 12);
        chunk->size = size;
        return 0;
      }
      // A form of another type is not skipped: the scan walks on through its sub-chunks, and
      // counts its 12-byte head so that what it finds there carries its true position.
      offset += 12;
      if (!read_bytes(stream, id, 4)) return -1;
      continue;
    }

    std::int64_t next = offset + 8 + static_cast<std::int64_t>(size);
    if ((size & 1u) != 0) next = after_odd_body(stream, next);
    if (bound != 0 && next >= bound) return -1;
    if (!seek_to(stream, next)) return -1;
    offset = next;
    if (!read_bytes(stream, id, 4)) return -1;
  }
}

}  // namespace kvr::speechfile
