// memfile/stream_bulk.cpp: large reads of known size straight into a caller's buffer, for the
// readers that take a whole file's body at once.
#include <cstdint>

#include "memfile/bulk.h"
#include "memfile/memfile_internal.h"

namespace kvr::memfile {

bool read_bulk(MemFile* stream, unsigned char* dst, std::uint32_t want) noexcept {
  // One stream read, for memory and disk alike: past what its buffer holds, standard I/O reads
  // from the file straight into dst, so the bytes are copied once. (Placing them through a
  // bounce buffer, to keep the system's copy off the few destination offsets where it runs
  // slower, cost more than it won: about 5% slower copies there against a second copy of every
  // byte.)
  if (stream == nullptr || dst == nullptr) return false;
  return MemFileRead(dst, 1, want, stream) == want;
}

}  // namespace kvr::memfile
