// speechfile/wave_probe.cpp: the walk over a RIFF WAVE file's headers that decides whether and how
// the reader takes its samples: the form, the format (plain or extensible), the data and its size.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "speechfile/speech_probe.h"
#include "speechfile/speechfile_internal.h"

namespace kvr::speechfile {

namespace {

constexpr std::uint32_t kFormatFields = 16;  // tag, channels, rate, ..., bits per sample
// An extensible format body: the 16 bytes of fields, its extra size (22 or more), valid bits,
// channel mask and the 16-byte sub-format GUID.
constexpr std::uint32_t kExtensibleBody = 40;
constexpr std::uint32_t kExtensibleExtra = 22;
constexpr std::uint32_t kSubFormatAt = 24;
// The sub-format GUIDs of the plain tags: {0000tttt-0000-0010-8000-00AA00389B71}, whose last
// 12 bytes are the same for every tag.
constexpr std::array<unsigned char, 12> kSubFormatTail{0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                       0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Data sizes that writers put in a header they cannot come back to fill in: ffmpeg's, sox's
// (the largest multiple of the block align up to 0x7FFFF000, which is that value itself for
// the one- and two-byte samples read here) and arecord's.
constexpr std::array<std::uint32_t, 3> kStreamedSizes{0xFFFFFFFFu, 0x7FFFF000u, 0x80000000u};

bool is_placeholder(std::uint32_t size) {
  return std::find(kStreamedSizes.begin(), kStreamedSizes.end(), size) != kStreamedSizes.end();
}

// The sub-format tag of an extensible body of at least 40 bytes, or 0 when its GUID is not one
// of the plain tags'.
std::uint16_t sub_format_of(const unsigned char* body) {
  const unsigned char* guid = body + kSubFormatAt;
  if (guid[2] != 0 || guid[3] != 0) return 0;
  if (std::memcmp(guid + 4, kSubFormatTail.data(), kSubFormatTail.size()) != 0) return 0;
  return load_le16(guid);
}

// Reads the "fmt " body at the stream's position: the whole stored size must be there. The
// fields are kept only when it is.
bool read_format(MemFile* stream, const RiffChunk& fmt, SpeechProbe* p) {
  p->format_size = fmt.size;
  if (fmt.size < kFormatFields) {
    p->status = ProbeStatus::kFormatTooShort;
    return false;
  }
  unsigned char body[kExtensibleBody] = {};
  const std::uint32_t take = std::min(fmt.size, kExtensibleBody);
  if (MemFileRead(body, 1, take, stream) != take || !skip_present(stream, fmt.size - take)) {
    p->status = ProbeStatus::kTruncated;
    return false;
  }
  p->have_format = true;
  p->format_tag = load_le16(body);
  p->channels = load_le16(body + 2);
  p->rate = static_cast<std::int32_t>(load_le32(body + 4));
  p->bits = load_le16(body + 14);
  if (p->format_tag == kTagExtensible) {
    if (fmt.size < kExtensibleBody || load_le16(body + 16) < kExtensibleExtra) {
      p->status = ProbeStatus::kFormatTooShort;
      return false;
    }
    p->sub_format = sub_format_of(body);
  }
  return true;
}

// Mono PCM of 8 or 16 bits and mono 8-bit mu-law, at a positive rate; an extensible format
// counts as its sub-format.
bool judge_format(SpeechProbe* p) {
  const std::uint16_t tag = p->format_tag == kTagExtensible ? p->sub_format : p->format_tag;
  if (tag != kTagPcm && tag != kTagMuLaw) {
    p->status = ProbeStatus::kFormatTag;
  } else if (p->channels != 1) {
    p->status = ProbeStatus::kChannels;
  } else if (tag == kTagPcm ? (p->bits != 8 && p->bits != 16) : p->bits != 8) {
    p->status = ProbeStatus::kBits;
  } else if (p->rate <= 0) {
    p->status = ProbeStatus::kRate;
  } else {
    p->read_as = tag;
    return true;
  }
  return false;
}

// How much of the data the reader takes. A size that the file cannot hold is a truncated file,
// unless it is a writer's placeholder: then the data runs to the end of the file.
void measure_data(SpeechProbe* p) {
  const std::int64_t width = p->bits / 8;
  if (p->file_length >= 0)
    p->data_present = std::max<std::int64_t>(0, p->file_length - p->data_offset);
  const bool fits = p->data_present < 0 || p->data_size <= p->data_present;
  if (is_placeholder(p->data_size) && !fits) {
    p->streamed = true;
    p->data_bytes = p->data_present - p->data_present % width;
  } else if (is_placeholder(p->data_size) && p->data_present < 0) {
    p->streamed = true;  // read to the end of a stream of unknown length
  } else if (fits) {
    p->data_bytes = p->data_size - p->data_size % width;  // an odd last byte is dropped
  } else {
    p->status = ProbeStatus::kTruncated;
    return;
  }
  if (p->data_bytes >= 0) p->samples = p->data_bytes / width;
  // The reader returns its count as a signed 32-bit number, so it refuses a longer file.
  p->status = p->samples > std::numeric_limits<std::int32_t>::max() ? ProbeStatus::kTooManySamples
                                                                    : ProbeStatus::kReadable;
}

}  // namespace

bool skip_present(MemFile* stream, std::uint32_t n) noexcept {
  const std::int64_t left = bytes_left(stream);
  if (left >= 0) {
    if (n > left) return false;
    return MemFileSeek(stream, static_cast<std::int32_t>(n), 1) == 0;
  }
  unsigned char scratch[4096];
  while (n > 0) {
    const std::uint32_t step = std::min<std::uint32_t>(n, sizeof scratch);
    if (MemFileRead(scratch, 1, step, stream) != step) return false;
    n -= step;
  }
  return true;
}

void probe_riff_wave(MemFile* stream, SpeechProbe* p) noexcept {
  p->kind = ProbeKind::kRiffWave;
  const std::int32_t length = MemFileGetFileLength(stream);
  p->file_length = length < 0 ? -1 : length;

  RiffChunk form{{'W', 'A', 'V', 'E'}, 0, 0};
  RiffChunk fmt{{'f', 'm', 't', ' '}, 0, 0};
  RiffChunk data{{'d', 'a', 't', 'a'}, 0, 0};
  if (find_riff_chunk(stream, &form, nullptr, kTopLevelScan) != 0) {
    p->status = ProbeStatus::kNoWaveForm;
    return;
  }
  if (find_riff_chunk(stream, &fmt, &form, kSubChunkScan) != 0) {
    p->status = ProbeStatus::kNoFormat;
    return;
  }
  if (!read_format(stream, fmt, p) || !judge_format(p)) return;
  // Each sub-chunk scan starts again at the form's first sub-chunk, so "data" may come first.
  if (find_riff_chunk(stream, &data, &form, kSubChunkScan) != 0) {
    p->status = ProbeStatus::kNoData;
    return;
  }
  p->data_offset = data.offset;
  p->data_size = data.size;
  measure_data(p);
}

}  // namespace kvr::speechfile
