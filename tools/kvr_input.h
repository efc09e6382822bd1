// tools/kvr_input.h: one speech file named on a kvr command line ("-" for standard input), as
// the library's reader sees it: probed from its headers, or read whole into 16-bit samples.
#pragma once

#include <cstdint>
#include <string>

namespace kvr::tool {

inline constexpr std::int32_t kDefaultRawRate = 11025;  // the reader's rate for headerless files
inline constexpr std::int32_t kMaxRate = 768000;  // --rate and --raw-rate: beyond any audio device

struct InputOptions {
  std::int32_t raw_rate = kDefaultRawRate;  // --raw-rate: the rate of headerless input
  bool raw_rate_given = false;              // standard input without "RIFF" is then headerless
  int channel = 0;  // --channel N: the 1-based channel kept; 0 takes the mean of the channels
};

// Takes the value of --raw-rate HZ: "" when taken, otherwise the message for a usage error.
std::string take_raw_rate(const char* value, InputOptions* options);

// Takes the value of --channel N in the same way.
std::string take_channel(const char* value, InputOptions* options);

// What the headers tell, without decoding a sample.
struct InputFacts {
  bool readable = false;
  std::string reason;         // why the reader refuses the file, when it is not readable
  bool raw = false;           // headerless: 16-bit PCM (by its .raw/.pcm name, or standard
                              // input), mu-law (by its .ul/.mulaw/.mu name) or A-law (.al/.alaw)
  bool mulaw = false;         // headerless mu-law, which the tool decodes itself
  bool alaw = false;          // headerless A-law, likewise
  bool sndfile = false;       // read through libsndfile, not the library's reader
  std::string type;           // "RIFF WAVE" or "raw"; libsndfile's: "WAV", "FLAC", "AIFF", ...
  std::string encoding;       // "16-bit PCM", "8-bit PCM", "8-bit mu-law"; libsndfile's files:
                              // soxi's words with their width ("24-bit Signed Integer PCM")
  std::string soxi_encoding;  // soxi's words alone ("Signed Integer PCM", "u-law", "FLAC")
  int channels = 1;
  int bits = 0;               // bits per sample; 0 for a compressed encoding without a width
  std::int32_t rate = 0;      // samples per second (--raw-rate for headerless input)
  std::int64_t samples = -1;  // samples (frames) in the file; -1 when the length is unknown
  bool streamed = false;      // the header gave no size: the data runs to the end of the file
  std::string conversion;     // what convert does to reach the engine's forms, "" for nothing
};

// An input of a command. A path that is not a regular file (standard input, a pipe, a device) is
// read into memory once, when first probed or read, and served to the library from there.
class Input {
 public:
  Input(std::string path, const InputOptions& options);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  const std::string& path() const { return path_; }

  // Probes the headers (once; later calls give the same facts).
  const InputFacts& facts();

  // Reads every sample into a new buffer (release it with Deallocate). False with the reason.
  bool read(std::int16_t** samples, std::int32_t* count, std::int32_t* rate, std::string* reason);

 private:
  bool load();  // reads a non-regular input into memory_; false with facts_.reason
  void probe_codes(const std::string& name, bool alaw);   // a headerless mu-law or A-law input
  void probe_sndfile(const std::string& library_reason);  // a file the reader refuses by form
  bool read_codes(const std::string& name, std::int16_t** samples, std::int32_t* count,
                  std::string* reason);
  std::string reader_name() const;  // the name the library opens

  std::string path_;
  InputOptions options_;
  InputFacts facts_;
  bool probed_ = false;
  bool in_memory_ = false;   // served from memory_ through a registered file map
  bool raw_memory_ = false;  // standard input read as headerless PCM
  char* memory_ = nullptr;
  std::int32_t memory_size_ = 0;
};

}  // namespace kvr::tool
