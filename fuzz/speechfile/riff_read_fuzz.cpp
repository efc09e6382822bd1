// fuzz/speechfile/riff_read_fuzz.cpp: SpeechReadFP over the input, whole and windowed, as a memory,
// a disk and an unknown-length stream: the three must give the same samples.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KavroCommon.h"
#include "fuzz/common/stream_kinds.h"

namespace {

struct Read {
  std::int32_t n;
  std::int32_t rate;
  std::vector<std::int16_t> samples;
  bool operator==(const Read&) const = default;
};

// Reads the bytes as one kind of stream; the stream is closed by SpeechReadFP.
Read read_once(kvr_fuzz::Kind kind, const std::vector<char>& bytes, std::int32_t start_ms,
               std::int32_t end_ms) {
  kvr_fuzz::KindStream stream(kind, bytes);
  Read r{-2, 0, {}};
  if (stream.get() == nullptr) return r;
  std::int16_t* samples = nullptr;
  std::int32_t reserved = 1;
  r.n = SpeechReadFP(stream.release(), start_ms, end_ms, &samples, &r.rate, &reserved);
  if (reserved != 0) __builtin_trap();
  if (r.n < 0 && samples != nullptr) __builtin_trap();
  // Every sample handed out is read, so that a short buffer shows.
  if (r.n > 0) r.samples.assign(samples, samples + r.n);
  if (r.n < 0) r.rate = 0;
  Deallocate(samples);
  return r;
}

void read_three_ways(const std::vector<char>& bytes, std::int32_t start_ms, std::int32_t end_ms) {
  const Read memory = read_once(kvr_fuzz::Kind::kMemory, bytes, start_ms, end_ms);
  kvr_fuzz::agree(memory == read_once(kvr_fuzz::Kind::kDisk, bytes, start_ms, end_ms));
  if (bytes.empty()) return;
  kvr_fuzz::agree(memory == read_once(kvr_fuzz::Kind::kUnknownLength, bytes, start_ms, end_ms));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 22)) return 0;
  std::vector<char> bytes(data, data + size);
  // Other files only print the unknown-type message; the RIFF paths are what is searched.
  if (size >= 7 && std::memcmp(bytes.data(), "NIST_1A", 7) != 0)
    std::memcpy(bytes.data(), "RIFF", 4);
  read_three_ways(bytes, 0, -1);
  // A window taken from the input's last bytes.
  std::int32_t start_ms = 0;
  std::int32_t end_ms = -1;
  if (size >= 8) {
    std::memcpy(&start_ms, data + size - 8, 4);
    std::memcpy(&end_ms, data + size - 4, 4);
    start_ms %= 100000;
    end_ms %= 100000;
  }
  read_three_ways(bytes, start_ms, end_ms);
  return 0;
}
