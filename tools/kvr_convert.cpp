// tools/kvr_convert.cpp: "kvr convert IN OUT [--rate HZ] [--gain LEVEL] [--start MS] [--end MS]
// [--mulaw]": reads a speech file, resamples it, changes its level and writes it as RIFF WAVE or
// headerless mu-law.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/KavroCommon.h"
#include "tools/kvr_command.h"
#include "tools/kvr_probe.h"

namespace kvr::tool {

namespace {

constexpr std::int32_t kRiffWaveType = 3;        // the only file type SpeechWrite writes
constexpr std::int32_t kMaxRate = 768000;        // beyond any audio device
constexpr std::int64_t kMaxResampled = 2147483;  // source samples the resampler's positions reach

struct Options {
  const char* in = nullptr;
  const char* out = nullptr;
  std::int32_t rate = 0;  // 0: keep the file's rate
  std::int32_t gain = 50;
  std::int32_t start_ms = 0;
  std::int32_t end_ms = -1;
  bool has_window = false;
  bool mulaw = false;
};

void print_help(std::FILE* out) {
  std::fprintf(out,
               "usage: kvr convert IN OUT [--rate HZ] [--gain LEVEL] [--start MS] [--end MS] "
               "[--mulaw]\n\n"
               "Reads the speech file IN as the library does (RIFF WAVE 8/16-bit PCM or mu-law,\n"
               "or headerless 16-bit PCM at 11025 Hz for names ending in .raw or .pcm) and writes\n"
               "OUT as a 16-bit mono RIFF WAVE file.\n\n"
               "  --rate HZ      resample to HZ samples per second (linear interpolation)\n"
               "  --gain LEVEL   level 0..100: 50 keeps the samples, 0 silences, 100 doubles\n"
               "  --start MS     keep the samples from MS milliseconds on (RIFF WAVE input)\n"
               "  --end MS       keep the samples up to MS milliseconds (RIFF WAVE input)\n"
               "  --mulaw        write headerless mu-law bytes, one per sample, instead\n\n"
               "exit status: 0 written, 1 the file could not be read or written, 2 bad usage\n");
}

bool parse_number(const char* text, std::int32_t low, std::int32_t high, std::int32_t* value) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = static_cast<std::int32_t>(v);
  return true;
}

int usage_error(const char* what, const char* arg) {
  std::fprintf(stderr, "kvr convert: %s%s%s (see kvr convert --help)\n", what, arg ? ": " : "",
               arg ? arg : "");
  return kExitUsage;
}

// Fills options from the command line; a usage exit code otherwise, or -1 when help was shown.
int parse(int argc, char** argv, Options* o) {
  struct NumberOption {
    const char* name;
    std::int32_t low, high;
    std::int32_t* value;
  };
  const NumberOption numbers[] = {{"--rate", 1, kMaxRate, &o->rate},
                                  {"--gain", 0, 100, &o->gain},
                                  {"--start", 0, INT32_MAX, &o->start_ms},
                                  {"--end", 0, INT32_MAX, &o->end_ms}};
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!options_done && arg[0] == '-' && arg[1] != '\0') {
      if (std::strcmp(arg, "--") == 0) {
        options_done = true;
        continue;
      }
      if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
        print_help(stdout);
        return -1;
      }
      if (std::strcmp(arg, "--mulaw") == 0) {
        o->mulaw = true;
        continue;
      }
      const NumberOption* match = nullptr;
      for (const NumberOption& n : numbers)
        if (std::strcmp(arg, n.name) == 0) match = &n;
      if (match == nullptr) return usage_error("unknown option", arg);
      if (i + 1 >= argc) return usage_error("a number must follow", arg);
      if (!parse_number(argv[++i], match->low, match->high, match->value)) {
        char what[96];
        std::snprintf(what, sizeof what, "%s takes a whole number from %" PRId32 " to %" PRId32,
                      match->name, match->low, match->high);
        return usage_error(what, argv[i]);
      }
      if (match->value == &o->start_ms || match->value == &o->end_ms) o->has_window = true;
      continue;
    }
    if (o->in == nullptr) {
      o->in = arg;
    } else if (o->out == nullptr) {
      o->out = arg;
    } else {
      return usage_error("one input and one output file are taken; extra argument", arg);
    }
  }
  if (o->out == nullptr) return usage_error("an input and an output file are needed", nullptr);
  if (o->end_ms >= 0 && o->end_ms < o->start_ms)
    return usage_error("--end lies before --start", nullptr);
  return kExitOk;
}

int failure(const char* path, const std::string& reason) {
  std::fprintf(stderr, "kvr convert: %s: %s\n", path, reason.c_str());
  return kExitFailure;
}

// The window's millisecond products are formed in 32 bits by the reader.
bool window_fits(const Options& o, std::int32_t rate) {
  if (!o.has_window || rate <= 0) return true;
  const std::int64_t last = o.end_ms >= 0 ? o.end_ms : o.start_ms;
  return static_cast<std::int64_t>(rate) * last + 500 <= INT32_MAX;
}

// Replaces *samples with a copy at the new rate.
bool resample(int16_t** samples, std::int32_t* count, std::int32_t from, std::int32_t to) {
  void* out = nullptr;
  std::int32_t out_count = 0;
  if (LinearConvertSampleRate(*samples, static_cast<std::uint32_t>(*count), &out, &out_count, from,
                              to, 2) != 0)
    return false;
  Deallocate(*samples);
  *samples = static_cast<int16_t*>(out);
  *count = out_count;
  return true;
}

// Changes the level in place through a wave record that only lends the samples.
bool apply_gain(int16_t* samples, std::int32_t count, std::int32_t rate, std::int32_t level) {
  KvtWave* wave = KVTWaveAlloc(samples, count, rate);
  if (wave == nullptr) return false;
  const std::int32_t result = KVTGain(wave, level);
  wave->samples = nullptr;
  KVTWaveFree(wave);
  return result == 0;
}

bool write_mulaw(const char* path, const int16_t* samples, std::int32_t count) {
  MemFile* out = MemFileOpen(path, "wb");
  if (out == nullptr) return false;
  const std::int32_t written = Write_MuLaw_Data(samples, count, out);
  const bool flushed = MemFileFlush(out) == 0 && MemFileError(out) == 0;
  MemFileClose(out);
  return written == count && flushed;
}

int convert(const Options& o) {
  const SpeechProbe probe = probe_speech_file(o.in);
  if (!probe.to_reader) return failure(o.in, probe.reason);
  if (o.has_window && probe.raw) {
    std::fprintf(stderr, "kvr convert: %s: --start and --end apply to RIFF WAVE files only\n",
                 o.in);
    return kExitUsage;
  }
  if (!window_fits(o, probe.rate))
    return failure(o.in, "--start/--end lie beyond what the reader can time");

  int16_t* samples = nullptr;
  std::int32_t rate = 0;
  std::int32_t count =
      SpeechRead(o.in, o.start_ms, o.has_window ? o.end_ms : -1, &samples, &rate, nullptr);
  if (count < 0 || samples == nullptr) {
    if (samples != nullptr) Deallocate(samples);
    return failure(o.in, probe.readable ? "refused by the speech file reader" : probe.reason);
  }
  int status = kExitOk;
  if (o.rate != 0 && o.rate != rate) {
    if (rate <= 0) {
      status = failure(o.in, "has no sample rate to convert from");
    } else if (count == 0) {
      rate = o.rate;  // nothing to interpolate: only the header changes
    } else if (count >= kMaxResampled) {
      status = failure(o.in, "too long to resample (more than 2147482 samples)");
    } else if (!resample(&samples, &count, rate, o.rate)) {
      status = failure(o.in, "cannot resample: the result would be too large, or memory ran out");
    } else {
      rate = o.rate;
    }
  }
  if (status == kExitOk && o.gain != 50 && !apply_gain(samples, count, rate, o.gain))
    status = failure(o.in, "the gain could not be applied (out of memory)");
  if (status == kExitOk) {
    errno = 0;
    const bool written =
        o.mulaw ? write_mulaw(o.out, samples, count)
                : SpeechWrite(o.out, -1, -1, samples, count, rate, kRiffWaveType, 0, 0) == 0;
    if (!written)
      status = failure(o.out, std::string("cannot write: ") +
                                  (errno != 0 ? std::strerror(errno) : "write failed"));
  }
  Deallocate(samples);
  return status;
}

int run_convert(int argc, char** argv) {
  Options options;
  const int parsed = parse(argc, argv, &options);
  if (parsed != kExitOk) return parsed < 0 ? kExitOk : parsed;
  return convert(options);
}

const Registrar kConvert({"convert",
                          "resample, change the level of, cut or re-encode a speech file",
                          run_convert});

}  // namespace
}  // namespace kvr::tool
