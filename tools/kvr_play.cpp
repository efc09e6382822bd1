// tools/kvr_play.cpp: `kvr play`: plays speech files on the default audio device through the
// audio-out object, with a progress line (elapsed and total time) when stderr is a terminal.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "platform/device.h"
#include "platform/tool/tool.h"
#include "tools/kvr_command.h"
#include "tools/kvr_input.h"
#include "tools/kvr_options.h"
#include "tools/kvr_progress.h"

namespace kvr::tool {
namespace {

constexpr const char* kCommand = "play";
constexpr int kRawRate = kLongOnly + 1;
constexpr int kChannel = kLongOnly + 2;

void print_help(std::FILE* out) {
  std::fprintf(
      out,
      "usage: kvr play [-g LEVEL] [--raw-rate HZ] [--channel N] FILE...\n\n"
      "Plays speech files on the default audio device, one after the other: RIFF WAVE 8/16-bit\n"
      "PCM or 8-bit mu-law, headerless 16-bit PCM for names ending in .raw or .pcm, headerless\n"
      "mu-law for .ul, .mulaw or .mu, headerless A-law for .al or .alaw (all at --raw-rate), and\n"
      "any other audio file that libsndfile reads, as kvr convert reads it (mono by the mean\n"
      "of its channels). FILE '-' is standard input. A file that cannot be read is skipped with\n"
      "the reason kvr info gives.\n"
      "On a terminal, a progress line shows the time played.\n\n"
      "  -g, --gain LEVEL   level 0..100: 50 leaves the samples as they are, 0 silences,\n"
      "                     100 doubles\n"
      "      --raw-rate HZ  the rate of headerless input (default 11025); standard input that\n"
      "                     does not begin with RIFF is then read as headerless 16-bit PCM\n"
      "      --channel N    play channel N (1 is the first) of a file of several channels,\n"
      "                     instead of their mean\n"
      "  -h, --help         show this text\n"
      "      --version      show the version\n\n"
      "exit status: 0 every file played, 1 a file unreadable, no audio device or the device\n"
      "lost during playback, 2 bad usage\n");
}

struct Options {
  std::int32_t gain = 50;
  InputOptions input;
  std::vector<const char*> files;
};

// -1 when parsed, else the exit code to return.
int parse(int argc, char** argv, Options* options) {
  const CommandLine line{kCommand,
                         "g:",
                         {{"gain", required_argument, nullptr, 'g'},
                          {"raw-rate", required_argument, nullptr, kRawRate},
                          {"channel", required_argument, nullptr, kChannel}},
                         print_help};
  int first = 0;
  const int parsed = parse_command_line(
      line, argc, argv,
      [options](int code, const char* value) -> std::string {
        if (code == 'g' && !parse_number(value, 0, 100, &options->gain))
          return number_error("--gain", 0, 100, value);
        if (code == kRawRate) return take_raw_rate(value, &options->input);
        if (code == kChannel) return take_channel(value, &options->input);
        return "";
      },
      &first);
  if (parsed >= 0) return parsed;
  for (int i = first; i < argc; ++i) options->files.push_back(argv[i]);
  if (options->files.empty()) return usage_error(kCommand, "no file given");
  int stdin_uses = 0;
  for (const char* f : options->files) stdin_uses += std::strcmp(f, "-") == 0;
  if (stdin_uses > 1) return usage_error(kCommand, "standard input ('-') can be read only once");
  return -1;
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

// "1:02.5": minutes, seconds and tenths.
std::string time_text(double seconds) {
  const int tenths = static_cast<int>(seconds * 10 + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d.%d", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

// "name  0:01.2 / 0:04.8".
std::string progress_text(const char* path, double elapsed, double total) {
  return shown_name(path) + "  " + time_text(elapsed < total ? elapsed : total) + " / " +
         time_text(total);
}

// Plays one wave in blocks of a tenth of a second, updating the progress line between blocks.
// The library's calls succeed silently on a device that went away, so the device layer's count
// of lost devices tells: false then, with the seconds played until the loss was seen.
bool play_wave(KvrAudioOut* object, const KvtWave* wave, const char* path, ProgressLine& progress,
               double* lost_after) {
  const double total = static_cast<double>(wave->sampleCount) / wave->sampleRate;
  const int32_t block = wave->sampleRate / 10 > 0 ? wave->sampleRate / 10 : 1;
  const auto* samples = static_cast<const int16_t*>(wave->samples);
  const std::uint32_t losses = platform::device_losses();
  const auto start = std::chrono::steady_clock::now();
  const auto seconds = [start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  KvrAudioOutOpenStreaming(object, nullptr, wave->sampleRate, 2, 1);
  bool lost = false;
  for (int32_t at = 0; at < wave->sampleCount && !lost; at += block) {
    const int32_t n = wave->sampleCount - at < block ? wave->sampleCount - at : block;
    KvrAudioOutPlayStreaming(object, samples + at, n);
    lost = platform::device_losses() != losses;
    if (lost) *lost_after = seconds();
    progress.show(progress_text(path, seconds(), total));
  }
  KvrAudioOutCloseStreaming(object);  // returns once everything has been played
  if (!lost && platform::device_losses() != losses) {
    lost = true;
    *lost_after = seconds();
  }
  if (lost) {
    progress.clear();  // the message about the loss follows
  } else {
    progress.show(progress_text(path, total, total), true);
    progress.keep();
  }
  return !lost;
}

int run_play(int argc, char** argv) {
  Options options;
  if (const int code = parse(argc, argv, &options); code >= 0) return code;
  ProgressLine progress(platform::stream_is_terminal(stderr));
  KvrAudioOut* object = KvrAudioOutCreate();
  if (object == nullptr) {
    std::fprintf(stderr, "kvr play: out of memory\n");
    return kExitFailure;
  }
  int exit_code = kExitOk;
  for (const char* path : options.files) {
    // The reader is asked only about files that the probe found readable, so its own message
    // for an unknown type never appears beside the tool's.
    Input input(path, options.input);
    int16_t* samples = nullptr;
    int32_t count = 0;
    int32_t rate = 0;
    std::string reason;
    if (!input.read(&samples, &count, &rate, &reason)) {
      file_error(kCommand, path, reason);
      exit_code = kExitFailure;
      continue;
    }
    if (count == 0) {  // nothing to play
      Deallocate(samples);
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
    double lost_after = 0;
    const bool played = play_wave(object, wave, path, progress, &lost_after);
    KVTWaveFree(wave);
    if (!played) {
      char text[80];
      std::snprintf(text, sizeof text, "the audio device was lost after %.1f s", lost_after);
      file_error(kCommand, path, text);
      exit_code = kExitFailure;
      break;
    }
  }
  KvrAudioOutDestroy(object);
  return exit_code;
}

const Registrar kRegistrar{Command{"play", "play speech files on the audio device", run_play}};

}  // namespace
}  // namespace kvr::tool
