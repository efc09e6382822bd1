// memfile/stream_format.cpp: character, text and formatted output, positions and formatted input.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "memfile/memfile_internal.h"

using namespace kvr::memfile;

namespace {

constexpr std::size_t kPieceRoom = 256;  // a format piece of up to 255 characters fits here

// Writes n bytes through the memory write path: true when all of them went in.
bool write_memory(MemFile* f, const void* data, std::size_t n) noexcept {
  if (n == 0) return (f->mode & kCanWrite) != 0;
  if (n > 0x7FFFFFFF) return false;
  return memory_write(data, 1, static_cast<std::uint32_t>(n), f) == n;
}

std::int32_t vprintf_memory(MemFile* f, const char* format, std::va_list args) noexcept {
  if ((f->mode & kCanWrite) == 0) return -1;
  char local[512];
  std::va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(local, sizeof local, format, args);
  std::int32_t result = -1;
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof local) {
    if (write_memory(f, local, static_cast<std::size_t>(n))) result = n;
  } else if (n >= 0) {
    char* text = static_cast<char*>(Allocate(static_cast<std::uint32_t>(n) + 1));
    if (text != nullptr) {
      std::vsnprintf(text, static_cast<std::size_t>(n) + 1, format, again);
      if (write_memory(f, text, static_cast<std::size_t>(n))) result = n;
      Deallocate(text);
    }
  }
  va_end(again);
  return result;
}

bool scans_with_pointer(const char* piece) noexcept {
  return std::strstr(piece, "%d") != nullptr || std::strstr(piece, "%ld") != nullptr ||
         std::strstr(piece, "%s") != nullptr;
}

// Scans a disk stream one format piece and one pointer at a time. A piece starts at the current
// character and runs up to the next '%' that is not its first character.
std::int32_t scan_pieces(std::FILE* stream, const char* format, std::va_list args) noexcept {
  std::int32_t result = 0;
  const char* p = format;
  while (*p != '\0') {
    const char* end = p + 1;
    while (*end != '\0' && *end != '%') ++end;
    const auto len = static_cast<std::size_t>(end - p);
    char local[kPieceRoom];
    // A piece longer than the local room gets a block of its own rather than being cut.
    char* piece = len < kPieceRoom ? local : static_cast<char*>(Allocate(len + 1));
    if (piece == nullptr) return -1;
    std::memcpy(piece, p, len);
    piece[len] = '\0';
    if (scans_with_pointer(piece)) {
      void* target = va_arg(args, void*);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      result = std::fscanf(stream, piece, target);
#pragma GCC diagnostic pop
    }
    if (piece != local) Deallocate(piece);
    p = end;
  }
  return result;
}

}  // namespace

extern "C" {

KVR_API int32_t MemFilePutc(int32_t c, MemFile* stream) noexcept {
  if (stream == nullptr) return 0;
  if (!is_memory(stream)) return stream->stream == nullptr ? -1 : std::fputc(c, stream->stream);
  const auto byte = static_cast<unsigned char>(c);
  return write_memory(stream, &byte, 1) ? byte : -1;
}

KVR_API int32_t MemFilePuts(const char* text, MemFile* stream) noexcept {
  if (stream == nullptr) return 0;
  if (text == nullptr) return -1;
  if (!is_memory(stream)) return stream->stream == nullptr ? -1 : std::fputs(text, stream->stream);
  return write_memory(stream, text, std::strlen(text)) ? 0 : -1;
}

KVR_API int32_t MemFilePrintf(MemFile* stream, const char* format, ...) noexcept {
  if (stream == nullptr) return 0;
  if (format == nullptr) return -1;
  std::va_list args;
  va_start(args, format);
  std::int32_t result = -1;
  if (is_memory(stream)) {
    result = vprintf_memory(stream, format, args);
  } else if (stream->stream != nullptr) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    result = std::vfprintf(stream->stream, format, args);
#pragma GCC diagnostic pop
  }
  va_end(args);
  return result;
}

KVR_API int32_t MemFileSetpos(MemFile* stream, const fpos_t* position) noexcept {
  if (stream == nullptr || is_memory(stream)) return 0;
  if (stream->stream == nullptr || position == nullptr) return -1;
  return std::fsetpos(stream->stream, position);
}

KVR_API int32_t MemFileScanf(MemFile* stream, const char* format, ...) noexcept {
  if (stream == nullptr || is_memory(stream)) return 0;
  if (format == nullptr || stream->stream == nullptr) return -1;
  std::va_list args;
  va_start(args, format);
  const std::int32_t result = scan_pieces(stream->stream, format, args);
  va_end(args);
  return result;
}

}  // extern "C"
