// fuzz/memfile/scanf_fuzz.cpp: MemFileScanf with a format from the input over the input's other
// bytes, as a disk and an unknown-length stream (which must agree: fields, values and position)
// and as a memory stream (which scans nothing). The first byte gives the format's length in
// fours; every pointer the pieces take points to room for any field the bytes can give.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "fuzz/common/stream_kinds.h"

namespace {

constexpr int kPointers = 12;

// Pieces as the scan cuts them (each starts at a '%' or is the text before the first), counting
// those that take a pointer.
int pointer_pieces(const std::string& format) {
  int n = 0;
  for (std::size_t p = 0; p < format.size();) {
    std::size_t end = format.find('%', p + 1);
    if (end == std::string::npos) end = format.size();
    const std::string piece = format.substr(p, end - p);
    if (piece.find("%d") != std::string::npos || piece.find("%ld") != std::string::npos ||
        piece.find("%s") != std::string::npos) {
      ++n;
    }
    p = end;
  }
  return n;
}

struct Scan {
  std::int32_t result;
  std::int32_t position;
  std::vector<std::vector<long>> fields;
  bool operator==(const Scan&) const = default;
};

Scan scan(kvr_fuzz::Kind kind, const std::string& format, const std::vector<char>& bytes) {
  kvr_fuzz::KindStream stream(kind, bytes);
  Scan s{-2, -2, {}};
  if (stream.get() == nullptr) return s;
  // Room for the longest word the bytes hold, as longs so that %ld's target is aligned.
  const std::size_t room = bytes.size() / sizeof(long) + 2;
  s.fields.assign(kPointers, std::vector<long>(room, 0));
  void* p[kPointers];
  for (int i = 0; i < kPointers; ++i) p[i] = s.fields[i].data();
  s.result = MemFileScanf(stream.get(), format.c_str(), p[0], p[1], p[2], p[3], p[4], p[5], p[6],
                          p[7], p[8], p[9], p[10], p[11]);
  s.position = MemFileTell(stream.get());
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool pass_through = KvrMemSetBlockSize(0) == 0;  // each block's own bounds
  (void)pass_through;
  if (size < 2 || size > (1u << 16)) return 0;
  const std::size_t format_length = std::min<std::size_t>(data[0] * 4u, size - 1);
  std::string format(reinterpret_cast<const char*>(data + 1), format_length);
  format = format.c_str();  // up to the first zero byte
  if (pointer_pieces(format) > kPointers) return 0;
  const std::vector<char> bytes(data + 1 + format_length, data + size);
  if (bytes.empty()) return 0;
  const Scan memory = scan(kvr_fuzz::Kind::kMemory, format, bytes);
  kvr_fuzz::agree(memory.result == 0 && memory.position == 0);  // memory streams scan nothing
  const Scan disk = scan(kvr_fuzz::Kind::kDisk, format, bytes);
  kvr_fuzz::agree(disk == scan(kvr_fuzz::Kind::kUnknownLength, format, bytes));
  return 0;
}
