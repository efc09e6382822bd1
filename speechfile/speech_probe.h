// speechfile/speech_probe.h: what the speech file reader makes of a file, found from its headers
// alone, and the window it cuts from the samples. The reader itself walks a file through this
// probe, so the two never disagree; tools use it to describe a file, or say why it is refused,
// without decoding the samples.
#ifndef KVR_SPEECHFILE_SPEECH_PROBE_H
#define KVR_SPEECHFILE_SPEECH_PROBE_H

#include <cstddef>
#include <cstdint>

#include "KavroCommon.h"

namespace kvr::speechfile {

// The reader's verdict. Every value but kReadable is a reason for refusing the file.
enum class ProbeStatus : std::uint8_t {
  kReadable,        // SpeechRead reads it
  kCannotOpen,      // the path names nothing that opens for reading (or a null/empty path)
  kTooShort,        // fewer than 7 bytes
  kSphere,          // a NIST SPHERE file ("NIST_1A"), known and refused
  kUnknownType,     // neither RIFF nor a .raw/.pcm name ("SpeechRead: unknown file type")
  kNoWaveForm,      // RIFF, but no form of type WAVE
  kNoFormat,        // no "fmt " chunk inside the form
  kFormatTooShort,  // a "fmt " chunk too short for its fields (16, or 40 when extensible)
  kFormatTag,       // a format tag (or extensible sub-format) other than PCM and mu-law
  kChannels,        // not mono
  kBits,            // bits per sample other than 8 or 16 (PCM) or 8 (mu-law)
  kRate,            // a sample rate of 0 or below
  kNoData,          // no "data" chunk inside the form
  kTruncated,       // a chunk claims more bytes than the file holds
  kTooManySamples,  // more samples than a count holds (2147483647): an 8-bit chunk past 2 GB
};

enum class ProbeKind : std::uint8_t {
  kNone,      // the file was not opened, or is not a kind the reader knows
  kRiffWave,  // a RIFF file (WAVE or not)
  kRaw,       // headerless 16-bit PCM at 11025 per second, known by its .raw/.pcm name
};

inline constexpr std::uint16_t kTagPcm = 1;
inline constexpr std::uint16_t kTagMuLaw = 7;
inline constexpr std::uint16_t kTagExtensible = 0xFFFE;

// Everything the probe found. Fields it did not reach stay at these defaults.
struct SpeechProbe {
  ProbeStatus status = ProbeStatus::kCannotOpen;
  ProbeKind kind = ProbeKind::kNone;
  // The data size was a placeholder of a writer that could not seek back (ffmpeg, sox, arecord
  // writing to a pipe): the data runs to the end of the file, whole samples only.
  bool streamed = false;
  bool have_format = false;      // the "fmt " fields below were read
  std::uint16_t format_tag = 0;  // as stored (0xFFFE for an extensible format)
  std::uint16_t sub_format = 0;  // an extensible format's sub-format tag, else 0
  std::uint16_t read_as = 0;     // the tag the samples decode as: 1 or 7 when readable
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  std::int32_t rate = 0;          // as stored (11025 for raw files)
  std::uint32_t format_size = 0;  // the "fmt " chunk's size field
  std::int64_t data_offset = -1;  // position of the first data byte (0 for raw files)
  std::uint32_t data_size = 0;    // the "data" chunk's size field as stored
  // Bytes of samples the reader takes: the stored size, or for a streamed file what the file
  // holds after data_offset (whole samples); -1 when the stream's length cannot be known.
  std::int64_t data_bytes = -1;
  // Bytes the file holds from data_offset to its end; -1 when unknown.
  std::int64_t data_present = -1;
  std::int64_t samples = -1;      // SpeechRead's count for the whole file; -1 when unknown
  std::int64_t file_length = -1;  // -1 when unknown
};

// Probes a file as SpeechRead would read it: raw by its name, otherwise opened with
// MemFileOpen (so a file registered in memory on this thread is probed in place of the disk
// file). Reads only headers.
SpeechProbe probe_speech_file(const char* path) noexcept;

// Probes an open stream as SpeechReadFP would read it (there is no raw path here). The stream
// stays open; its position afterwards is not defined.
SpeechProbe probe_speech_stream(MemFile* stream) noexcept;

// The RIFF WAVE part of both: the stream holds a file that begins with "RIFF". Fills in
// everything from kind on; the stream is left just after the last header it read.
void probe_riff_wave(MemFile* stream, SpeechProbe* probe) noexcept;

// The readers' window: cuts n samples at rate to the millisecond window; gives the new count.
// Samples move to the front; a window that starts at or after its end keeps none and moves nothing.
std::int32_t apply_read_window(std::int16_t* samples, std::int32_t n, std::int32_t rate,
                               std::int32_t start_ms, std::int32_t end_ms) noexcept;

}  // namespace kvr::speechfile

#endif  // KVR_SPEECHFILE_SPEECH_PROBE_H
