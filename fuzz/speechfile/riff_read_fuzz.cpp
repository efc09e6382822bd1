// riff_read_fuzz.cpp: SpeechReadFP over a memory stream holding the input, whole and windowed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KavroCommon.h"

namespace {

// Reads the bytes as a private memory file; the stream is closed by SpeechReadFP.
void read_once(std::vector<char>& bytes, std::int32_t start_ms, std::int32_t end_ms) {
  KvrMemFileMapping map[2] = {
      {KVR_MF_STATIC, static_cast<std::int32_t>(bytes.size()), "fuzz.wav", bytes.data()},
      {0, 0, nullptr, nullptr}};
  MemFile* stream = MemFileOpenPrivate(map, "fuzz.wav", "rb");
  if (stream == nullptr) return;
  std::int16_t* samples = nullptr;
  std::int32_t rate = 0;
  std::int32_t reserved = 1;
  const std::int32_t n = SpeechReadFP(stream, start_ms, end_ms, &samples, &rate, &reserved);
  if (reserved != 0) __builtin_trap();
  if (n < 0 && samples != nullptr) __builtin_trap();
  if (n > 0) {
    // Touch every sample handed out, so that a short buffer shows.
    volatile std::int32_t sum = 0;
    for (std::int32_t i = 0; i < n; ++i) sum = sum + samples[i];
  }
  Deallocate(samples);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 24)) return 0;
  std::vector<char> bytes(data, data + size);
  // Other files only print the unknown-type message; the RIFF paths are what is searched.
  if (size >= 7 && std::memcmp(bytes.data(), "NIST_1A", 7) != 0)
    std::memcpy(bytes.data(), "RIFF", 4);
  read_once(bytes, 0, -1);
  // A window taken from the input's last bytes.
  std::int32_t start_ms = 0;
  std::int32_t end_ms = -1;
  if (size >= 8) {
    std::memcpy(&start_ms, data + size - 8, 4);
    std::memcpy(&end_ms, data + size - 4, 4);
    start_ms %= 100000;
    end_ms %= 100000;
  }
  read_once(bytes, start_ms, end_ms);
  return 0;
}
