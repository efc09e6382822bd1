// memfile/bulk.h: large reads of known size straight into a caller's buffer, for the readers of
// other subsystems that take a whole file's body at once.
#pragma once

#include <cstdint>

#include "KavroCommon.h"

namespace kvr::memfile {

// Reads want bytes from the stream's position into dst; true when all arrived. A disk stream's
// bytes are copied once, from the file straight into dst.
bool read_bulk(MemFile* stream, unsigned char* dst, std::uint32_t want) noexcept;

}  // namespace kvr::memfile
