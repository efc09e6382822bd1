// memfile/records.cpp: integers, blocks, texts and text lists in network byte order on streams.
#include <bit>
#include <cstdint>
#include <cstring>

#include "memfile/memfile_internal.h"

namespace kvr::memfile {
namespace {

// Records are most significant byte first: a little-endian host reverses each value, a big-endian
// one already holds them in that order.
constexpr bool kHostIsLittle = std::endian::native == std::endian::little;

std::uint16_t swap16(std::uint16_t v) {
  return static_cast<std::uint16_t>((v << 8) | (v >> 8));
}
std::uint32_t swap32(std::uint32_t v) {
  return __builtin_bswap32(v);
}

// Between host and network byte order; the same conversion both ways.
std::uint16_t net16(std::uint16_t v) {
  return kHostIsLittle ? swap16(v) : v;
}
std::uint32_t net32(std::uint32_t v) {
  return kHostIsLittle ? swap32(v) : v;
}

template <typename T>
std::int32_t write_one(MemFile* f, T value) {
  return MemFileWrite(&value, sizeof value, 1, f) == 1 ? 0 : -1;
}

template <typename T, typename Swap>
[[gnu::noinline]] std::int32_t read_slow(MemFile* f, T* value, Swap swap) {
  if (MemFileRead(value, sizeof(T), 1, f) != 1) return -1;
  *value = swap(*value);
  return 0;
}

// Reads one value. The common case, a memory stream that may read with the whole value left, is
// the stream's own inline fast read with the value kept in a register; everything else goes
// through MemFileRead into the caller's variable, which on failure holds the bytes that arrived.
template <typename T, typename Swap>
std::int32_t read_one(MemFile* f, T* value, Swap swap) {
  if (value == nullptr) return -1;
  if (f != nullptr && (f->mode & (kModeMemory | kModeEof)) == kModeMemory &&
      (f->mode & kCanRead) != 0 &&
      std::int64_t{f->length} - f->pos >= static_cast<std::int64_t>(sizeof(T))) {
    T raw;
    std::memcpy(&raw, f->cur, sizeof raw);
    f->cur += sizeof raw;
    f->pos += static_cast<std::int32_t>(sizeof raw);
    *value = swap(raw);
    return 0;
  }
  return read_slow(f, value, swap);
}

// Block writes convert the caller's array in place and back, so no copy of the block is made.
template <typename T>
std::int32_t write_block(MemFile* f, T* values, std::int32_t count,
                         void (*swap)(T*, std::uint32_t) noexcept) {
  if (count < 0 || (values == nullptr && count != 0)) return -1;
  auto n = static_cast<std::uint32_t>(count);
  swap(values, n);
  std::uint32_t written = MemFileWrite(values, sizeof(T), n, f);
  swap(values, n);
  return written == n ? 0 : -1;
}

// A short block read leaves what arrived in stream byte order.
template <typename T>
std::int32_t read_block(MemFile* f, T* values, std::int32_t count,
                        void (*swap)(T*, std::uint32_t) noexcept) {
  if (count < 0 || (values == nullptr && count != 0)) return -1;
  auto n = static_cast<std::uint32_t>(count);
  if (count != 0 && read_items(values, sizeof(T), n, f) != n) return -1;
  swap(values, n);
  return 0;
}

// Bytes the stream can still deliver, or -1 when its length is unknown.
std::int64_t remaining(MemFile* f) {
  std::int64_t length = MemFileGetFileLength(f);
  if (length < 0) return -1;
  std::int64_t left = length - MemFileTell(f);
  return left < 0 ? 0 : left;
}

}  // namespace
}  // namespace kvr::memfile

using namespace kvr::memfile;

extern "C" KVR_API int32_t LittleEndian(void) noexcept {
  return kHostIsLittle ? 1 : 0;
}

extern "C" KVR_API int16_t ByteSwap16(int32_t value) noexcept {
  return static_cast<int16_t>(swap16(static_cast<std::uint16_t>(value)));
}

extern "C" KVR_API int32_t ByteSwap32(int32_t value) noexcept {
  return static_cast<int32_t>(swap32(static_cast<std::uint32_t>(value)));
}

extern "C" KVR_API void BlockByteSwap16(int16_t* values, uint32_t count) noexcept {
  if (values == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    values[i] = static_cast<int16_t>(swap16(static_cast<std::uint16_t>(values[i])));
  }
}

extern "C" KVR_API void BlockByteSwap32(int32_t* values, uint32_t count) noexcept {
  if (values == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    values[i] = static_cast<int32_t>(swap32(static_cast<std::uint32_t>(values[i])));
  }
}

namespace kvr::memfile {
namespace {

// Converts a block between host and network byte order in place.
void block_net16(int16_t* values, std::uint32_t count) noexcept {
  if (kHostIsLittle) BlockByteSwap16(values, count);
}

void block_net32(int32_t* values, std::uint32_t count) noexcept {
  if (kHostIsLittle) BlockByteSwap32(values, count);
}

}  // namespace
}  // namespace kvr::memfile

extern "C" KVR_API int32_t WriteInt16NBO(MemFile* stream, int32_t value) noexcept {
  return write_one(stream, net16(static_cast<std::uint16_t>(value)));
}

extern "C" KVR_API int32_t WriteInt32NBO(MemFile* stream, int32_t value) noexcept {
  return write_one(stream, net32(static_cast<std::uint32_t>(value)));
}

extern "C" KVR_API int32_t WriteCalcTypeNBO(MemFile* stream, int32_t value) noexcept {
  return WriteInt32NBO(stream, value);
}

extern "C" KVR_API int32_t ReadInt16NBO(MemFile* stream, int16_t* value) noexcept {
  return read_one(stream, value,
                  [](int16_t v) { return static_cast<int16_t>(net16(static_cast<uint16_t>(v))); });
}

extern "C" KVR_API int32_t ReadInt32NBO(MemFile* stream, int32_t* value) noexcept {
  return read_one(stream, value,
                  [](int32_t v) { return static_cast<int32_t>(net32(static_cast<uint32_t>(v))); });
}

extern "C" KVR_API int32_t ReadCalcTypeNBO(MemFile* stream, int32_t* value) noexcept {
  return ReadInt32NBO(stream, value);
}

extern "C" KVR_API int32_t WriteInt16BlockNBO(MemFile* stream, int16_t* values,
                                              int32_t count) noexcept {
  return write_block(stream, values, count, block_net16);
}

extern "C" KVR_API int32_t WriteInt32BlockNBO(MemFile* stream, int32_t* values,
                                              int32_t count) noexcept {
  return write_block(stream, values, count, block_net32);
}

extern "C" KVR_API int32_t ReadInt16BlockNBO(MemFile* stream, int16_t* values,
                                             int32_t count) noexcept {
  return read_block(stream, values, count, block_net16);
}

extern "C" KVR_API int32_t ReadInt32BlockNBO(MemFile* stream, int32_t* values,
                                             int32_t count) noexcept {
  return read_block(stream, values, count, block_net32);
}

extern "C" KVR_API int32_t WriteString(MemFile* stream, const char* text) noexcept {
  if (text == nullptr) text = "";
  const std::size_t length = std::strlen(text);
  // The length field holds 16 bits: a longer text is stored cut to its length modulo 65536 (the
  // record a reader expects, so later records stay in place) and reported as a failure, since
  // it reads back truncated.
  const bool fits = length <= 0xFFFF;
  const auto stored = static_cast<uint32_t>(length & 0xFFFF);
  if (WriteInt16NBO(stream, static_cast<int32_t>(stored)) != 0) return -1;
  if (stored != 0 && MemFileWrite(text, stored, 1, stream) != 1) return -1;
  return fits ? 0 : -1;
}

extern "C" KVR_API int32_t ReadString(MemFile* stream, char** text) noexcept {
  int16_t stored = 0;
  if (text == nullptr || ReadInt16NBO(stream, &stored) != 0) return -1;
  auto length = static_cast<uint32_t>(static_cast<std::uint16_t>(stored));
  auto* block = static_cast<char*>(Allocate(length + 1));
  if (block == nullptr) return -1;
  *text = block;  // the caller's from here on, even if the bytes do not arrive
  block[length] = '\0';
  if (length == 0) return 0;
  return read_items(block, length, 1, stream) == 1 ? 0 : -1;
}

extern "C" KVR_API int32_t WriteStringList(MemFile* stream, char** texts, int32_t count) noexcept {
  int32_t result = WriteInt32NBO(stream, count);
  for (int32_t i = 0; i < count; ++i) {
    result |= WriteString(stream, texts != nullptr ? texts[i] : nullptr);
  }
  return result;
}

namespace {

// A count above this is refused before anything is allocated unless the stream can still hold it.
constexpr int32_t kListCountTrusted = 1 << 20;

}  // namespace

extern "C" KVR_API int32_t ReadStringList(MemFile* stream, char*** texts, int32_t* count) noexcept {
  if (texts == nullptr || count == nullptr || ReadInt32NBO(stream, count) != 0) return -1;
  const int32_t n = *count;
  if (n < 0) return -1;
  // Every text takes at least its two length bytes: a large count that the stream cannot hold
  // (or, where its length is unknown, any large count) is refused before its array is made.
  if (n > kListCountTrusted) {
    const std::int64_t left = remaining(stream);
    if (left < 0 || n > left / 2) return -1;
  }
  auto** list = static_cast<char**>(AllocateBlks(static_cast<uint32_t>(n), sizeof(char*)));
  if (list == nullptr) return -1;
  int32_t result = 0;
  for (int32_t i = 0; i < n && result == 0; ++i) result = ReadString(stream, &list[i]);
  *texts = list;  // also after a failure: the texts read so far, the rest null
  return result;
}
