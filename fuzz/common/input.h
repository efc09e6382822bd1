// fuzz/common/input.h: a fuzz input read as a sequence of arguments; past its end every argument
// is 0, so a short input still drives a whole run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvr_fuzz {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  bool done() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  // Four bytes, most significant first.
  std::int32_t word() {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | byte();
    return static_cast<std::int32_t>(w);
  }
  // Within +-32K: positions stay small, so buffers do too.
  std::int32_t small_offset() {
    const auto hi = static_cast<std::int8_t>(byte());
    return hi * 256 + byte();
  }
  // Up to max bytes of the input as a block of samples, its length taken from the next byte.
  std::vector<std::uint8_t> block(std::size_t max) {
    std::size_t n = byte() % (max + 1);
    if (n > size - at) n = size - at;
    std::vector<std::uint8_t> b(data + at, data + at + n);
    at += n;
    return b;
  }
};

}  // namespace kvr_fuzz
