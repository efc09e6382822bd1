// tools/kvr_sndfile.h: the audio files that the library's reader refuses for their form (several
// channels, other widths, float, A-law, other containers), read through libsndfile where the tool
// was built with it, and made into the 16-bit mono samples the library works on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvr::tool {

// Whether this build reads through libsndfile, and its version ("libsndfile-1.2.0"), or "".
bool sndfile_built();
std::string sndfile_version();

// A file as libsndfile sees it: a path, or bytes in memory (data non-null).
struct SndfileSource {
  const std::string& path;
  const char* data = nullptr;
  std::size_t size = 0;
};

// The file's own fields, in soxi's words.
struct SndfileFacts {
  bool opened = false;      // libsndfile reads the file
  bool recognised = false;  // libsndfile knows its form, even when it did not open it
  std::string reason;       // why not, when not opened (libsndfile's words)
  std::string type;         // the container: "WAV", "FLAC", "AIFF", "Ogg", ...
  std::string encoding;     // "Signed Integer PCM", "Floating Point PCM", "A-law", "FLAC", ...
  int bits = 0;             // bits per sample; 0 for a compressed encoding without a width
  int channels = 0;
  std::int32_t rate = 0;
  std::int64_t frames = -1;  // as the header says; -1 when unknown
};

// Opens the file and reads its headers; the samples are not decoded.
SndfileFacts sndfile_probe(const SndfileSource& source);

// Reads every frame, in blocks, into a new buffer of 16-bit samples (release with Deallocate):
// the mean of the channels, or the 1-based channel given. False with the reason: a file that
// holds fewer frames than its header claims, or that fails part way, is refused whole.
bool sndfile_read(const SndfileSource& source, int channel, std::int16_t** samples,
                  std::int32_t* count, std::string* reason);

}  // namespace kvr::tool
