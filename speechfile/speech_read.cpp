// speech_read.cpp: reading speech files by path, by wide-character path and from a stream.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "speechfile/speechfile_internal.h"

namespace {

// UTF-8 length of a UTF-32 path, or 0 when it holds a value that is no character (a surrogate
// or one above U+10FFFF), which could not name the file the caller meant.
std::size_t utf8_length(const wchar_t* path) {
  std::size_t n = 0;
  for (const wchar_t* p = path; *p != 0; ++p) {
    const auto c = static_cast<std::uint32_t>(*p);
    if (c < 0x80) {
      n += 1;
    } else if (c < 0x800) {
      n += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return 0;
    } else if (c < 0x10000) {
      n += 3;
    } else if (c <= 0x10FFFF) {
      n += 4;
    } else {
      return 0;
    }
  }
  return n;
}

// The UTF-8 form of a valid, non-empty UTF-32 path in a new block, or null.
char* to_utf8(const wchar_t* path) {
  const std::size_t n = utf8_length(path);
  if (n == 0 || n >= UINT32_MAX) return nullptr;
  auto* out = static_cast<unsigned char*>(Allocate(static_cast<std::uint32_t>(n + 1)));
  if (out == nullptr) return nullptr;
  unsigned char* q = out;
  for (const wchar_t* p = path; *p != 0; ++p) {
    const auto c = static_cast<std::uint32_t>(*p);
    if (c < 0x80) {
      *q++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      *q++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *q++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *q++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *q++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *q++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      *q++ = static_cast<unsigned char>(0xF0 | (c >> 18));
      *q++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      *q++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *q++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  }
  *q = 0;
  return reinterpret_cast<char*>(out);
}

}  // namespace

namespace sf = kvr::speechfile;

extern "C" {

KVR_API int32_t SpeechReadFP(MemFile* stream, int32_t startMs, int32_t endMs, int16_t** samplesOut,
                             int32_t* rateOut, int32_t* reserved) noexcept {
  if (stream == nullptr || samplesOut == nullptr) return -1;
  *samplesOut = nullptr;
  if (reserved != nullptr) *reserved = 0;

  unsigned char head[7];
  if (MemFileRead(head, 1, sizeof head, stream) != sizeof head) {
    MemFileClose(stream);
    return -1;
  }
  MemFileRewind(stream);
  const sf::HeadKind kind = sf::classify_head(head);
  if (kind == sf::HeadKind::kSphere) {  // SPHERE files are known and refused
    MemFileClose(stream);
    return -1;
  }

  int32_t rate = 0;
  int32_t result = -1;
  if (kind != sf::HeadKind::kRiff) {
    std::fputs("SpeechRead: unknown file type\n", stderr);
  } else {
    int32_t count = 0;
    if (sf::read_riff_wave(stream, startMs, endMs, samplesOut, &rate, &count) == 0) {
      result = count;
    }
  }
  if (rateOut != nullptr) *rateOut = rate;
  MemFileClose(stream);
  return result;
}

KVR_API int32_t SpeechRead(const char* path, int32_t startMs, int32_t endMs, int16_t** samplesOut,
                           int32_t* rateOut, int32_t* reserved) noexcept {
  if (samplesOut == nullptr) return -1;
  if (path == nullptr || path[0] == 0) {
    *samplesOut = nullptr;
    return -1;
  }
  if (sf::is_raw_name(path)) {
    // An unreadable raw file gives no buffer and 0 samples.
    uint32_t size = 0;
    *samplesOut = static_cast<int16_t*>(ReadRawFile(path, &size));
    if (rateOut != nullptr) *rateOut = sf::kRawRate;
    return static_cast<int32_t>(size >> 1);
  }
  MemFile* stream = MemFileOpen(path, "rb");
  if (stream == nullptr) return -1;
  return SpeechReadFP(stream, startMs, endMs, samplesOut, rateOut, reserved);
}

KVR_API int32_t SpeechReadW(const wchar_t* path, int32_t startMs, int32_t endMs,
                            int16_t** samplesOut, int32_t* rateOut, int32_t* reserved) noexcept {
  // Without an output the stream could not be closed again; nothing is opened.
  if (path == nullptr || samplesOut == nullptr) return -1;
  char* narrow = to_utf8(path);
  if (narrow == nullptr) return -1;
  // A wide path names a disk file: it is opened directly, never looked up among the files
  // registered in memory.
  std::FILE* file = std::fopen(narrow, "rb");
  Deallocate(narrow);
  if (file == nullptr) return -1;
  MemFile* stream = MemStreamCreate(file);
  if (stream == nullptr) {
    std::fclose(file);
    return -1;
  }
  return SpeechReadFP(stream, startMs, endMs, samplesOut, rateOut, reserved);
}

KVR_API void* ReadRawFile(const char* path, uint32_t* sizeOut) noexcept {
  unsigned char* buffer = nullptr;
  uint32_t size = 0;
  MemFile* stream = MemFileOpen(path, "rb");
  if (stream != nullptr) {
    // Only a length that the open file stands by is allocated: a seek that fails, a file with
    // no length (a folder, a device) or an end that disagrees with it gives nothing.
    const bool at_end = MemFileSeek(stream, 0, 2) == 0;
    const int32_t end = MemFileTell(stream);
    const int32_t length = MemFileGetFileLength(stream);
    if (at_end && end >= 0 && length == end) {
      const uint32_t bytes = static_cast<uint32_t>(end);
      buffer = static_cast<unsigned char*>(Allocate(bytes + 1));
      if (buffer != nullptr) {
        MemFileSeek(stream, 0, 0);
        const uint32_t got = MemFileRead(buffer, 1, bytes, stream);
        // The byte after the file, and any the read did not deliver, are 0: an odd-length
        // file's last sample is then defined.
        std::memset(buffer + got, 0, bytes + 1 - got);
        size = bytes + 1;
      }
    }
    MemFileClose(stream);
  }
  if (sizeOut != nullptr) *sizeOut = size;
  return buffer;
}

}  // extern "C"
