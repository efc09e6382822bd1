// tests/audioout/soundserver_player.cpp: plays files of raw samples on one audio-out object, one
// playback after the other, for the sound-server check (which cannot load the library into its
// own interpreter under the sanitizers).
//   soundserver_player RATE WIDTH BLOCK FILE...
// WIDTH 1 or 2 bytes a sample; BLOCK 0 plays each file with one raw-data call (16-bit only),
// else streams it in blocks of BLOCK samples. After each playback the object's outcome is read:
// a device that did not open ends the player with exit 4, one lost with exit 3 (streaming stops
// at the loss), each with a line on stderr.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "KavroCommon.h"

namespace {

// 0 when the playback went through, else the exit code, with the line on stderr.
int check_outcome(const KvrAudioOut* object, const char* path) {
  KvrAudioOutcome outcome{};
  if (KvrAudioOutGetOutcome(object, &outcome) != 0) return 1;
  if (outcome.device != KVR_AUDIO_DEVICE_OPENED) {
    std::fprintf(stderr, "soundserver_player: %s: not opened (%s)\n", path, outcome.reason);
    return 4;
  }
  if (outcome.lost != 0) {
    std::fprintf(stderr, "soundserver_player: %s: lost after %lld samples\n", path,
                 static_cast<long long>(outcome.samplesAtLoss));
    return 3;
  }
  return 0;
}

bool lost(const KvrAudioOut* object) {
  KvrAudioOutcome outcome{};
  return KvrAudioOutGetOutcome(object, &outcome) == 0 && outcome.lost != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: soundserver_player RATE WIDTH BLOCK FILE...\n");
    return 2;
  }
  const auto rate = static_cast<int32_t>(std::atoi(argv[1]));
  const auto width = static_cast<int32_t>(std::atoi(argv[2]));
  const auto block = static_cast<int32_t>(std::atoi(argv[3]));
  if (rate <= 0 || (width != 1 && width != 2) || block < 0 || (block == 0 && width != 2)) {
    std::fprintf(stderr, "soundserver_player: bad arguments\n");
    return 2;
  }
  KvrAudioOut* object = KvrAudioOutCreate();
  for (int i = 4; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    const auto count = static_cast<int32_t>(bytes.size() / static_cast<std::size_t>(width));
    if (!in || count == 0) {
      std::fprintf(stderr, "soundserver_player: %s: nothing to play\n", argv[i]);
      return 1;
    }
    if (block == 0) {
      std::vector<int16_t> samples(static_cast<std::size_t>(count));
      std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(samples.data()));
      KvrAudioOutPlayRawData(object, samples.data(), count, rate);
    } else {
      KvrAudioOutOpenStreaming(object, nullptr, rate, width, 1);
      for (int32_t at = 0; at < count && !lost(object); at += block) {
        const int32_t n = count - at < block ? count - at : block;
        KvrAudioOutPlayStreaming(object, bytes.data() + static_cast<std::size_t>(at) * width, n);
      }
      KvrAudioOutCloseStreaming(object);
    }
    if (const int code = check_outcome(object, argv[i]); code != 0) {
      KvrAudioOutDestroy(object);
      return code;
    }
  }
  KvrAudioOutDestroy(object);
  return 0;
}
