// tools/kvr_play.cpp: `kvr play`: plays speech files on the default audio device through the
// audio-out object, with a progress line (elapsed and total time) when stderr is a terminal.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KavroCommon.h"
#include "platform/device.h"
#include "tools/kvr_command.h"

namespace kvr::tool {
namespace {

constexpr const char* kUsage =
    "usage: kvr play [--gain LEVEL] FILE...\n"
    "Plays speech files (RIFF WAVE, or raw 16-bit PCM at 11025 samples/s when the name ends in\n"
    ".raw or .pcm) on the default audio device, one after the other.\n"
    "  --gain LEVEL  0 to 100: 50 leaves the samples as they are, 0 silences, 100 doubles\n";

struct Options {
  int gain = 50;
  std::vector<const char*> files;
};

bool parse_level(const char* text, int* level) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 100) return false;
  *level = static_cast<int>(value);
  return true;
}

// 0 when parsed, else the exit code to return.
int parse(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return -1;
    }
    if (std::strcmp(argv[i], "--gain") == 0) {
      if (i + 1 >= argc || !parse_level(argv[i + 1], &options->gain)) {
        std::fprintf(stderr, "kvr play: --gain needs a level from 0 to 100\n%s", kUsage);
        return kExitUsage;
      }
      ++i;
    } else if (std::strncmp(argv[i], "--", 2) == 0 && argv[i][2] != '\0') {
      std::fprintf(stderr, "kvr play: unknown option '%s'\n%s", argv[i], kUsage);
      return kExitUsage;
    } else {
      options->files.push_back(argv[i]);
    }
  }
  if (options->files.empty()) {
    std::fprintf(stderr, "kvr play: no file given\n%s", kUsage);
    return kExitUsage;
  }
  return 0;
}

// Asks the device layer whether the format can be played at all, so that a missing device is
// reported instead of a silent playback.
int probe_device(int32_t rate) {
  const auto r = static_cast<std::uint32_t>(rate);
  const platform::PcmFormat format{1, 1, r, r * 2, 2, 16, 0};
  platform::Device* device = nullptr;
  const int result = platform::device_open(&device, format);
  if (result == platform::kDeviceOk) platform::device_close(device);
  return result;
}

void print_time(std::FILE* out, double seconds) {
  const int tenths = static_cast<int>(seconds * 10 + 0.5);
  std::fprintf(out, "%d:%02d.%d", tenths / 600, tenths / 10 % 60, tenths % 10);
}

void show_progress(const char* path, double elapsed, double total) {
  std::fprintf(stderr, "\r%s  ", path);
  print_time(stderr, elapsed < total ? elapsed : total);
  std::fputs(" / ", stderr);
  print_time(stderr, total);
  std::fflush(stderr);
}

// Plays one wave in blocks of a tenth of a second, updating the progress line between blocks.
void play_wave(KvrAudioOut* object, const KvtWave* wave, const char* path, bool progress) {
  const double total = static_cast<double>(wave->sampleCount) / wave->sampleRate;
  const int32_t block = wave->sampleRate / 10 > 0 ? wave->sampleRate / 10 : 1;
  const auto* samples = static_cast<const int16_t*>(wave->samples);
  const auto start = std::chrono::steady_clock::now();
  KvrAudioOutOpenStreaming(object, nullptr, wave->sampleRate, 2, 1);
  for (int32_t at = 0; at < wave->sampleCount; at += block) {
    const int32_t n = wave->sampleCount - at < block ? wave->sampleCount - at : block;
    KvrAudioOutPlayStreaming(object, samples + at, n);
    if (progress) {
      const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      show_progress(path, elapsed.count(), total);
    }
  }
  KvrAudioOutCloseStreaming(object);  // returns once everything has been played
  if (progress) {
    show_progress(path, total, total);
    std::fputc('\n', stderr);
  }
}

int run_play(int argc, char** argv) {
  Options options;
  if (const int code = parse(argc, argv, &options)) return code < 0 ? kExitOk : code;
  const bool progress = platform::stream_is_terminal(stderr);
  KvrAudioOut* object = KvrAudioOutCreate();
  if (object == nullptr) {
    std::fprintf(stderr, "kvr play: out of memory\n");
    return kExitFailure;
  }
  int exit_code = kExitOk;
  for (const char* path : options.files) {
    int16_t* samples = nullptr;
    int32_t rate = 0;
    const int32_t count = SpeechRead(path, -1, -1, &samples, &rate, nullptr);
    if (count <= 0 || rate <= 0) {
      Deallocate(samples);
      std::fprintf(stderr, "kvr play: %s: cannot read it as a speech file\n", path);
      exit_code = kExitFailure;
      continue;
    }
    const int device = probe_device(rate);
    if (device != platform::kDeviceOk) {
      Deallocate(samples);
      std::fprintf(stderr, "kvr play: no audio device could be opened (%s)\n",
                   platform::device_error_text(device));
      exit_code = kExitFailure;
      break;
    }
    KvtWave* wave = KVTWaveAlloc(samples, count, rate);
    if (wave == nullptr) {
      Deallocate(samples);
      std::fprintf(stderr, "kvr play: out of memory\n");
      exit_code = kExitFailure;
      break;
    }
    KVTGain(wave, options.gain);
    play_wave(object, wave, path, progress);
    KVTWaveFree(wave);
  }
  KvrAudioOutDestroy(object);
  return exit_code;
}

const Registrar kRegistrar{Command{"play", "play speech files on the audio device", run_play}};

}  // namespace
}  // namespace kvr::tool
