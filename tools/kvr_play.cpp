// tools/kvr_play.cpp: `kvr play`: plays speech files on the default or a named audio device
// through the audio-out object, with a progress line (elapsed and total time) when stderr is a
// terminal; what the device did comes from the object's playback outcome.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KavroCommon.h"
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
constexpr std::size_t kDeviceNameMax = KVR_AUDIO_DEVICE_NAME_MAX;

void print_help(std::FILE* out) {
  std::fprintf(
      out,
      "usage: kvr play [-d NAME] [-g LEVEL] [--raw-rate HZ] [--channel N] FILE...\n\n"
      "Plays speech files on the audio device, one after the other: RIFF WAVE 8/16-bit\n"
      "PCM or 8-bit mu-law, headerless 16-bit PCM for names ending in .raw or .pcm, headerless\n"
      "mu-law for .ul, .mulaw or .mu, headerless A-law for .al or .alaw (all at --raw-rate), and\n"
      "any other audio file that libsndfile reads, as kvr convert reads it (mono by the mean\n"
      "of its channels). FILE '-' is standard input. A file that cannot be read is skipped with\n"
      "the reason kvr info gives.\n"
      "On a terminal, a progress line shows the time played.\n\n"
      "  -d, --device NAME  the output device (kvr devices lists them): an ALSA PCM name on\n"
      "                     Linux, a number or the start of a device's name on Windows;\n"
      "                     default: $KAVRO_AUDIO_DEVICE, else the system's default device\n"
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
  const char* device = nullptr;
  std::int32_t gain = 50;
  InputOptions input;
  // Pointers into argv, not copies.
  std::vector<const char*> files;
};

// -1 when parsed, else the exit code to return.
int parse(int argc, char** argv, Options* options) {
  const CommandLine line{kCommand,
                         "d:g:",
                         {{"device", required_argument, nullptr, 'd'},
                          {"gain", required_argument, nullptr, 'g'},
                          {"raw-rate", required_argument, nullptr, kRawRate},
                          {"channel", required_argument, nullptr, kChannel}},
                         print_help};
  int first = 0;
  const int parsed = parse_command_line(
      line, argc, argv,
      [options](int code, const char* value) -> std::string {
        if (code == 'd') {
          if (value[0] == '\0') return "--device takes a device's name, not ''";
          if (std::strlen(value) > kDeviceNameMax) {
            return "--device takes a name of at most " + std::to_string(kDeviceNameMax) + " bytes";
          }
          options->device = value;
          return "";
        }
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

KvrAudioOutcome outcome_of(const KvrAudioOut* object) {
  KvrAudioOutcome outcome{};
  KvrAudioOutGetOutcome(object, &outcome);
  return outcome;
}

// How a playback ended: played, no device opened (reason), or the device lost part way.
struct Played {
  bool opened = true;
  bool lost = false;
  double lost_after = 0;  // seconds of the file the device had taken when it was lost
  std::string reason;
};

// Plays one wave in blocks of a tenth of a second, updating the progress line between blocks.
// The library's calls succeed silently on a device that does not open or goes away, so the
// object's outcome tells: a device that did not open plays nothing, and a loss stops the file.
Played play_wave(KvrAudioOut* object, const KvtWave* wave, const char* path,
                 ProgressLine& progress) {
  const double total = static_cast<double>(wave->sampleCount) / wave->sampleRate;
  const int32_t block = wave->sampleRate / 10 > 0 ? wave->sampleRate / 10 : 1;
  const auto* samples = static_cast<const int16_t*>(wave->samples);
  const auto start = std::chrono::steady_clock::now();
  const auto seconds = [start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  Played played;
  KvrAudioOutOpenStreaming(object, nullptr, wave->sampleRate, 2, 1);
  KvrAudioOutcome outcome = outcome_of(object);
  if (outcome.device != KVR_AUDIO_DEVICE_OPENED) {
    KvrAudioOutCloseStreaming(object);
    played.opened = false;
    played.reason = outcome.reason;
    return played;
  }
  for (int32_t at = 0; at < wave->sampleCount && outcome.lost == 0; at += block) {
    const int32_t n = wave->sampleCount - at < block ? wave->sampleCount - at : block;
    KvrAudioOutPlayStreaming(object, samples + at, n);
    outcome = outcome_of(object);
    progress.show(progress_text(path, seconds(), total));
  }
  KvrAudioOutCloseStreaming(object);  // returns once everything has been played
  outcome = outcome_of(object);
  played.lost = outcome.lost != 0;
  played.lost_after = static_cast<double>(outcome.samplesAtLoss) / wave->sampleRate;
  if (played.lost) {
    progress.clear();  // the message about the loss follows
  } else {
    progress.show(progress_text(path, total, total), true);
    progress.keep();
  }
  return played;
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
  if (options.device != nullptr && KvrAudioOutSetDevice(object, options.device) != 0) {
    std::fprintf(stderr, "kvr play: the device cannot be chosen\n");
    KvrAudioOutDestroy(object);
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
    KvtWave* wave = KVTWaveAlloc(samples, count, rate);
    if (wave == nullptr) {
      Deallocate(samples);
      std::fprintf(stderr, "kvr play: out of memory\n");
      exit_code = kExitFailure;
      break;
    }
    KVTGain(wave, options.gain);
    const Played played = play_wave(object, wave, path, progress);
    KVTWaveFree(wave);
    if (!played.opened) {
      std::fprintf(stderr, "kvr play: no audio device could be opened (%s)\n",
                   played.reason.c_str());
      exit_code = kExitFailure;
      break;
    }
    if (played.lost) {
      char text[80];
      std::snprintf(text, sizeof text, "the audio device was lost after %.1f s", played.lost_after);
      file_error(kCommand, path, text);
      exit_code = kExitFailure;
      break;
    }
  }
  KvrAudioOutDestroy(object);
  return exit_code;
}

// run_play has internal linkage, so the command is reached only through the pointer handed over
// here during static initialization.
const Registrar kRegistrar{Command{"play", "play speech files on the audio device", run_play}};

}  // namespace
}  // namespace kvr::tool
