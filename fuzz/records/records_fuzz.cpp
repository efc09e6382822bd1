// fuzz/records/records_fuzz.cpp: the record readers over arbitrary bytes as a memory, a disk and
// an unknown-length stream. The first byte gives how many operation bytes follow; the rest of the
// input is the stream. Every read that succeeds is checked against the bytes it consumed, and the
// three kinds must give the same results.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "fuzz/common/stream_kinds.h"

namespace {

struct Stream {
  const std::uint8_t* bytes;
  std::int32_t size;
  MemFile* f;

  std::int32_t at() const { return MemFileTell(f); }
  // The big-endian value of n bytes at pos (all of them inside the stream).
  std::uint32_t value_at(std::int32_t pos, int n) const {
    std::uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 8) | bytes[pos + k];
    return v;
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

// The bits of a 16- or 32-bit value as stored, without the sign extension of a 16-bit one.
template <typename T>
std::uint32_t bits(T v) {
  return static_cast<std::uint32_t>(v) & (sizeof(T) == 2 ? 0xFFFFu : 0xFFFFFFFFu);
}

// A text record read whole from start: its length, its bytes and the terminator after them.
void check_text(const Stream& s, std::int32_t start, const char* text) {
  check(text != nullptr && start + 2 <= s.size);
  const std::uint32_t length = s.value_at(start, 2);
  check(start + 2 + static_cast<std::int64_t>(length) <= s.size);
  check(std::memcmp(text, s.bytes + start + 2, length) == 0 && text[length] == '\0');
}

std::int32_t read_string(Stream& s) {
  const std::int32_t start = s.at();
  char* text = nullptr;
  const std::int32_t result = ReadString(s.f, &text);
  if (result == 0) {
    check_text(s, start, text);
    check(s.at() == start + 2 + static_cast<std::int32_t>(s.value_at(start, 2)));
  }
  Deallocate(text);  // handed over on a cut-short text too
  return result;
}

std::int32_t read_string_list(Stream& s) {
  const std::int32_t start = s.at();
  char** list = nullptr;
  std::int32_t count = -7;
  const std::int32_t result = ReadStringList(s.f, &list, &count);
  if (result == 0) {
    check(list != nullptr && count >= 0 && start + 4 <= s.size);
    check(static_cast<std::int32_t>(s.value_at(start, 4)) == count);
    std::int32_t pos = start + 4;
    for (std::int32_t i = 0; i < count; ++i) {
      check_text(s, pos, list[i]);
      pos += 2 + static_cast<std::int32_t>(s.value_at(pos, 2));
    }
    check(s.at() == pos);
  }
  if (list != nullptr) {
    // Up to 2^20 texts are trusted; a larger count only where the stream could hold it.
    check(count >= 0 && (count <= (1 << 20) || count <= s.size / 2));
    for (std::int32_t i = 0; i < count; ++i) Deallocate(list[i]);
    Deallocate(list);
  }
  return result;
}

template <typename T>
std::int32_t read_value(Stream& s, std::int32_t (*read)(MemFile*, T*)) {
  const std::int32_t start = s.at();
  T v = 0;
  const std::int32_t result = read(s.f, &v);
  if (result == 0) {
    check(start + static_cast<std::int32_t>(sizeof v) <= s.size);
    check(bits(v) == s.value_at(start, sizeof v));
    check(s.at() == start + static_cast<std::int32_t>(sizeof v));
  }
  return result;
}

template <typename T>
std::int32_t read_block(Stream& s, std::int32_t (*read)(MemFile*, T*, std::int32_t),
                        std::int32_t count) {
  const std::int32_t start = s.at();
  T values[64];
  const std::int32_t result = read(s.f, values, count);
  if (result == 0) {
    const auto n = static_cast<std::int32_t>(sizeof(T));
    check(count == 0 || start + static_cast<std::int64_t>(n) * count <= s.size);
    for (std::int32_t i = 0; i < count; ++i) {
      check(bits(values[i]) == s.value_at(start + i * n, n));
    }
  }
  return result;
}

// Runs the program over one kind of stream: the outcome of every operation, and the position after
// it. After a failure the stream is rewound: the kinds may stop a failed read at different places.
std::string run_program(kvr_fuzz::Kind kind, const std::uint8_t* program, std::size_t ops,
                        const std::uint8_t* bytes, std::int32_t size) {
  const std::vector<char> copy(bytes, bytes + size);
  kvr_fuzz::KindStream stream(kind, copy);
  Stream s{bytes, size, stream.get()};
  std::string outcome;
  if (s.f == nullptr) return "none";
  for (std::size_t i = 0; i < ops; ++i) {
    const std::uint8_t op = program[i];
    std::int32_t result = 0;
    switch (op & 7) {
      case 0:
        result = read_string(s);
        break;
      case 1:
        result = read_string_list(s);
        break;
      case 2:
        result = read_value<std::int16_t>(s, ReadInt16NBO);
        break;
      case 3:
        result = read_value<std::int32_t>(s, ReadInt32NBO);
        break;
      case 4:
        result = read_block<std::int16_t>(s, ReadInt16BlockNBO, op >> 3);
        break;
      case 5:
        result = read_block<std::int32_t>(s, ReadInt32BlockNBO, op >> 3);
        break;
      case 6:
        // To one of the first 32 bytes, not past the end: fmemopen refuses that where the
        // others allow it.
        result = MemFileSeek(s.f, std::min<std::int32_t>(op >> 3, s.size), 0) == 0 ? 0 : -1;
        break;
      default:
        MemFileClearerr(s.f);
        MemFileRewind(s.f);
        break;
    }
    if (result != 0) MemFileRewind(s.f);
    outcome += std::to_string(result) + "@" + std::to_string(s.at()) + " ";
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every block straight from the runtime heap, so the sanitizer sees each one's bounds.
  static const bool pass_through = KvrMemSetBlockSize(0) == 0;
  (void)pass_through;
  if (size == 0 || size > 1 << 20) return 0;
  const std::size_t ops = data[0] % 32 < size ? data[0] % 32 : size - 1;
  const std::uint8_t* program = data + 1;
  const std::uint8_t* bytes = data + 1 + ops;
  const auto length = static_cast<std::int32_t>(size - 1 - ops);
  const std::string memory = run_program(kvr_fuzz::Kind::kMemory, program, ops, bytes, length);
  if (length == 0) return 0;  // no stream of unknown length over nothing
  kvr_fuzz::agree(memory == run_program(kvr_fuzz::Kind::kDisk, program, ops, bytes, length));
  kvr_fuzz::agree(memory ==
                  run_program(kvr_fuzz::Kind::kUnknownLength, program, ops, bytes, length));
  return 0;
}
