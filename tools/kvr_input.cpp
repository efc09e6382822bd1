// tools/kvr_input.cpp: probing and reading one input of a kvr command through the library's
// own reader, or through libsndfile where the reader refuses the file for its form; standard
// input, pipes and devices are read into a memory file first.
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
#include "tools/kvr_options.h"
#include "tools/kvr_sndfile.h"
#include "tools/probe_text.h"

namespace kvr::tool {
namespace {

namespace sf = kvr::speechfile;

// Registration and SpeechRead count in std::int32_t, so load() refuses anything above this before
// it narrows the byte count.
constexpr std::size_t kMaxInput = std::numeric_limits<std::int32_t>::max();  // a memory file
constexpr std::size_t kFirstChunk = 1 << 16;

// Serves one memory file under a name to this thread's MemFileOpen while it lives.
class Registration {
 public:
  // The map keeps the two pointers as given, so the name string and the buffer must outlive this
  // object. No count goes to KvrMemFileRegister; the zeroed second entry ends the table.
  Registration(const char* name, char* data, std::int32_t size)
      : map_{{KVR_MF_STATIC, size, name, data}, {0, 0, nullptr, nullptr}} {
    KvrMemFileRegister(map_);
  }
  // Registering null does not bring back an earlier table, so two of these must not overlap on one
  // thread.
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
  // status() follows links, so a link to a regular file counts as regular.
  return !std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status);
}

// A headerless mu-law or A-law input, by the suffixes that convert writes it under.
std::optional<Form> coded_form(const std::string& path) {
  if (path == "-") return std::nullopt;
  const std::optional<Form> form = form_of_suffix(suffix_of(path));
  return form == Form::kMuLaw || form == Form::kALaw ? form : std::nullopt;
}

// The reader refuses the file for its form (its container, channels, width or format tag), not
// for damage: then libsndfile may read it. A damaged file (truncated, a chunk missing, a rate of
// 0) stays refused with the reader's reason.
bool refused_for_form(sf::ProbeStatus status) {
  switch (status) {
    case sf::ProbeStatus::kUnknownType:
    case sf::ProbeStatus::kNoWaveForm:
    case sf::ProbeStatus::kSphere:
    case sf::ProbeStatus::kFormatTag:
    case sf::ProbeStatus::kChannels:
    case sf::ProbeStatus::kBits:
      return true;
    default:
      return false;
  }
}

// What convert does to a file of libsndfile's to reach the engine's forms.
std::string conversion_of(const SndfileFacts& f) {
  std::string text;
  const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
  if (f.channels > 1) add(std::to_string(f.channels) + " channels: mixed to mono on convert");
  if (f.encoding == "Floating Point PCM") {
    add("floating point: scaled to 16 bits on convert");
  } else if (f.encoding.find("Integer PCM") != std::string::npos || f.encoding == "FLAC") {
    if (f.bits > 16) add(std::to_string(f.bits) + " bits: rounded to 16 on convert");
    if (f.bits < 16 || f.encoding == "FLAC") add("decoded to 16-bit PCM on convert");
  } else {
    add(f.encoding + ": decoded to 16-bit PCM on convert");
  }
  return text;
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
  // Set even when the value equals the default: "--raw-rate 11025" still makes standard input
  // without "RIFF" headerless.
  options->raw_rate_given = true;
  return "";
}

std::string take_channel(const char* value, InputOptions* options) {
  constexpr int kMaxChannel = 1024;  // more than any file holds
  std::int32_t channel = 0;
  if (!parse_number(value, 1, kMaxChannel, &channel))
    return number_error("--channel", 1, kMaxChannel, value);
  options->channel = channel;
  return "";
}

Input::Input(std::string path, const InputOptions& options)
    : path_(std::move(path)), options_(options) {}

Input::~Input() {
  std::free(memory_);
}

// Depends on raw_memory_, so it gives the final name only after load() has run. Callers keep the
// result in a local declared before the Registration that points into it.
std::string Input::reader_name() const {
  if (path_ != "-") return path_;
  return raw_memory_ ? "-.raw" : "-";  // the reader takes a .raw name as headerless PCM
}

// Doubles the buffer from 65536 bytes and reads until fread gives nothing. A partly filled buffer
// stays in memory_ after a failure and is freed by the destructor.
bool Input::load() {
  std::FILE* f = path_ == "-" ? stdin : std::fopen(path_.c_str(), "rb");
  // Text mode on some platforms would translate line endings and so change sample bytes.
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
    // Growing before reading means fread is never asked for 0 bytes, whose result of 0 would look
    // like the end of the data.
    if (size == capacity) {
      if (capacity > kMaxInput) {
        too_long = true;
        break;
      }
      // One byte more than a memory file holds tells a file that is too long.
      const std::size_t grown = capacity == 0 ? kFirstChunk : std::min(capacity * 2, kMaxInput + 1);
      // A failed realloc leaves the old block allocated, so memory_ is replaced only on success.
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
  // Taken before fclose, which may change errno. A count of 0 ended the loop for an error as well
  // as for the end of the data.
  const int read_error = std::ferror(f) ? errno : 0;
  if (f != stdin) std::fclose(f);
  if (too_long || size > kMaxInput) {
    facts_.reason = "longer than 2147483647 bytes, more than the speech file reader takes";
  } else if (no_memory) {
    facts_.reason = "out of memory";
  } else if (read_error != 0) {
    facts_.reason = std::string("cannot read: ") + std::strerror(read_error);
  } else {
    // Empty input gets here too, with size 0 and the first chunk allocated, so the size test below
    // must come before memcmp.
    memory_size_ = static_cast<std::int32_t>(size);
    in_memory_ = true;
    const bool riff = size >= 4 && std::memcmp(memory_, "RIFF", 4) == 0;
    // Only standard input is switched to raw this way; a pipe or device keeps its own name for the
    // reader to judge.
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
  if (const std::optional<Form> coded = coded_form(path_)) {
    probe_codes(name, *coded == Form::kALaw);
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
    if (refused_for_form(probe.status)) probe_sndfile(facts_.reason);
    return facts_;
  }
  facts_.raw = probe.kind == sf::ProbeKind::kRaw;
  facts_.type = facts_.raw ? "raw" : "RIFF WAVE";
  facts_.encoding = facts_.raw ? "16-bit PCM" : probe_encoding(probe);
  facts_.soxi_encoding = probe.read_as == sf::kTagMuLaw   ? "u-law"
                         : probe.bits == 8 && !facts_.raw ? "Unsigned Integer PCM"
                                                          : "Signed Integer PCM";
  facts_.bits = facts_.raw ? 16 : probe.bits;
  facts_.rate = facts_.raw ? options_.raw_rate : probe.rate;
  facts_.samples = probe.samples;
  facts_.streamed = probe.streamed;
  return facts_;
}

void Input::probe_sndfile(const std::string& library_reason) {
  const SndfileSource source{path_, in_memory_ ? memory_ : nullptr,
                             in_memory_ ? static_cast<std::size_t>(memory_size_) : 0};
  const SndfileFacts f = sndfile_probe(source);
  if (!f.opened) {
    // A file that libsndfile knows but finds damaged is refused for the damage alone; one it
    // does not know keeps the reader's reason.
    if (f.recognised)
      facts_.reason = f.reason.rfind("truncated", 0) == 0
                          ? f.reason
                          : library_reason + "; libsndfile: " + f.reason;
    return;
  }
  facts_.readable = true;
  facts_.reason.clear();
  facts_.sndfile = true;
  facts_.type = f.type;
  facts_.soxi_encoding = f.encoding;
  facts_.encoding = f.bits > 0 ? std::to_string(f.bits) + "-bit " + f.encoding : f.encoding;
  facts_.channels = f.channels;
  facts_.bits = f.bits;
  facts_.rate = f.rate;
  facts_.samples = f.frames;
  facts_.conversion = conversion_of(f);
}

void Input::probe_codes(const std::string& name, bool alaw) {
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
  facts_.mulaw = !alaw;
  facts_.alaw = alaw;
  facts_.type = "raw";
  facts_.encoding = alaw ? "8-bit A-law" : "8-bit mu-law";
  facts_.soxi_encoding = alaw ? "A-law" : "u-law";
  facts_.bits = 8;
  facts_.rate = options_.raw_rate;
  facts_.samples = length;
}

namespace {

// Decodes headerless A-law in blocks, with the library's decoder; n samples, no more.
std::int32_t read_alaw(std::int16_t* out, std::int32_t n, MemFile* f) {
  unsigned char block[8192];
  std::int32_t done = 0;
  while (done < n) {
    const auto want = static_cast<std::uint32_t>(std::min<std::int32_t>(n - done, sizeof block));
    const std::uint32_t got = MemFileRead(block, 1, want, f);
    for (std::uint32_t i = 0; i < got; ++i)
      out[done + i] = static_cast<std::int16_t>(Alaw_to_Lin16(block[i]));
    done += static_cast<std::int32_t>(got);
    if (got < want) return -1;
  }
  return done;
}

}  // namespace

bool Input::read_codes(const std::string& name, std::int16_t** samples, std::int32_t* count,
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
  const bool got =
      f != nullptr && (facts_.alaw ? read_alaw(out, n, f) : Read_MuLaw_Data(out, n, f)) == n;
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
  if (options_.channel > known.channels) {
    *reason = "--channel " + std::to_string(options_.channel) + ": the file has " +
              std::to_string(known.channels) + (known.channels == 1 ? " channel" : " channels");
    return false;
  }
  if (known.sndfile) {
    const SndfileSource source{path_, in_memory_ ? memory_ : nullptr,
                               in_memory_ ? static_cast<std::size_t>(memory_size_) : 0};
    if (!sndfile_read(source, options_.channel, samples, count, reason)) return false;
    *rate = known.rate;
    return true;
  }
  const std::string name = reader_name();
  std::optional<Registration> served;
  if (in_memory_) served.emplace(name.c_str(), memory_, memory_size_);
  if (known.mulaw || known.alaw) {
    if (!read_codes(name, samples, count, reason)) return false;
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
