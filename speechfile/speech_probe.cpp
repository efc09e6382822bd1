// speech_probe.cpp: the probe's front end (a path or a stream, as the readers take them) and the
// words for what it found.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "speechfile/speech_probe.h"
#include "speechfile/speechfile_internal.h"

namespace kvr::speechfile {

namespace {

void probe_raw(MemFile* stream, SpeechProbe* p) {
  p->kind = ProbeKind::kRaw;
  const std::int32_t length = MemFileGetFileLength(stream);
  if (length < 0) return;  // no length to stand by: the raw reader gives nothing
  p->status = ProbeStatus::kReadable;
  p->have_format = true;
  p->format_tag = p->read_as = kTagPcm;
  p->channels = 1;
  p->bits = 16;
  p->rate = kRawRate;
  p->file_length = length;
  p->data_offset = 0;
  p->data_size = static_cast<std::uint32_t>(length);
  p->data_bytes = p->data_present = length;
  p->samples = (static_cast<std::int64_t>(length) + 1) / 2;  // a last odd byte makes a sample
}

const char* tag_name(std::uint32_t tag) {
  switch (tag) {
    case 1:
      return "PCM";
    case 2:
      return "ADPCM";
    case 3:
      return "IEEE float";
    case 6:
      return "A-law";
    case 7:
      return "mu-law";
    case 0x11:
      return "IMA ADPCM";
    case 0x55:
      return "MPEG layer 3";
    case kTagExtensible:
      return "extensible";
    default:
      return "unknown";
  }
}

void format_tag_reason(const SpeechProbe& p, char* out, std::size_t size) {
  if (p.format_tag != kTagExtensible) {
    std::snprintf(out, size, "format tag %u (%s): only PCM (1) and mu-law (7) are read",
                  p.format_tag, tag_name(p.format_tag));
  } else if (p.sub_format == 0) {
    std::snprintf(out, size,
                  "extensible format of an unknown sub-format: only PCM and mu-law "
                  "are read");
  } else {
    std::snprintf(out, size,
                  "extensible format of sub-format %u (%s): only PCM and mu-law are read",
                  p.sub_format, tag_name(p.sub_format));
  }
}

}  // namespace

bool is_raw_name(const char* path) noexcept {
  const std::size_t n = std::strlen(path);
  if (n < 5) return false;
  const char* suffix = path + n - 4;
  return kvraStricmp(suffix, ".raw") == 0 || kvraStricmp(suffix, ".pcm") == 0;
}

HeadKind classify_head(const unsigned char (&head)[7]) noexcept {
  if (std::memcmp(head, "NIST_1A", 7) == 0) return HeadKind::kSphere;
  if (std::memcmp(head, "RIFF", 4) == 0) return HeadKind::kRiff;
  return HeadKind::kUnknown;
}

SpeechProbe probe_speech_stream(MemFile* stream) noexcept {
  SpeechProbe p;
  if (stream == nullptr) return p;
  unsigned char head[7];
  if (MemFileRead(head, 1, sizeof head, stream) != sizeof head) {
    p.status = ProbeStatus::kTooShort;
    return p;
  }
  switch (classify_head(head)) {
    case HeadKind::kSphere:
      p.status = ProbeStatus::kSphere;
      break;
    case HeadKind::kUnknown:
      p.status = ProbeStatus::kUnknownType;
      break;
    case HeadKind::kRiff:
      probe_riff_wave(stream, &p);
      break;
  }
  return p;
}

SpeechProbe probe_speech_file(const char* path) noexcept {
  SpeechProbe p;
  if (path == nullptr || path[0] == 0) return p;
  MemFile* stream = MemFileOpen(path, "rb");
  if (stream == nullptr) return p;
  if (is_raw_name(path)) {
    probe_raw(stream, &p);
  } else {
    p = probe_speech_stream(stream);
  }
  MemFileClose(stream);
  return p;
}

const char* probe_encoding(const SpeechProbe& p) noexcept {
  if (p.status != ProbeStatus::kReadable) return "";
  if (p.kind == ProbeKind::kRaw) return "raw 16-bit PCM";
  if (p.read_as == kTagMuLaw) return "8-bit mu-law";
  return p.bits == 16 ? "16-bit PCM" : "8-bit PCM";
}

const char* probe_reason(const SpeechProbe& p, char* out, std::size_t size) noexcept {
  if (out == nullptr || size == 0) return "";
  out[0] = 0;
  switch (p.status) {
    case ProbeStatus::kReadable:
      break;
    case ProbeStatus::kCannotOpen:
      std::snprintf(out, size,
                    p.kind == ProbeKind::kRaw ? "cannot be read: not a file of known length"
                                              : "cannot be opened for reading");
      break;
    case ProbeStatus::kTooShort:
      std::snprintf(out, size, "truncated: shorter than any speech file header");
      break;
    case ProbeStatus::kSphere:
      std::snprintf(out, size, "a NIST SPHERE file, which is not read");
      break;
    case ProbeStatus::kUnknownType:
      std::snprintf(out, size, "unknown file type (not RIFF WAVE, and no .raw or .pcm name)");
      break;
    case ProbeStatus::kNoWaveForm:
      std::snprintf(out, size, "a RIFF file without a WAVE form");
      break;
    case ProbeStatus::kNoFormat:
      std::snprintf(out, size, "no fmt chunk in the WAVE form");
      break;
    case ProbeStatus::kFormatTooShort:
      std::snprintf(out, size, "the fmt chunk holds %" PRIu32 " bytes, too few for its %s",
                    p.format_size, p.format_tag == kTagExtensible ? "sub-format" : "fields");
      break;
    case ProbeStatus::kFormatTag:
      format_tag_reason(p, out, size);
      break;
    case ProbeStatus::kChannels:
      std::snprintf(out, size, "%u channels: only mono is read", p.channels);
      break;
    case ProbeStatus::kBits:
      std::snprintf(out, size, "%u bits per sample: PCM is read with 8 or 16, mu-law with 8",
                    p.bits);
      break;
    case ProbeStatus::kRate:
      std::snprintf(out, size, "sample rate %" PRId32 ": it must be above 0", p.rate);
      break;
    case ProbeStatus::kNoData:
      std::snprintf(out, size, "no data chunk in the WAVE form");
      break;
    case ProbeStatus::kTruncated:
      if (p.data_offset >= 0) {
        std::snprintf(out, size,
                      "truncated: the data chunk claims %" PRIu32 " bytes, %" PRId64 " are present",
                      p.data_size, p.data_present);
      } else {
        std::snprintf(out, size,
                      "truncated: the fmt chunk claims %" PRIu32 " bytes, more than the file holds",
                      p.format_size);
      }
      break;
    case ProbeStatus::kTooManySamples:
      std::snprintf(out, size,
                    "%" PRId64 " samples: more than 2147483647 samples, which the reader refuses",
                    p.samples);
      break;
  }
  return out;
}

}  // namespace kvr::speechfile
