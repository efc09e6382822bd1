// memfile/stream_io.cpp: the stream operations, each telling memory streams from disk streams.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "memfile/memfile_internal.h"
#include "platform/dir.h"

using namespace kvr::memfile;

namespace {

// Positions are 32-bit in the interface while the arithmetic here runs in 64 bits, so every result
// is held against this bound before it is narrowed.
constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int32_t>::max();

// Turns a disk position that the 32-bit result cannot hold into the failure value instead of
// letting it wrap: 3000000000 would otherwise come back as -1294967296. A failed ftell is already
// negative and also ends as -1.
std::int32_t clamp_position(long value) noexcept {
  return (value < 0 || value > kMaxPosition) ? -1 : static_cast<std::int32_t>(value);
}

// The position and the cursor describe the same place and must move together. The end mark has to
// go as well, because gets_memory and memory_read return at once while it is set.
void seek_memory(MemFile* f, std::int32_t target) noexcept {
  f->pos = target;
  f->cur = address_of(f, target);
  f->mode &= ~kModeEof;
}

// Lines from a memory stream: as repeated MemFileGetc, stopping after a line feed, so the end
// mark is set exactly when a character was asked for and none was left.
char* gets_memory(char* buffer, std::int32_t size, MemFile* f) noexcept {
  if ((f->mode & kCanRead) == 0 || (f->mode & kModeEof) != 0) return nullptr;
  const std::int64_t room = std::int64_t{size} - 1;
  // A seek may leave the position past the length, which would make the difference negative; that
  // counts as nothing left.
  const std::int64_t available = std::max<std::int64_t>(0, std::int64_t{f->length} - f->pos);
  std::int64_t take = std::min(room, available);
  if (take > 0) {
    const void* lf = std::memchr(f->cur, '\n', static_cast<std::size_t>(take));
    if (lf != nullptr) take = static_cast<const char*>(lf) - f->cur + 1;
  }
  // A short take that does not end in a line feed means the data ran out. With "ab\ncd" and size
  // 10, the first call takes 3 bytes and sets no mark, the second returns "cd" and sets it, and
  // the third returns null. With size 3 the first call fills the room of 2, so no mark is set.
  const bool hit_end = take < room && (take == 0 || f->cur[take - 1] != '\n');
  if (take > 0) std::memcpy(buffer, f->cur, static_cast<std::size_t>(take));
  // The caller has refused sizes below 1, so take is at most size - 1 and the terminator fits. It
  // is written even when the result is null.
  buffer[take] = '\0';
  f->pos += static_cast<std::int32_t>(take);
  f->cur = address_of(f, f->pos);
  if (hit_end) f->mode |= kModeEof;
  return (hit_end && take == 0) ? nullptr : buffer;
}

std::int32_t ungetc_memory(std::int32_t c, MemFile* f) noexcept {
  if (f->pos <= 0) {
    f->mode |= kModeEof;
    return -1;
  }
  if (c == EOF) return -1;  // nothing to push back
  const auto byte = static_cast<char>(c & 0xFF);
  // The byte goes back into the buffer whatever the mode, except into an entry marked read-only
  // (generated arrays are const) or past the buffer's end: there the step back is allowed only
  // over a byte that already holds the character.
  if (!record_of(f)->readonly && f->pos <= f->capacity) {
    // Only the low eight bits are stored, though the caller gets c back as passed: 300 stores 44
    // and returns 300.
    f->base[f->pos - 1] = byte;
  } else if (f->pos > f->length || f->pos > f->capacity || f->base[f->pos - 1] != byte) {
    return -1;
  }
  --f->pos;
  --f->cur;
  return c;
}

}  // namespace

extern "C" {

KVR_API uint32_t MemFileRead(void* buffer, uint32_t size, uint32_t count,
                             MemFile* stream) noexcept {
  if (stream == nullptr) return 0;
  if (is_memory(stream)) {
    // The product is taken in 64 bits, since 65536 x 65536 would be 0 in 32. When this shortcut
    // declines, memory_read settles the short cases: with 10 bytes left, 3 items of 4 copy all 10,
    // set the end mark and return 2.
    if (read_whole(buffer, std::uint64_t{size} * count, stream)) return count;
    return memory_read(buffer, size, count, stream);
  }
  if (buffer == nullptr || stream->stream == nullptr) return 0;
  return static_cast<uint32_t>(std::fread(buffer, size, count, stream->stream));
}

KVR_API uint32_t MemFileWrite(const void* data, uint32_t size, uint32_t count,
                              MemFile* stream) noexcept {
  if (stream == nullptr) return 0;
  if (is_memory(stream)) {
    if (write_in_place(data, std::uint64_t{size} * count, stream)) return count;
    // The general path handles appending, growth and gaps left by a seek. It writes everything or
    // nothing, so it returns count or 0, whereas fwrite below may return a partial count.
    return memory_write(data, size, count, stream);
  }
  if (data == nullptr || stream->stream == nullptr) return 0;
  return static_cast<uint32_t>(std::fwrite(data, size, count, stream->stream));
}

KVR_API int32_t MemFileSeek(MemFile* stream, int32_t offset, int32_t origin) noexcept {
  if (stream == nullptr) return -1;
  if (!is_memory(stream)) {
    if (stream->stream == nullptr) return -1;
    return std::fseek(stream->stream, offset, origin) == 0 ? 0 : -1;
  }
  std::int64_t target = stream->pos;
  if (origin == 0) target = offset;
  if (origin == 1) target = std::int64_t{stream->pos} + offset;
  if (origin == 2) target = std::int64_t{stream->length} + offset;
  // A target past the length is accepted: a later memory_write fills the gap with zeros. A refused
  // target leaves the position and the end mark as they were.
  if (target < 0 || target > kMaxPosition) return -1;
  seek_memory(stream, static_cast<std::int32_t>(target));
  return 0;
}

KVR_API int32_t MemFileTell(MemFile* stream) noexcept {
  if (stream == nullptr) return 0;
  if (is_memory(stream)) return stream->pos;
  return stream->stream == nullptr ? -1 : clamp_position(std::ftell(stream->stream));
}

KVR_API void MemFileRewind(MemFile* stream) noexcept {
  if (stream == nullptr) return;
  if (is_memory(stream)) {
    seek_memory(stream, 0);
  } else if (stream->stream != nullptr) {
    std::fseek(stream->stream, 0, SEEK_SET);
    // A successful fseek clears only the end-of-file indicator; the error indicator needs this
    // call.
    std::clearerr(stream->stream);
  }
}

KVR_API int32_t MemFileGetc(MemFile* stream) noexcept {
  if (stream == nullptr) return -1;
  // The hot path of every parser: the record is read once and nothing else is looked at.
  const std::int32_t pos = stream->pos;
  const std::uint32_t mode = stream->mode;
  if (__builtin_expect(pos < stream->length && (mode & kModeMemory) == kModeMemory, 1)) {
    char* const at = stream->cur;
    stream->pos = pos + 1;
    stream->cur = at + 1;
    // The cast keeps byte 0xFF as 255, distinct from the -1 that means the end.
    return static_cast<unsigned char>(*at);
  }
  if ((mode & kModeMemory) == kModeMemory) {
    stream->mode = mode | kModeEof;
    return -1;
  }
  return stream->stream == nullptr ? -1 : std::getc(stream->stream);
}

KVR_API int32_t MemFileUngetc(int32_t c, MemFile* stream) noexcept {
  if (stream == nullptr) return c;
  if (is_memory(stream)) return ungetc_memory(c, stream);
  return stream->stream == nullptr ? -1 : std::ungetc(c, stream->stream);
}

KVR_API char* MemFileGets(char* buffer, int32_t size, MemFile* stream) noexcept {
  // gets_memory relies on the size test here, as it computes size - 1 and writes a terminator
  // without checking again.
  if (stream == nullptr || buffer == nullptr || size <= 0) return nullptr;
  if (is_memory(stream)) return gets_memory(buffer, size, stream);
  return stream->stream == nullptr ? nullptr : std::fgets(buffer, size, stream->stream);
}

KVR_API int32_t MemFileEof(MemFile* stream) noexcept {
  if (stream == nullptr) return 0;
  if (is_memory(stream)) return (stream->mode & kModeEof) != 0 ? 1 : 0;
  return stream->stream == nullptr ? 0 : std::feof(stream->stream);
}

KVR_API int32_t MemFileError(MemFile* stream) noexcept {
  if (stream == nullptr || is_memory(stream) || stream->stream == nullptr) return 0;
  return std::ferror(stream->stream);
}

KVR_API void MemFileClearerr(MemFile* stream) noexcept {
  if (stream == nullptr || is_memory(stream) || stream->stream == nullptr) return;
  std::clearerr(stream->stream);
}

KVR_API int32_t MemFileFlush(MemFile* stream) noexcept {
  // A memory stream has nothing to flush, as writes land in its buffer directly; its entry
  // receives the new data pointer and size when the stream is closed.
  if (stream == nullptr || is_memory(stream) || stream->stream == nullptr) return 0;
  return std::fflush(stream->stream);
}

KVR_API int32_t MemFileGetFileLength(MemFile* stream) noexcept {
  if (stream == nullptr) return -1;
  if (is_memory(stream)) return stream->length;
  const std::int64_t length = kvr::platform::file_length(stream->stream);
  // The length is checked here in 64 bits rather than through clamp_position, whose long parameter
  // is only 32 bits wide on some platforms.
  return (length < 0 || length > kMaxPosition) ? -1 : static_cast<std::int32_t>(length);
}

}  // extern "C"
