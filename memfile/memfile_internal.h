// memfile/memfile_internal.h: what the memory-file layer's files share, and the inline fast paths
// of memory-stream reads that the record routines and parsers use.
#pragma once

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

inline bool is_memory(const MemFile* f) noexcept {
  return (f->mode & kModeMemory) == kModeMemory;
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

// MemFileRead with its common case inline: a memory stream that may read, without the end mark,
// with all n bytes available, is one copy (of a constant size when the caller's size is one).
inline std::uint32_t read_items(void* buffer, std::uint32_t size, std::uint32_t count,
                                MemFile* f) noexcept {
  if (f != nullptr && buffer != nullptr && (f->mode & (kModeMemory | kModeEof)) == kModeMemory &&
      (f->mode & kCanRead) != 0) {
    const std::uint64_t n = std::uint64_t{size} * count;
    const std::int64_t available = std::int64_t{f->length} - f->pos;
    if (n != 0 && static_cast<std::int64_t>(n) <= available) {
      std::memcpy(buffer, f->cur, static_cast<std::size_t>(n));
      f->cur += n;
      f->pos += static_cast<std::int32_t>(n);
      return count;
    }
  }
  return MemFileRead(buffer, size, count, f);
}

// MemFileGetc with the memory case inline.
inline std::int32_t getc_fast(MemFile* f) noexcept {
  if (f != nullptr && is_memory(f) && f->pos < f->length) {
    const std::int32_t c = static_cast<unsigned char>(*f->cur);
    ++f->cur;
    ++f->pos;
    return c;
  }
  return MemFileGetc(f);
}

}  // namespace kvr::memfile
