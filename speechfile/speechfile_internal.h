// speechfile_internal.h: the RIFF chunk search, the WAVE reader and writer, shared by the
// speech-file entry points, their tests and their fuzz targets.
#ifndef KVR_SPEECHFILE_INTERNAL_H
#define KVR_SPEECHFILE_INTERNAL_H

#include <cstdint>

#include "KavroCommon.h"

namespace kvr::speechfile {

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

// Cuts n samples at rate to the millisecond window; gives the new count. Samples move to the
// front; a window that starts at or after its end keeps none and moves nothing.
std::int32_t apply_read_window(std::int16_t* samples, std::int32_t n, std::int32_t rate,
                               std::int32_t start_ms, std::int32_t end_ms) noexcept;

// Writes the 48-byte header and n samples; 0 or -1.
std::int32_t write_riff_wave(MemFile* stream, const std::int16_t* samples, std::int32_t n,
                             std::int32_t rate, std::int32_t stereo) noexcept;

// Reads want bytes into dst; true when all arrived. Large reads from disk whose destination
// would lie just past its source within a page go through a bounce buffer.
bool read_bulk(MemFile* stream, unsigned char* dst, std::uint32_t want) noexcept;

// Bytes the stream holds after its position, or -1 when its length cannot be known.
std::int64_t bytes_left(MemFile* stream) noexcept;

}  // namespace kvr::speechfile

#endif  // KVR_SPEECHFILE_INTERNAL_H
