// tools/kvr_input.cpp: probing and reading one input of a kvr command through the library's
// own reader; standard input, pipes and devices are read into a memory file first.
#include "tools/kvr_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>

#include "KavroCommon.h"
#include "platform/tool/tool.h"
#include "speechfile/speech_probe.h"
#include "tools/kvr_forms.h"
#include "tools/probe_text.h"
#include "tools/kvr_options.h"

namespace kvr::tool {
namespace {

namespace sf = kvr::speechfile;

constexpr std::size_t kMaxInput = std::numeric_limits<std::int32_t>::max();  // a memory file
constexpr std::size_t kFirstChunk = 1 << 16;

// Serves one memory file under a name to this thread's MemFileOpen while it lives.
class Registration {
 public:
  Registration(const char* name, char* data, std::int32_t size)
      : map_{{KVR_MF_STATIC, size, name, data}, {0, 0, nullptr, nullptr}} {
    KvrMemFileRegister(map_);
  }
  ~Registration() { KvrMemFileRegister(nullptr); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  KvrMemFileMapping map_[2];
};

// A path whose bytes can be read only once, front to back: the reader seeks, so such an input is
// read into memory first. A missing path or a folder goes to the probe, which says why.
bool read_once(const std::string& path) {
  if (path == "-") return true;
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error) return false;
  return !std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status);
}

// A headerless mu-law input, by the suffixes that convert writes it under.
bool is_mulaw_name(const std::string& path) {
  return path != "-" && form_of_suffix(suffix_of(path)) == Form::kMuLaw;
}

// A streamed file past 2147483647 bytes reports no length to the reader, which reads it to its
// end; its size on disk tells how many samples that gives, and whether the reader refuses them.
void count_streamed(const std::string& path, sf::SpeechProbe* p) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || p->data_offset < 0 || size < static_cast<std::uintmax_t>(p->data_offset)) return;
  p->samples = static_cast<std::int64_t>((size - p->data_offset) / (p->bits / 8));
  if (p->samples > std::numeric_limits<std::int32_t>::max())
    p->status = sf::ProbeStatus::kTooManySamples;
}

}  // namespace

std::string take_raw_rate(const char* value, InputOptions* options) {
  if (!parse_number(value, 1, kMaxRate, &options->raw_rate))
    return number_error("--raw-rate", 1, kMaxRate, value);
  options->raw_rate_given = true;
  return "";
}

Input::Input(std::string path, const InputOptions& options)
    : path_(std::move(path)), options_(options) {}

Input::~Input() {
  std::free(memory_);
}

std::string Input::reader_name() const {
  if (path_ != "-") return path_;
  return raw_memory_ ? "-.raw" : "-";  // the reader takes a .raw name as headerless PCM
}

bool Input::load() {
  std::FILE* f = path_ == "-" ? stdin : std::fopen(path_.c_str(), "rb");
  if (f == stdin) platform::stream_set_binary(stdin);
  if (f == nullptr) {
    facts_.reason = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  std::size_t size = 0;
  std::size_t capacity = 0;
  bool too_long = false;
  bool no_memory = false;
  for (;;) {
    if (size == capacity) {
      if (capacity > kMaxInput) {
        too_long = true;
        break;
      }
      // One byte more than a memory file holds tells a file that is too long.
      const std::size_t grown = capacity == 0 ? kFirstChunk : std::min(capacity * 2, kMaxInput + 1);
      char* bigger = static_cast<char*>(std::realloc(memory_, grown));
      if (bigger == nullptr) {
        no_memory = true;
        break;
      }
      memory_ = bigger;
      capacity = grown;
    }
    const std::size_t got = std::fread(memory_ + size, 1, capacity - size, f);
    size += got;
    if (got == 0) break;
  }
  const int read_error = std::ferror(f) ? errno : 0;
  if (f != stdin) std::fclose(f);
  if (too_long || size > kMaxInput) {
    facts_.reason = "longer than 2147483647 bytes, more than the speech file reader takes";
  } else if (no_memory) {
    facts_.reason = "out of memory";
  } else if (read_error != 0) {
    facts_.reason = std::string("cannot read: ") + std::strerror(read_error);
  } else {
    memory_size_ = static_cast<std::int32_t>(size);
    in_memory_ = true;
    const bool riff = size >= 4 && std::memcmp(memory_, "RIFF", 4) == 0;
    raw_memory_ = path_ == "-" && !riff && options_.raw_rate_given;
    return true;
  }
  return false;
}

const InputFacts& Input::facts() {
  if (probed_) return facts_;
  probed_ = true;
  std::error_code error;
  if (path_ != "-" && std::filesystem::is_directory(path_, error)) {
    facts_.reason = "a folder, not a file";
    return facts_;
  }
  if (read_once(path_) && !load()) return facts_;
  const std::string name = reader_name();
  std::optional<Registration> served;
  if (in_memory_) served.emplace(name.c_str(), memory_, memory_size_);
  if (is_mulaw_name(path_)) {
    probe_mulaw(name);
    return facts_;
  }
  errno = 0;
  sf::SpeechProbe probe = sf::probe_speech_file(name.c_str());
  const int open_error = errno;
  if (probe.status == sf::ProbeStatus::kReadable && probe.streamed && probe.samples < 0 &&
      !in_memory_)
    count_streamed(path_, &probe);
  facts_.readable = probe.status == sf::ProbeStatus::kReadable;
  if (!facts_.readable) {
    char reason[200];
    facts_.reason = probe_reason(probe, reason, sizeof reason);
    if (probe.status == sf::ProbeStatus::kCannotOpen && open_error != 0)
      facts_.reason = std::string("cannot open: ") + std::strerror(open_error);
    if (path_ == "-" && probe.status == sf::ProbeStatus::kUnknownType)
      facts_.reason =
          "unknown file type: standard input is read as RIFF WAVE, or as headerless "
          "16-bit PCM when --raw-rate HZ is given";
    return facts_;
  }
  facts_.raw = probe.kind == sf::ProbeKind::kRaw;
  facts_.type = facts_.raw ? "raw" : "RIFF WAVE";
  facts_.encoding = facts_.raw ? "16-bit PCM" : probe_encoding(probe);
  facts_.rate = facts_.raw ? options_.raw_rate : probe.rate;
  facts_.samples = probe.samples;
  facts_.streamed = probe.streamed;
  return facts_;
}

void Input::probe_mulaw(const std::string& name) {
  errno = 0;
  MemFile* f = MemFileOpen(name.c_str(), "rb");
  if (f == nullptr) {
    facts_.reason = std::string("cannot open: ") +
                    (errno != 0 ? std::strerror(errno) : "cannot be opened for reading");
    return;
  }
  const std::int32_t length = MemFileGetFileLength(f);
  MemFileClose(f);
  if (length < 0) {
    // A stream reports no length past 2147483647 bytes: one sample each.
    std::error_code error;
    const auto size = std::filesystem::file_size(path_, error);
    facts_.reason = !error && size > kMaxInput ? kTooManySamplesText
                                               : "cannot be read: not a file of known length";
    return;
  }
  facts_.readable = true;
  facts_.raw = true;
  facts_.mulaw = true;
  facts_.type = "raw";
  facts_.encoding = "8-bit mu-law";
  facts_.rate = options_.raw_rate;
  facts_.samples = length;
}

bool Input::read_mulaw(const std::string& name, std::int16_t** samples, std::int32_t* count,
                       std::string* reason) {
  const auto n = static_cast<std::int32_t>(facts_.samples);
  const std::size_t bytes = std::max<std::size_t>(2 * static_cast<std::size_t>(n), 2);
  auto* out = static_cast<std::int16_t*>(Allocate(static_cast<std::uint32_t>(bytes)));
  if (out == nullptr) {
    *reason = "out of memory";
    return false;
  }
  errno = 0;
  MemFile* f = MemFileOpen(name.c_str(), "rb");
  const bool got = f != nullptr && Read_MuLaw_Data(out, n, f) == n;
  const int error = errno;
  MemFileClose(f);
  if (!got) {
    Deallocate(out);
    *reason = error != 0 ? std::string("cannot read: ") + std::strerror(error)
                         : std::string("cannot read: the file changed while it was read");
    return false;
  }
  *samples = out;
  *count = n;
  return true;
}

bool Input::read(std::int16_t** samples, std::int32_t* count, std::int32_t* rate,
                 std::string* reason) {
  *samples = nullptr;
  *count = 0;
  *rate = 0;
  const InputFacts& known = facts();
  if (!known.readable) {
    *reason = known.reason;
    return false;
  }
  const std::string name = reader_name();
  std::optional<Registration> served;
  if (in_memory_) served.emplace(name.c_str(), memory_, memory_size_);
  if (known.mulaw) {
    if (!read_mulaw(name, samples, count, reason)) return false;
    *rate = options_.raw_rate;
    return true;
  }
  errno = 0;
  std::int16_t* read = nullptr;
  std::int32_t read_rate = 0;
  const std::int32_t n = SpeechRead(name.c_str(), 0, -1, &read, &read_rate, nullptr);
  if (n < 0 || read == nullptr) {
    const int error = errno;
    if (read != nullptr) Deallocate(read);
    *reason = error != 0 ? std::string("cannot read: ") + std::strerror(error)
                         : std::string("cannot read: the file changed or memory ran out");
    return false;
  }
  *samples = read;
  *count = n;
  *rate = known.raw ? options_.raw_rate : read_rate;
  return true;
}

}  // namespace kvr::tool
