// speechfile/speech_read.cpp: reading speech files by path, by wide-character path and from a
// stream.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/runtime.h"
#include "speechfile/speechfile_internal.h"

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
    if (*samplesOut != nullptr) sf::samples_le_to_host(*samplesOut, size >> 1);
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
  // A wide path names a disk file: it is opened directly, never looked up among the files
  // registered in memory.
  std::FILE* file = kvr::platform::file_open_wide(path, "rb");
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
