// tools/kvr_encode.cpp: writing samples as mu-law or A-law codes, headerless or in a WAV file.
#include "tools/kvr_encode.h"

#include <algorithm>

namespace kvr::tool {
namespace {

// Encodes 16-bit samples to one byte each and writes them through MemFileWrite or the library's
// own mu-law writer. write_coded_wav builds the whole header in memory first, since the count is
// already known and no size needs patching later, then passes the samples to write_codes, which
// also serves headerless output. A false result can leave part of the output already written.
constexpr std::uint16_t kTagALaw = 6;
constexpr std::uint16_t kTagMuLaw = 7;
constexpr std::uint32_t kFormatBody = 18;  // the 16 bytes of fields and an extra size of 0
constexpr std::uint32_t kHeadAfterRiffSize = 4 + (8 + kFormatBody) + (8 + 4) + 8;

// Stores the low 16 bits, low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void put16(unsigned char* at, std::uint32_t v) {
  at[0] = static_cast<unsigned char>(v & 0xFF);
  at[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

void put32(unsigned char* at, std::uint32_t v) {
  put16(at, v & 0xFFFF);
  put16(at + 2, v >> 16);
}

bool write_alaw(MemFile* out, const std::int16_t* samples, std::int32_t count) {
  unsigned char block[8192];
  for (std::int32_t at = 0; at < count;) {
    // At most one block is encoded per pass: 10000 samples go out as 8192 and then 1808.
    const std::int32_t n = std::min<std::int32_t>(count - at, sizeof block);
    for (std::int32_t i = 0; i < n; ++i) block[i] = Lin16_to_Alaw(samples[at + i]);
    if (MemFileWrite(block, 1, static_cast<std::uint32_t>(n), out) != static_cast<std::uint32_t>(n))
      return false;
    at += n;
  }
  return true;
}

}  // namespace

bool write_codes(MemFile* out, Encoding encoding, const std::int16_t* samples, std::int32_t count) {
  if (count <= 0) return true;
  return encoding == Encoding::kALaw ? write_alaw(out, samples, count)
                                     : Write_MuLaw_Data(samples, count, out) == count;
}

bool write_coded_wav(MemFile* out, Encoding encoding, const std::int16_t* samples,
                     std::int32_t count, std::int32_t rate) {
  if (count < 0 || rate <= 0) return false;
  const auto n = static_cast<std::uint32_t>(count);
  // With 3 samples pad is 1: the RIFF size is 50 + 3 + 1 = 54, while the data size stays 3.
  const std::uint32_t pad = n % 2;
  unsigned char head[8 + kHeadAfterRiffSize] = {};
  unsigned char* at = head;
  // Moves at past the four characters; put16 and put32 do not move it, so each group of numbers is
  // followed by its own step.
  const auto tag = [&at](const char* id) {
    for (int i = 0; i < 4; ++i) *at++ = static_cast<unsigned char>(id[i]);
  };
  tag("RIFF");
  put32(at, kHeadAfterRiffSize + n + pad);  // at most 2147483647 + 51: within 32 bits
  at += 4;
  tag("WAVE");
  tag("fmt ");
  put32(at, kFormatBody);
  put16(at + 4, encoding == Encoding::kALaw ? kTagALaw : kTagMuLaw);
  put16(at + 6, 1);
  put32(at + 8, static_cast<std::uint32_t>(rate));
  put32(at + 12, static_cast<std::uint32_t>(rate));  // one byte a sample
  put16(at + 16, 1);
  put16(at + 18, 8);
  put16(at + 20, 0);
  at += 4 + kFormatBody;
  tag("fact");
  put32(at, 4);
  put32(at + 4, n);
  at += 8;
  tag("data");
  put32(at, n);
  const unsigned char zero = 0;
  return MemFileWrite(head, 1, sizeof head, out) == sizeof head &&
         write_codes(out, encoding, samples, count) &&
         (pad == 0 || MemFileWrite(&zero, 1, 1, out) == 1);
}

}  // namespace kvr::tool
