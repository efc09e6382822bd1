// riff_chunk.cpp: the search for a RIFF form or for a sub-chunk inside one.
#include <cstdint>
#include <cstring>
#include <limits>

#include "speechfile/speechfile_internal.h"

namespace kvr::speechfile {

namespace {

constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int32_t>::max();

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool seek_to(MemFile* stream, std::int64_t position) {
  if (position < 0 || position > kMaxPosition) return false;
  return MemFileSeek(stream, static_cast<std::int32_t>(position), 0) == 0;
}

bool read_bytes(MemFile* stream, unsigned char* out, std::uint32_t n) {
  return MemFileRead(out, 1, n, stream) == n;
}

// A chunk header that a writer could have meant: a printable four-character identifier and a
// size that fits before the limit.
bool plausible_header(const unsigned char* head, std::int64_t position, std::int64_t limit) {
  for (int i = 0; i < 4; ++i) {
    if (head[i] < 0x20 || head[i] > 0x7E) return false;
  }
  return position + 8 + static_cast<std::int64_t>(le32(head + 4)) <= limit;
}

// Where the chunk after an odd-sized body starts. RIFF pads such a body with one byte that its
// size does not count; some writers leave the pad out. The padded position wins unless only the
// unpadded one holds a plausible header.
std::int64_t after_odd_body(MemFile* stream, std::int64_t unpadded, std::int64_t limit) {
  if (!seek_to(stream, unpadded)) return unpadded + 1;
  unsigned char look[9];
  const std::uint32_t got = MemFileRead(look, 1, sizeof look, stream);
  if (got == 9 && plausible_header(look + 1, unpadded + 1, limit)) return unpadded + 1;
  if (got >= 8 && plausible_header(look, unpadded, limit)) return unpadded;
  return unpadded + 1;
}

// The end of the stream when it can be known, for judging the headers around a missing pad.
std::int64_t stream_limit(MemFile* stream) {
  const std::int32_t length = MemFileGetFileLength(stream);
  return length < 0 ? kNoLimit : length;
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
  std::int64_t limit = stream_limit(stream);
  if (bound != 0 && bound < limit) limit = bound;

  if (!seek_to(stream, offset)) return -1;
  unsigned char id[4];
  if (!read_bytes(stream, id, 4)) return -1;
  for (;;) {
    unsigned char size_bytes[4];
    if (!read_bytes(stream, size_bytes, 4)) return -1;
    const std::uint32_t size = le32(size_bytes);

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
    if ((size & 1u) != 0) next = after_odd_body(stream, next, limit);
    if (bound != 0 && next >= bound) return -1;
    if (!seek_to(stream, next)) return -1;
    offset = next;
    if (!read_bytes(stream, id, 4)) return -1;
  }
}

}  // namespace kvr::speechfile
