// fuzz/records/strings_fuzz.cpp: ReadStringList and ReadString over arbitrary bytes as a memory, a
// disk and an unknown-length stream. The first byte picks the reads (a list, then texts up to the
// first failure, or texts alone); the texts each kind hands back must be the same, must be what
// the bytes hold, and no array of more than 2^20 texts may be larger than the stream could fill.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "fuzz/common/stream_kinds.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::uint32_t big_endian(const std::vector<char>& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int k = 0; k < n; ++k) v = (v << 8) | static_cast<unsigned char>(b[at + k]);
  return v;
}

// A text record at at: its length and bytes, which the text read must equal.
void check_text(const std::vector<char>& b, std::size_t at, const char* text) {
  check(at + 2 <= b.size());
  const std::uint32_t length = big_endian(b, at, 2);
  check(at + 2 + length <= b.size() && std::memcmp(text, b.data() + at + 2, length) == 0);
  check(text[length] == '\0');
}

// Reads as the selector says, checks each text against the bytes, and describes what came back.
std::string read_all(kvr_fuzz::Kind kind, std::uint8_t selector, const std::vector<char>& b) {
  kvr_fuzz::KindStream stream(kind, b);
  MemFile* f = stream.get();
  if (f == nullptr) return "none";
  std::string seen;
  std::size_t at = 0;
  if ((selector & 1) != 0) {
    char** list = nullptr;
    std::int32_t count = -1;
    const std::int32_t result = ReadStringList(f, &list, &count);
    seen += "list " + std::to_string(result) + " " + std::to_string(count) + ":";
    if (list != nullptr) {
      // Up to 2^20 texts are trusted; a larger count only where the stream could hold it.
      check(count >= 0 && (count <= (1 << 20) || static_cast<std::size_t>(count) <= b.size() / 2));
      at = 4;
      // After a failure the array comes back with the texts read so far (the failed one cut
      // short) and the rest null: what agrees is the result and the count.
      bool null_seen = false;
      for (std::int32_t i = 0; i < count; ++i) {
        check(!null_seen || list[i] == nullptr);
        null_seen = null_seen || list[i] == nullptr;
        if (result == 0) {
          check_text(b, at, list[i]);
          at += 2 + big_endian(b, at, 2);
          seen += " [" + std::string(list[i]) + "]";
        }
        Deallocate(list[i]);
      }
      Deallocate(list);
    }
    if (result != 0) return seen;
  }
  for (int i = 0; i < 64; ++i) {
    char* text = nullptr;
    const std::int32_t result = ReadString(f, &text);
    seen += " " + std::to_string(result);
    if (result == 0) {
      check_text(b, at, text);
      at += 2 + big_endian(b, at, 2);
      seen += "[" + std::string(text) + "]";
    }
    Deallocate(text);
    if (result != 0) break;
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool pass_through = KvrMemSetBlockSize(0) == 0;  // each block's own bounds
  (void)pass_through;
  if (size < 2 || size > (1u << 20)) return 0;
  const std::vector<char> bytes(data + 1, data + size);
  const std::string memory = read_all(kvr_fuzz::Kind::kMemory, data[0], bytes);
  kvr_fuzz::agree(memory == read_all(kvr_fuzz::Kind::kDisk, data[0], bytes));
  // A list that a stream of known length refuses before reading its texts (the count cannot
  // fit) fails on a stream of unknown length only once the texts run out: the same -1.
  kvr_fuzz::agree(memory == read_all(kvr_fuzz::Kind::kUnknownLength, data[0], bytes));
  return 0;
}
