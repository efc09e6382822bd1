// tools/kvr_probe.h: a look at a speech file's header, shared by "kvr info" and "kvr convert".
#pragma once

#include <cstdint>
#include <string>

namespace kvr::tool {

// What the header tells before the library reads the file.
struct SpeechProbe {
  bool readable = false;    // the library is expected to read it
  bool to_reader = false;   // worth handing to SpeechRead (RIFF, or raw by its name)
  bool raw = false;         // headerless 16-bit PCM, known by its .raw or .pcm name
  std::string description;  // e.g. "RIFF WAVE 16-bit PCM"
  std::string reason;       // why the file is refused, when it is not readable
  std::int32_t rate = 0;    // from the header (11025 for raw files)
};

// Defined in kvr_info.cpp. Reads only the file's header and chunk heads.
SpeechProbe probe_speech_file(const char* path);

}  // namespace kvr::tool
