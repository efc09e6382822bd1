// speechfile/speech_probe.cpp: the probe's front end (a path or a stream, as the readers take
// them).
#include <cstring>

#include "speechfile/speech_probe.h"
#include "speechfile/speechfile_internal.h"

namespace kvr::speechfile {

namespace {

// Judges the file by its length alone and reads none of its bytes. The kind is set before the
// length check on purpose: when there is no length, the status stays kCannotOpen with kind kRaw,
// the pair by which probe_reason tells this case from a path that did not open.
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
  // Matches the count SpeechRead returns for raw files: 5 bytes give (5 + 1) / 2 = 3 samples, 4
  // bytes give 2, and an empty file gives 0. data_bytes keeps the true length, so it can be odd.
  p->samples = (static_cast<std::int64_t>(length) + 1) / 2;  // a last odd byte makes a sample
}

}  // namespace

// Needs a non-null path. At least one character must precede the suffix: "a.raw" has 5 characters
// and passes, while a bare ".raw" does not.
bool is_raw_name(const char* path) noexcept {
  const std::size_t n = std::strlen(path);
  if (n < 5) return false;
  const char* suffix = path + n - 4;
  return kvraStricmp(suffix, ".raw") == 0 || kvraStricmp(suffix, ".pcm") == 0;
}

// "RIFF" is matched on four bytes only, so a RIFF file of any form gets kRiff here; whether it
// holds a WAVE form is settled later.
HeadKind classify_head(const unsigned char (&head)[7]) noexcept {
  if (std::memcmp(head, "NIST_1A", 7) == 0) return HeadKind::kSphere;
  if (std::memcmp(head, "RIFF", 4) == 0) return HeadKind::kRiff;
  return HeadKind::kUnknown;
}

// Reads the head from the stream's current position, so the caller must pass it at the start of
// the file. A null stream keeps the default kCannotOpen, and the refusals made here leave the kind
// at kNone.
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

// The name decides before any content is seen: a RIFF file named "x.raw" is probed as raw samples,
// header included. The stream opened here is closed on both branches.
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

}  // namespace kvr::speechfile
