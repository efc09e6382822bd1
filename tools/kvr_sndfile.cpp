// tools/kvr_sndfile.cpp: reading the files the library's reader refuses for their form through
// libsndfile, at full width, in blocks, into 16-bit mono samples; without libsndfile, nothing.
#include "tools/kvr_sndfile.h"

#ifdef KVR_HAVE_SNDFILE

#include <sndfile.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "KavroCommon.h"
#include "tools/kvr_mix.h"

namespace kvr::tool {
namespace {

// Bytes in memory (standard input, a pipe) served to libsndfile's virtual I/O.
struct Memory {
  const char* data;
  sf_count_t size;
  sf_count_t at;
};

sf_count_t memory_length(void* user) {
  return static_cast<Memory*>(user)->size;
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<Memory*>(user);
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->size;
  if (offset > 0 && offset > std::numeric_limits<sf_count_t>::max() - base) return -1;
  const sf_count_t to = base + offset;
  if (to < 0) return -1;  // past the end is allowed, as on a file: reads there give nothing
  m->at = to;
  return to;
}

sf_count_t memory_read(void* ptr, sf_count_t count, void* user) {
  auto* m = static_cast<Memory*>(user);
  if (count <= 0 || m->at >= m->size) return 0;
  const sf_count_t n = count < m->size - m->at ? count : m->size - m->at;
  std::memcpy(ptr, m->data + m->at, static_cast<std::size_t>(n));
  m->at += n;
  return n;
}

sf_count_t memory_write(const void*, sf_count_t, void*) {
  return 0;
}

sf_count_t memory_tell(void* user) {
  return static_cast<Memory*>(user)->at;
}

// One open file, closed when it goes.
class Sndfile {
 public:
  explicit Sndfile(const SndfileSource& source)
      : memory_{source.data, static_cast<sf_count_t>(source.size), 0} {
    if (source.data != nullptr) {
      SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
      file_ = sf_open_virtual(&io, SFM_READ, &info_, &memory_);
    } else {
      file_ = sf_open(source.path.c_str(), SFM_READ, &info_);
    }
  }
  ~Sndfile() {
    if (file_ != nullptr) sf_close(file_);
  }
  Sndfile(const Sndfile&) = delete;
  Sndfile& operator=(const Sndfile&) = delete;

  SNDFILE* get() const { return file_; }
  const SF_INFO& info() const { return info_; }

 private:
  Memory memory_;
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
};

struct Container {
  int major;
  const char* name;
};

constexpr Container kContainers[] = {
    {SF_FORMAT_WAV, "WAV"},          {SF_FORMAT_WAVEX, "WAV"}, {SF_FORMAT_RF64, "RF64"},
    {SF_FORMAT_W64, "W64"},          {SF_FORMAT_AIFF, "AIFF"}, {SF_FORMAT_AU, "AU"},
    {SF_FORMAT_FLAC, "FLAC"},        {SF_FORMAT_OGG, "Ogg"},   {SF_FORMAT_CAF, "CAF"},
    {SF_FORMAT_NIST, "NIST SPHERE"}, {SF_FORMAT_VOC, "VOC"},   {SF_FORMAT_IRCAM, "IRCAM"},
};

struct Coding {
  int sub;
  const char* words;  // soxi's
  int bits;
  bool floating;  // read as doubles
};

constexpr Coding kCodings[] = {
    {SF_FORMAT_PCM_S8, "Signed Integer PCM", 8, false},
    {SF_FORMAT_PCM_16, "Signed Integer PCM", 16, false},
    {SF_FORMAT_PCM_24, "Signed Integer PCM", 24, false},
    {SF_FORMAT_PCM_32, "Signed Integer PCM", 32, false},
    {SF_FORMAT_PCM_U8, "Unsigned Integer PCM", 8, false},
    {SF_FORMAT_FLOAT, "Floating Point PCM", 32, true},
    {SF_FORMAT_DOUBLE, "Floating Point PCM", 64, true},
    {SF_FORMAT_ULAW, "u-law", 8, false},
    {SF_FORMAT_ALAW, "A-law", 8, false},
    {SF_FORMAT_IMA_ADPCM, "IMA ADPCM", 4, false},
    {SF_FORMAT_MS_ADPCM, "MS ADPCM", 4, false},
    {SF_FORMAT_GSM610, "GSM", 0, false},
    {SF_FORMAT_VORBIS, "Vorbis", 0, true},
    {SF_FORMAT_OPUS, "Opus", 0, true},
};

const Coding* coding_of(int format) {
  for (const Coding& c : kCodings)
    if (c.sub == (format & SF_FORMAT_SUBMASK)) return &c;
  return nullptr;
}

// Data sizes that writers leave in a header they cannot come back to fill in: ffmpeg's and
// arecord's, and sox's (the largest multiple of the frame's bytes up to 0x7FFFF000; a frame
// holds at most 1024 channels of 8 bytes).
bool is_placeholder(unsigned long long size) {
  constexpr unsigned long long kSox = 0x7FFFF000ull;
  return size == 0xFFFFFFFFull || size == 0 || size == 0x80000000ull ||
         (size <= kSox && kSox - size < 8192);
}

std::string truncated_text(unsigned long long claimed, long long present,
                           const std::string& chunk = "data") {
  char reason[160];
  std::snprintf(reason, sizeof reason,
                "truncated: the %s chunk claims %llu bytes, %lld are present", chunk.c_str(),
                claimed, present);
  return reason;
}

// libsndfile reads a file whose data chunk claims more bytes than the file holds as far as it
// goes, and says so only in its log ("data : 16000 (should be 10652)"); such a file is damaged,
// and refused as the library's reader refuses it. "" when the log tells of no such damage.
std::string damage_in_log(const char* log) {
  static constexpr const char* kSizeLabels[] = {"data", "SSND", "Data Size", "riff"};
  const char* line = log;
  while (*line != 0) {
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end != nullptr ? end : line + std::strlen(line));
    line = end != nullptr ? end + 1 : line + text.size();
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    const std::string body = text.substr(first);
    if (body.rfind("***", 0) == 0 && (body.find("> file length") != std::string::npos ||
                                      body.find("does not match") != std::string::npos ||
                                      body.find("not equal to frame count") != std::string::npos))
      return "truncated: " + body.substr(body.find_first_not_of("* "));
    const std::size_t colon = body.find(':');
    if (colon == std::string::npos) continue;
    std::string label = body.substr(0, colon);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    bool sized = false;
    for (const char* l : kSizeLabels) sized = sized || label == l;
    unsigned long long claimed = 0;
    long long present = 0;
    if (!sized ||
        std::sscanf(body.c_str() + colon + 1, " %llu (should be %lld)", &claimed, &present) != 2)
      continue;
    if (claimed > static_cast<unsigned long long>(present < 0 ? 0 : present) &&
        !is_placeholder(claimed)) {
      return truncated_text(claimed, present, label == "Data Size" ? "data" : label);
    }
  }
  return "";
}

// Up to n first bytes of the file (how many in *got) and its length; false when they cannot
// be read.
bool read_head(const SndfileSource& source, unsigned char* head, std::size_t n, std::size_t* got,
               long long* length) {
  if (source.data != nullptr) {
    *got = std::min(n, source.size);
    std::memcpy(head, source.data, *got);
    *length = static_cast<long long>(source.size);
    return true;
  }
  std::FILE* f = std::fopen(source.path.c_str(), "rb");
  if (f == nullptr) return false;
  *got = std::fread(head, 1, n, f);
  *length = std::fseek(f, 0, SEEK_END) == 0 ? static_cast<long long>(std::ftell(f)) : -1;
  std::fclose(f);
  return *length >= 0;
}

// A 32-bit number of a header, in either byte order.
std::uint32_t word32(const unsigned char* b, bool big_endian) {
  return big_endian ? (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                       std::uint32_t{b[2]} << 8 | b[3])
                    : (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 |
                       std::uint32_t{b[1]} << 8 | b[0]);
}

// An AU header whose data size passes the file's end: libsndfile says nothing of a size past
// 2 GB and reads no frames, so the header is checked here.
std::string au_damage(const SndfileSource& source) {
  unsigned char head[12];
  long long length = 0;
  std::size_t got = 0;
  if (!read_head(source, head, sizeof head, &got, &length) || got < sizeof head) return "";
  const bool big = std::memcmp(head, ".snd", 4) == 0;
  if (!big && std::memcmp(head, "dns.", 4) != 0) return "";
  const std::uint32_t offset = word32(head + 4, big);
  const std::uint32_t size = word32(head + 8, big);
  const long long present = length > offset ? length - offset : 0;
  if (size == 0xFFFFFFFFu || size <= present) return "";
  return truncated_text(size, present);
}

// Reads n bytes at offset of the file; false when they are not all there.
bool read_at(const SndfileSource& source, std::FILE* f, long long offset, unsigned char* out,
             std::size_t n) {
  if (source.data != nullptr) {
    if (offset < 0 || n > source.size || static_cast<std::size_t>(offset) > source.size - n)
      return false;
    std::memcpy(out, source.data + offset, n);
    return true;
  }
  return offset <= std::numeric_limits<long>::max() &&
         std::fseek(f, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

// Where the chunk named id begins, walking the chunks after a 12-byte head, and its size;
// false when it is not there (or not among the first 65536).
bool find_chunk(const SndfileSource& source, std::FILE* f, const char* id, bool big_endian,
                long long* at, std::uint32_t* size) {
  *at = 12;
  for (int i = 0; i < (1 << 16); ++i) {
    unsigned char chunk[8];
    if (!read_at(source, f, *at, chunk, sizeof chunk)) return false;
    *size = word32(chunk + 4, big_endian);
    if (std::memcmp(chunk, id, 4) == 0) return true;
    *at += 8 + static_cast<long long>(*size) + (*size & 1);
  }
  return false;
}

// A RIFF WAVE or AIFF file whose sound data chunk claims more than the file holds, found by
// walking its chunks: libsndfile's log tells of it too, but keeps only its first lines, so that
// a few hundred chunks before the data would hide the damage.
std::string chunk_damage(const SndfileSource& source) {
  unsigned char head[12];
  long long length = 0;
  std::size_t got = 0;
  if (!read_head(source, head, sizeof head, &got, &length) || got < sizeof head) return "";
  const bool riff = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
  const bool aiff = std::memcmp(head, "FORM", 4) == 0 && (std::memcmp(head + 8, "AIFF", 4) == 0 ||
                                                          std::memcmp(head + 8, "AIFC", 4) == 0);
  std::FILE* f =
      source.data != nullptr || !(riff || aiff) ? nullptr : std::fopen(source.path.c_str(), "rb");
  if (!(riff || aiff) || (source.data == nullptr && f == nullptr)) return "";
  const char* id = riff ? "data" : "SSND";
  long long at = 0;
  std::uint32_t size = 0;
  const bool found = find_chunk(source, f, id, aiff, &at, &size);
  if (f != nullptr) std::fclose(f);
  const long long present = length > at + 8 ? length - at - 8 : 0;
  if (!found || size <= present || is_placeholder(size)) return "";
  return truncated_text(size, present, id);
}

// A NIST SPHERE header whose samples pass the file's end: libsndfile reads what is there and
// says nothing, so the header's own count is checked here.
std::string nist_damage(const SndfileSource& source) {
  char head[4097] = {};
  long long length = 0;
  std::size_t got = 0;
  if (!read_head(source, reinterpret_cast<unsigned char*>(head), sizeof head - 1, &got, &length) ||
      std::strncmp(head, "NIST_1A\n", 8) != 0)
    return "";
  const auto field = [&head](const char* name, long long* value) {
    const char* at = std::strstr(head, name);
    return at != nullptr && std::sscanf(at + std::strlen(name), " -i %lld", value) == 1 &&
           *value >= 0 && *value < (1LL << 40);
  };
  long long header = 0;
  long long count = 0;
  long long channels = 0;
  long long width = 0;
  if (std::sscanf(head + 8, "%lld", &header) != 1 || header < 0 || !field("sample_count", &count) ||
      !field("channel_count", &channels) || !field("sample_n_bytes", &width))
    return "";
  if (channels > 1024 || width > 8) return "";  // libsndfile refuses those itself
  const long long present = length > header ? length - header : 0;
  const auto claimed = static_cast<unsigned long long>(count * channels * width);
  return claimed > static_cast<unsigned long long>(present) ? truncated_text(claimed, present) : "";
}

std::string log_of(SNDFILE* file) {
  std::vector<char> log(16384, 0);
  sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()) - 1);
  return damage_in_log(log.data());
}

// Grows the output as frames arrive, never by what a header claims.
class Samples {
 public:
  ~Samples() { Deallocate(data_); }
  bool push(std::int16_t v) {
    if (count_ == capacity_ && !grow()) return false;
    data_[count_++] = v;
    return true;
  }
  std::int32_t count() const { return count_; }
  std::int16_t* release() {
    if (data_ == nullptr) data_ = static_cast<std::int16_t*>(Allocate(2));
    std::int16_t* out = data_;
    data_ = nullptr;
    return out;
  }
  bool too_many() const { return too_many_; }

 private:
  bool grow() {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (capacity_ == kMax) {
      too_many_ = true;
      return false;
    }
    const std::int64_t more = capacity_ == 0 ? 65536 : std::min<std::int64_t>(2 * capacity_, kMax);
    void* bigger = Reallocate(data_, static_cast<std::uint32_t>(2 * more));
    if (bigger == nullptr) return false;
    data_ = static_cast<std::int16_t*>(bigger);
    capacity_ = static_cast<std::int32_t>(more);
    return true;
  }

  std::int16_t* data_ = nullptr;
  std::int32_t count_ = 0;
  std::int32_t capacity_ = 0;
  bool too_many_ = false;
};

constexpr int kBlockValues = 8192;

// Reads the frames as integers or as doubles; false when the output cannot hold them.
template <typename Value, typename Read, typename Mix>
bool read_frames(SNDFILE* file, int channels, int channel, Samples* out, std::int64_t* frames,
                 Read read, Mix mix) {
  const sf_count_t per_block = kBlockValues / channels > 0 ? kBlockValues / channels : 1;
  std::vector<Value> block(static_cast<std::size_t>(per_block * channels));
  for (;;) {
    const sf_count_t got = read(file, block.data(), per_block);
    if (got <= 0) return true;
    for (sf_count_t i = 0; i < got; ++i)
      if (!out->push(mix(block.data() + i * channels, channels, channel))) return false;
    *frames += got;
  }
}

}  // namespace

bool sndfile_built() {
  return true;
}

std::string sndfile_version() {
  char text[128] = {};
  sf_command(nullptr, SFC_GET_LIB_VERSION, text, sizeof text - 1);
  return text;
}

SndfileFacts sndfile_probe(const SndfileSource& source) {
  SndfileFacts facts;
  Sndfile file(source);
  if (file.get() == nullptr) {
    const int error = sf_error(nullptr);
    facts.recognised = error != SF_ERR_UNRECOGNISED_FORMAT;
    facts.reason = sf_error_number(error);
    return facts;
  }
  const SF_INFO& info = file.info();
  const int major = info.format & SF_FORMAT_TYPEMASK;
  // An MPEG stream has no header of its own: libsndfile finds frames of one in headerless
  // samples too, so such a file is left to the reader's verdict.
  if (major == SF_FORMAT_MPEG) return facts;
  facts.recognised = true;
  for (const Container& c : kContainers)
    if (c.major == major) facts.type = c.name;
  if (facts.type.empty()) {
    SF_FORMAT_INFO named{major, nullptr, nullptr};
    sf_command(nullptr, SFC_GET_FORMAT_INFO, &named, sizeof named);
    facts.type = named.name != nullptr ? named.name : "unknown";
  }
  const Coding* coding = coding_of(info.format);
  facts.encoding = major == SF_FORMAT_FLAC ? "FLAC" : coding != nullptr ? coding->words : "unknown";
  facts.bits = coding != nullptr ? coding->bits : 0;
  facts.channels = info.channels;
  facts.rate = info.samplerate;
  facts.frames = info.frames >= 0 && info.frames < SF_COUNT_MAX ? info.frames : -1;
  if (info.channels < 1 || info.samplerate < 1 || coding == nullptr) {
    facts.reason = coding == nullptr ? "an encoding that the tool does not decode"
                                     : "no channels or no sample rate in the header";
    return facts;
  }
  facts.reason = log_of(file.get());
  if (facts.reason.empty() &&
      (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_AIFF))
    facts.reason = chunk_damage(source);
  if (facts.reason.empty() && major == SF_FORMAT_AU) facts.reason = au_damage(source);
  if (facts.reason.empty() && major == SF_FORMAT_NIST) facts.reason = nist_damage(source);
  facts.opened = facts.reason.empty();
  return facts;
}

bool sndfile_read(const SndfileSource& source, int channel, std::int16_t** samples,
                  std::int32_t* count, std::string* reason) {
  *samples = nullptr;
  *count = 0;
  const SndfileFacts facts = sndfile_probe(source);
  if (!facts.opened) {
    *reason = facts.reason;
    return false;
  }
  if (channel > facts.channels) {
    *reason = "--channel " + std::to_string(channel) + ": the file has " +
              std::to_string(facts.channels) + (facts.channels == 1 ? " channel" : " channels");
    return false;
  }
  Sndfile file(source);
  if (file.get() == nullptr) {
    *reason = "cannot read: the file changed while it was read";
    return false;
  }
  Samples out;
  std::int64_t frames = 0;
  const Coding* coding = coding_of(file.info().format);
  const bool whole =
      coding->floating
          ? read_frames<double>(file.get(), facts.channels, channel, &out, &frames, sf_readf_double,
                                mix_float_frame)
          : read_frames<int>(file.get(), facts.channels, channel, &out, &frames, sf_readf_int,
                             [](const int* f, int n, int c) {
                               return mix_int_frame(reinterpret_cast<const std::int32_t*>(f), n, c);
                             });
  if (!whole) {
    *reason =
        out.too_many() ? "more than 2147483647 samples, which the reader refuses" : "out of memory";
    return false;
  }
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
    *reason = std::string("damaged or truncated: libsndfile: ") + sf_strerror(file.get());
    return false;
  }
  if (facts.frames >= 0 && frames < facts.frames) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "truncated: the header claims %" PRId64 " frames, %" PRId64 " are present",
                  facts.frames, frames);
    *reason = text;
    return false;
  }
  *count = out.count();
  *samples = out.release();
  if (*samples == nullptr) {
    *reason = "out of memory";
    return false;
  }
  return true;
}

}  // namespace kvr::tool

#else  // built without libsndfile: the tool reads the library's forms only

namespace kvr::tool {

bool sndfile_built() {
  return false;
}

std::string sndfile_version() {
  return "";
}

SndfileFacts sndfile_probe(const SndfileSource&) {
  return {};
}

bool sndfile_read(const SndfileSource&, int, std::int16_t**, std::int32_t*, std::string* reason) {
  *reason = "this kvr was built without libsndfile";
  return false;
}

}  // namespace kvr::tool

#endif
