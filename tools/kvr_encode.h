// tools/kvr_encode.h: 16-bit samples written as G.711 codes with the library's own encoders:
// headerless, or in a WAV file of format tag 7 (mu-law) or 6 (A-law) with a fact chunk.
#pragma once

#include <cstdint>

#include "KavroCommon.h"
#include "tools/kvr_forms.h"

namespace kvr::tool {

// One code byte a sample, mu-law as Write_MuLaw_Data writes it, A-law by Lin16_to_Alaw.
bool write_codes(MemFile* out, Encoding encoding, const std::int16_t* samples, std::int32_t count);

// The WAV layout for 8-bit codes, all numbers little-endian:
//   "RIFF", size, "WAVE";
//   "fmt ", 18: tag (7 mu-law, 6 A-law), 1 channel, rate, bytes a second = rate, block align 1,
//               8 bits, extra size 0;
//   "fact", 4: the sample count;
//   "data", count: the codes, and a pad byte after an odd count (in the RIFF size, not in
//               the data size).
bool write_coded_wav(MemFile* out, Encoding encoding, const std::int16_t* samples,
                     std::int32_t count, std::int32_t rate);

}  // namespace kvr::tool
