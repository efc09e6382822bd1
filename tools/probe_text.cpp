// tools/probe_text.cpp: the probe's verdict in words, for kvr info and the tool's refusals.
#include "tools/probe_text.h"

#include <cinttypes>
#include <cstdio>

namespace kvr::tool {
namespace {

using speechfile::kTagExtensible;
using speechfile::kTagMuLaw;
using speechfile::ProbeKind;
using speechfile::ProbeStatus;
using speechfile::SpeechProbe;

// Serves both the outer format tag and the sub-format of an extensible header. The results are
// string literals, so they need no release and stay valid. A tag not listed gives "unknown"; the
// callers print the number beside it, so it is not lost.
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

// Expects a non-null out and a size above 0, which probe_reason has checked before it calls.
void format_tag_reason(const SpeechProbe& p, char* out, std::size_t size) {
  if (p.format_tag != kTagExtensible) {
    std::snprintf(out, size, "format tag %u (%s): only PCM (1) and mu-law (7) are read",
                  p.format_tag, tag_name(p.format_tag));
  } else if (p.sub_format == 0) {
    // A sub-format of 0 stands for one that was not recognised, so no number is printed.
    std::snprintf(out, size,
                  "extensible format of an unknown sub-format: only PCM and mu-law "
                  "are read");
  } else {
    // Sub-format 3, for example, gives "extensible format of sub-format 3 (IEEE float): ...".
    std::snprintf(out, size,
                  "extensible format of sub-format %u (%s): only PCM and mu-law are read",
                  p.sub_format, tag_name(p.sub_format));
  }
}

}  // namespace

const char* probe_encoding(const SpeechProbe& p) noexcept {
  if (p.status != ProbeStatus::kReadable) return "";
  // Tested before read_as and bits, so a raw file's answer does not depend on either.
  if (p.kind == ProbeKind::kRaw) return "raw 16-bit PCM";
  if (p.read_as == kTagMuLaw) return "8-bit mu-law";
  // Any width but 16 is called 8-bit; this relies on kReadable being given to PCM of 8 or 16 bits
  // only.
  return p.bits == 16 ? "16-bit PCM" : "8-bit PCM";
}

const char* probe_reason(const SpeechProbe& p, char* out, std::size_t size) noexcept {
  // With no buffer the result is a literal and not out, so callers should print the returned
  // pointer.
  if (out == nullptr || size == 0) return "";
  // Leaves an empty string for kReadable, and for any status the switch has no case for.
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
      // A data_offset of 0 or more means the data chunk was found and is the short one: 1000 bytes
      // claimed and 600 there gives "claims 1000 bytes, 600 are present". A negative one puts the
      // blame on the fmt chunk.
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
      // The count is printed as 64 bits, since here it exceeds what 32 signed bits hold, as
      // 3000000000 does.
      std::snprintf(out, size, "%" PRId64 " samples: %s", p.samples, kTooManySamplesText);
      break;
  }
  return out;
}

}  // namespace kvr::tool
