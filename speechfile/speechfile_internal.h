// speechfile/speechfile_internal.h: the RIFF chunk search, the WAVE reader and writer, shared by
// the speech-file entry points, their tests and their fuzz targets.
#ifndef KVR_SPEECHFILE_INTERNAL_H
#define KVR_SPEECHFILE_INTERNAL_H

#include <bit>
#include <cstdint>

#include "KavroCommon.h"

namespace kvr::speechfile {

// Little-endian fields of RIFF headers, whatever the host's byte order.
constexpr std::uint16_t load_le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
constexpr std::uint32_t load_le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
constexpr void store_le16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
constexpr void store_le32(unsigned char* p, std::uint32_t v) {
  store_le16(p, v);
  store_le16(p + 2, v >> 16);
}

// 16-bit samples as files store them, little-endian, turned into host order in place (and back:
// the conversion is its own inverse). Nothing to do on a little-endian host.
inline void samples_le_to_host(std::int16_t* samples, std::uint32_t count) noexcept {
  if constexpr (std::endian::native != std::endian::little) {
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto* b = reinterpret_cast<const unsigned char*>(samples + i);
      samples[i] = static_cast<std::int16_t>(load_le16(b));
    }
  } else {
    (void)samples;
    (void)count;
  }
}

// What the chunk search fills in. offset is the stream position of the chunk's content (for a
// sub-chunk its body, for a RIFF form the byte after its form type); size is the stored size.
struct RiffChunk {
  char id[4];
  std::int32_t offset;
  std::uint32_t size;
};

inline constexpr std::int32_t kTopLevelScan = 0;  // look for a RIFF form of type id
inline constexpr std::int32_t kSubChunkScan = 1;  // look for a sub-chunk id inside parent

// 0 and the stream at chunk->offset when found, -1 otherwise. parent may be null.
std::int32_t find_riff_chunk(MemFile* stream, RiffChunk* chunk, const RiffChunk* parent,
                             std::int32_t mode) noexcept;

// Reads the WAVE form of the stream into a new 16-bit buffer (*samples_out, released with
// Deallocate), windowed to start_ms..end_ms. 0 or -1; *rate_out is set once the format is read.
std::int32_t read_riff_wave(MemFile* stream, std::int32_t start_ms, std::int32_t end_ms,
                            std::int16_t** samples_out, std::int32_t* rate_out,
                            std::int32_t* count_out) noexcept;

// Writes the 48-byte header and n samples; 0 or -1.
std::int32_t write_riff_wave(MemFile* stream, const std::int16_t* samples, std::int32_t n,
                             std::int32_t rate, std::int32_t stereo) noexcept;

// Bytes the stream holds after its position, or -1 when its length cannot be known.
std::int64_t bytes_left(MemFile* stream) noexcept;

// Skips n bytes that must exist: by a seek where the stream's length is known, otherwise by
// reading them. False when they are not all there.
bool skip_present(MemFile* stream, std::uint32_t n) noexcept;

// Headerless 16-bit files, known by a name ending in ".raw" or ".pcm" (any case), are read at
// this rate. A name of only the four suffix characters does not count.
inline constexpr std::int32_t kRawRate = 11025;
bool is_raw_name(const char* path) noexcept;

// What the first seven bytes of a file say it is.
enum class HeadKind { kRiff, kSphere, kUnknown };
HeadKind classify_head(const unsigned char (&head)[7]) noexcept;

}  // namespace kvr::speechfile

#endif  // KVR_SPEECHFILE_INTERNAL_H
