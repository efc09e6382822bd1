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
};

// Takes the value of --raw-rate HZ: "" when taken, otherwise the message for a usage error.
std::string take_raw_rate(const char* value, InputOptions* options);

// What the headers tell, without decoding a sample.
struct InputFacts {
  bool readable = false;
  std::string reason;         // why the reader refuses the file, when it is not readable
  bool raw = false;           // headerless: 16-bit PCM (by its .raw/.pcm name, or standard
                              // input) or mu-law (by its .ul/.mulaw/.mu name)
  bool mulaw = false;         // headerless mu-law, which the tool decodes itself
  std::string type;           // "RIFF WAVE" or "raw"
  std::string encoding;       // "16-bit PCM", "8-bit PCM", "8-bit mu-law"
  std::int32_t rate = 0;      // samples per second (--raw-rate for headerless input)
  std::int64_t samples = -1;  // what the reader will give; -1 when the length is unknown
  bool streamed = false;      // the header gave no size: the data runs to the end of the file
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
  void probe_mulaw(const std::string& name);  // the facts of a headerless mu-law input
  bool read_mulaw(const std::string& name, std::int16_t** samples, std::int32_t* count,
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
