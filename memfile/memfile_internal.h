// memfile/memfile_internal.h: what the memory-file layer's files share, and the inline fast paths
// of memory-stream reads that the record routines and parsers use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "KavroCommon.h"

namespace kvr::memfile {

inline constexpr std::uint32_t kStreamTag = 0x464D524Bu;  // "KRMF" in memory order
inline constexpr std::uint32_t kSearchTag = 0x534D524Bu;  // "KRMS"

inline constexpr std::uint32_t kModeRead = MF_MODE_READ;
inline constexpr std::uint32_t kModeWrite = MF_MODE_WRITE;
inline constexpr std::uint32_t kModeUpdate = MF_MODE_UPDATE;
inline constexpr std::uint32_t kModeAppend = MF_MODE_APPEND;
inline constexpr std::uint32_t kModeEof = MF_MODE_EOF;
inline constexpr std::uint32_t kModeMemory = MF_MODE_MEMORY;
inline constexpr std::uint32_t kCanRead = kModeRead | kModeUpdate;                  // 0x081
inline constexpr std::uint32_t kCanWrite = kModeWrite | kModeUpdate | kModeAppend;  // 0x282

inline constexpr std::int32_t kPrivateOpenLimit = 64;  // entries a private open looks at
inline constexpr std::int32_t kGrowStep = 512;         // a growing buffer ends on a multiple

// The stream record as allocated: the public record, then what only the library keeps. The entry
// the stream was opened on lets a writer hand its bytes back to that entry even when it is closed
// where another map is registered (it would otherwise write into whatever entry stands at its
// index, or lose them); readonly tells that the entry was marked MF_READONLY at the open (its
// bytes may be a const array, which nothing may write into). A reader
// of an entry that a writer could open is linked into the list of such readers (older, newer),
// so that the writer is refused while it is open.
struct StreamRecord {
  MemFile pub;
  KvrMemFileMapping* opened;
  bool readonly;
  bool listed;
  StreamRecord* older;
  StreamRecord* newer;
};
static_assert(offsetof(StreamRecord, pub) == 0);

// Every MemFile the library hands out is the public part of a StreamRecord.
inline StreamRecord* record_of(MemFile* f) noexcept {
  return reinterpret_cast<StreamRecord*>(f);
}

inline bool is_memory(const MemFile* f) noexcept {
  return (f->mode & kModeMemory) == kModeMemory;
}

// The address of position pos: base + pos. Done on the integer value, since a stream over an
// empty entry has no buffer (base null) and may still be positioned anywhere.
inline char* address_of(const MemFile* f, std::int32_t pos) noexcept {
  return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(f->base) +
                                 static_cast<std::uintptr_t>(static_cast<std::intptr_t>(pos)));
}

// ---- file maps (filemap.cpp)

std::uint32_t decode_mode(const char* mode) noexcept;
// True when the entry admits an open with these mode bits; changes nothing.
bool admits(const KvrMemFileMapping& entry, std::uint32_t mode_bits) noexcept;
// The calling thread's registered map and its count; count 0 and null when nothing is
// registered (or the thread's common record cannot be had).
struct Registered {
  KvrMemFileMapping* map;
  std::int32_t count;
};
Registered registered() noexcept;
// Index of the first entry of reg named name (letter case ignored, whole name), or -1.
std::int32_t lookup(const Registered& reg, const char* name) noexcept;

// ---- streams (stream_open.cpp)

// A new memory stream over the entry, or null when the entry refuses or memory is short.
MemFile* open_entry(KvrMemFileMapping* entry, std::int32_t index, std::uint32_t mode_bits) noexcept;

// ---- memory-stream paths (stream_memory.cpp)

std::uint32_t memory_read(void* buffer, std::uint32_t size, std::uint32_t count,
                          MemFile* f) noexcept;
std::uint32_t memory_write(const void* data, std::uint32_t size, std::uint32_t count,
                           MemFile* f) noexcept;

// Copies n bytes, n small and known only at run time, without a library call for the common
// record sizes. The source may overlap the destination (a write from the stream's own buffer):
// a fixed-size move is still one load and one store.
inline void copy_bytes(void* dst, const void* src, std::size_t n) noexcept {
  switch (n) {
    case 1:
      std::memmove(dst, src, 1);
      return;
    case 2:
      std::memmove(dst, src, 2);
      return;
    case 4:
      std::memmove(dst, src, 4);
      return;
    case 8:
      std::memmove(dst, src, 8);
      return;
    default:
      std::memmove(dst, src, n);
  }
}

// The common case of a memory-stream write: a stream that may write in place (not appending),
// starting within the written bytes (no gap to fill) with room in the buffer for all n bytes.
// False when the full write path must decide. The record is read once and written before the
// copy, so the copy through a char pointer forces no reloads.
inline bool write_in_place(const void* data, std::uint64_t n, MemFile* f) noexcept {
  const std::uint32_t mode = f->mode;
  const std::int32_t pos = f->pos;
  const std::int32_t length = f->length;
  const std::int64_t room = std::int64_t{f->capacity} - pos;
  if ((mode & (kModeWrite | kModeUpdate)) == 0 || (mode & kModeAppend) != 0) return false;
  if (data == nullptr || n == 0 || pos > length || n > static_cast<std::uint64_t>(room)) {
    return false;
  }
  char* const at = f->cur;
  const auto end = static_cast<std::int32_t>(pos + static_cast<std::int64_t>(n));
  f->cur = at + n;
  f->pos = end;
  if (end > length) f->length = end;
  copy_bytes(at, data, static_cast<std::size_t>(n));
  return true;
}

// The common case of a memory-stream read: a stream that may read, without the end mark, with
// all n bytes available. False when the full read path must decide.
inline bool read_whole(void* buffer, std::uint64_t n, MemFile* f) noexcept {
  const std::uint32_t mode = f->mode;
  const std::int32_t pos = f->pos;
  const std::int64_t available = std::int64_t{f->length} - pos;
  if ((mode & (kModeMemory | kModeEof)) != kModeMemory || (mode & kCanRead) == 0) return false;
  if (buffer == nullptr || n == 0 || available < 0 || n > static_cast<std::uint64_t>(available)) {
    return false;
  }
  const char* const at = f->cur;
  f->cur += n;
  f->pos = static_cast<std::int32_t>(pos + static_cast<std::int64_t>(n));
  copy_bytes(buffer, at, static_cast<std::size_t>(n));
  return true;
}

// MemFileRead with its common case inline: a memory stream that may read, without the end mark,
// with all n bytes available, is one copy (of a constant size when the caller's size is one).
inline std::uint32_t read_items(void* buffer, std::uint32_t size, std::uint32_t count,
                                MemFile* f) noexcept {
  if (f != nullptr && read_whole(buffer, std::uint64_t{size} * count, f)) return count;
  return MemFileRead(buffer, size, count, f);
}

}  // namespace kvr::memfile
