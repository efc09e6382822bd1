// tools/kvr_info.cpp: "kvr info FILE...": what the library reads from each speech file, or why
// it refuses the file.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "include/KavroCommon.h"
#include "tools/kvr_command.h"
#include "tools/kvr_probe.h"

namespace kvr::tool {

namespace {

constexpr std::int32_t kRawRate = 11025;

std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

bool has_raw_name(const char* path) {
  const std::size_t n = std::strlen(path);
  if (n < 5) return false;  // ".raw" alone is not a raw file's name
  const char* suffix = path + n - 4;
  return kvraStricmp(suffix, ".raw") == 0 || kvraStricmp(suffix, ".pcm") == 0;
}

const char* format_tag_name(std::uint32_t tag) {
  switch (tag) {
    case 2:
      return "ADPCM";
    case 3:
      return "IEEE float";
    case 6:
      return "A-law";
    case 0x11:
      return "IMA ADPCM";
    case 0x55:
      return "MPEG layer 3";
    case 0xFFFE:
      return "extensible";
    default:
      return "unknown";
  }
}

struct FmtBody {
  std::uint32_t tag = 0, channels = 0, rate = 0, bits = 0;
};

// Judges a format the way the library's reader does: mono 8/16-bit PCM or mono 8-bit mu-law.
void judge_format(const FmtBody& fmt, SpeechProbe& probe) {
  char text[160];
  if (fmt.tag != 1 && fmt.tag != 7) {
    std::snprintf(text, sizeof text,
                  "unsupported format tag %" PRIu32 " (%s); only 1 (PCM) and 7 (mu-law) are read",
                  fmt.tag, format_tag_name(fmt.tag));
    probe.reason = text;
    return;
  }
  if (fmt.channels != 1) {
    std::snprintf(text, sizeof text, "%s (%" PRIu32 " channels); only mono is read",
                  fmt.channels == 2 ? "stereo" : "not mono", fmt.channels);
    probe.reason = text;
    return;
  }
  const bool bits_ok = fmt.tag == 1 ? (fmt.bits == 8 || fmt.bits == 16) : fmt.bits == 8;
  if (!bits_ok) {
    std::snprintf(text, sizeof text, "unsupported sample size: %" PRIu32 " bits for %s", fmt.bits,
                  fmt.tag == 1 ? "PCM (8 or 16 are read)" : "mu-law (8 is read)");
    probe.reason = text;
    return;
  }
  probe.description = fmt.tag == 7
                          ? "RIFF WAVE 8-bit mu-law"
                          : (fmt.bits == 16 ? "RIFF WAVE 16-bit PCM" : "RIFF WAVE 8-bit PCM");
  probe.readable = true;
}

// Walks the sub-chunks of a RIFF WAVE form for "fmt " and "data"; each must lie within the file.
void probe_riff(std::FILE* f, long file_size, SpeechProbe& probe) {
  unsigned char head[12];
  if (std::fread(head, 1, 12, f) != 12) {
    probe.reason = "truncated: no room for the RIFF header";
    return;
  }
  if (std::memcmp(head + 8, "WAVE", 4) != 0) {
    probe.reason = "a RIFF file, but not of the WAVE form";
    return;
  }
  FmtBody fmt;
  bool have_fmt = false;
  bool have_data = false;
  std::int64_t offset = 12;  // 64 bits: a chunk's claimed size may pass what a long holds
  while (offset + 8 <= file_size && (!have_fmt || !have_data)) {
    unsigned char chunk[8];
    if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0 || std::fread(chunk, 1, 8, f) != 8)
      break;
    const std::uint32_t size = le32(chunk + 4);
    const std::int64_t present = file_size - offset - 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !have_fmt) {
      unsigned char body[16];
      if (size < 16 || present < 16 || std::fread(body, 1, 16, f) != 16) {
        probe.reason = "truncated: the fmt chunk is too short";
        return;
      }
      fmt = {le16(body), le16(body + 2), le32(body + 4), le16(body + 14)};
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0 && !have_data) {
      if (size > present) {
        char text[120];
        std::snprintf(text, sizeof text,
                      "truncated: the data chunk claims %" PRIu32 " bytes, %" PRId64 " are present",
                      size, present);
        probe.reason = text;
        return;
      }
      have_data = true;
    }
    offset += 8 + static_cast<std::int64_t>(size);  // the reader skips no pad byte
  }
  if (!have_fmt) {
    probe.reason = "no fmt chunk (truncated or not a WAVE file)";
    return;
  }
  probe.rate = static_cast<std::int32_t>(fmt.rate);
  if (!have_data) {
    probe.reason = "no data chunk (truncated?)";
    return;
  }
  judge_format(fmt, probe);
}

void print_help(std::FILE* out) {
  std::fprintf(
      out,
      "usage: kvr info FILE...\n\n"
      "For each speech file, prints what the library reads from it: the format (RIFF WAVE\n"
      "8-bit or 16-bit PCM, 8-bit mu-law, or headerless 16-bit PCM for names ending in .raw\n"
      "or .pcm), the sample rate, the sample count and the duration. For a file that the\n"
      "library refuses, prints why on standard error.\n\n"
      "exit status: 0 all files read, 1 a file was refused, 2 bad usage\n");
}

// Prints one file's line; false when the library refuses it.
bool report(const char* path) {
  const SpeechProbe probe = probe_speech_file(path);
  if (!probe.to_reader) {
    std::fprintf(stderr, "kvr info: %s: %s\n", path, probe.reason.c_str());
    return false;
  }
  int16_t* samples = nullptr;
  std::int32_t rate = 0;
  const std::int32_t count = SpeechRead(path, 0, -1, &samples, &rate, nullptr);
  const bool read = count >= 0 && samples != nullptr;
  if (samples != nullptr) Deallocate(samples);
  if (!read) {
    std::fprintf(stderr, "kvr info: %s: %s\n", path,
                 probe.readable ? "refused by the speech file reader" : probe.reason.c_str());
    return false;
  }
  const double seconds = rate > 0 ? static_cast<double>(count) / rate : 0.0;
  std::printf("%s: %s, %" PRId32 " Hz, %" PRId32 " samples, %.3f s\n", path,
              probe.description.empty() ? "RIFF WAVE" : probe.description.c_str(), rate, count,
              seconds);
  return true;
}

int run_info(int argc, char** argv) {
  int first = 1;
  for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
    if (std::strcmp(argv[first], "--help") == 0 || std::strcmp(argv[first], "-h") == 0) {
      print_help(stdout);
      return kExitOk;
    }
    if (std::strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    }
    std::fprintf(stderr, "kvr info: unknown option '%s' (see kvr info --help)\n", argv[first]);
    return kExitUsage;
  }
  if (first >= argc) {
    std::fprintf(stderr, "kvr info: no file given (see kvr info --help)\n");
    return kExitUsage;
  }
  bool all_read = true;
  for (int i = first; i < argc; ++i) all_read = report(argv[i]) && all_read;
  return all_read ? kExitOk : kExitFailure;
}

const Registrar kInfo({"info", "show the format, rate and length of speech files", run_info});

}  // namespace

SpeechProbe probe_speech_file(const char* path) {
  SpeechProbe probe;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    probe.reason = std::string("cannot open: ") + std::strerror(errno);
    return probe;
  }
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::rewind(f);
  if (size < 0) {
    probe.reason = "cannot read: not a regular file";
  } else if (has_raw_name(path)) {
    probe.to_reader = probe.readable = probe.raw = true;
    probe.description = "raw 16-bit PCM (by its name)";
    probe.rate = kRawRate;
  } else {
    unsigned char magic[7];
    const std::size_t got = std::fread(magic, 1, sizeof magic, f);
    const int read_error = std::ferror(f) ? errno : 0;
    std::rewind(f);
    if (read_error != 0) {
      probe.reason = std::string("cannot read: ") + std::strerror(read_error);
    } else if (got < sizeof magic) {
      probe.reason = "truncated: shorter than any speech file header";
    } else if (std::memcmp(magic, "NIST_1A", 7) == 0) {
      probe.reason = "a NIST SPHERE file, which the library does not read";
    } else if (std::memcmp(magic, "RIFF", 4) != 0) {
      probe.reason = "unknown file type (not RIFF WAVE, and no .raw or .pcm name)";
    } else {
      probe.to_reader = true;
      probe_riff(f, size, probe);
    }
  }
  std::fclose(f);
  return probe;
}

}  // namespace kvr::tool
