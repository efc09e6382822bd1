// fuzz/speechfile/riff_chunk_fuzz.cpp: the RIFF chunk search over the input as a memory, a disk and
// an unknown-length stream: every search must find the same chunks in all three.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "fuzz/common/stream_kinds.h"
#include "speechfile/speechfile_internal.h"

namespace {

using kvr::speechfile::find_riff_chunk;
using kvr::speechfile::RiffChunk;

// A found chunk leaves the stream at its content, inside the 32-bit position range.
void check_found(MemFile* stream, const RiffChunk& chunk) {
  if (chunk.offset < 0 || MemFileTell(stream) != chunk.offset) __builtin_trap();
}

void search(MemFile* stream, const char* id, const RiffChunk* parent, std::int32_t mode,
            RiffChunk* out, std::string& seen) {
  *out = RiffChunk{{id[0], id[1], id[2], id[3]}, -1, 0};
  if (find_riff_chunk(stream, out, parent, mode) == 0) {
    check_found(stream, *out);
    seen += std::string(id, 4) + "@" + std::to_string(out->offset) + "+" +
            std::to_string(out->size) + " ";
  } else {
    out->offset = -1;
    seen += std::string(id, 4) + " none ";
  }
}

std::string search_all(kvr_fuzz::Kind kind, const std::vector<char>& bytes) {
  kvr_fuzz::KindStream kept(kind, bytes);
  MemFile* stream = kept.get();
  if (stream == nullptr) return "no stream";
  std::string seen;
  RiffChunk form{};
  search(stream, "WAVE", nullptr, kvr::speechfile::kTopLevelScan, &form, seen);
  RiffChunk found{};
  if (form.offset >= 0) {
    for (const char* id : {"fmt ", "data", "LIST", "fact"}) {
      search(stream, id, &form, kvr::speechfile::kSubChunkScan, &found, seen);
      if (found.offset >= 0) {
        // A sub-chunk found inside the form is searched in its turn, as LIST chunks are.
        RiffChunk inner{};
        search(stream, "INFO", &found, kvr::speechfile::kSubChunkScan, &inner, seen);
      }
    }
  }
  search(stream, "data", nullptr, kvr::speechfile::kSubChunkScan, &found, seen);
  search(stream, "AVI ", nullptr, kvr::speechfile::kTopLevelScan, &found, seen);
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > (1u << 22)) return 0;
  const std::vector<char> bytes(data, data + size);
  const std::string memory = search_all(kvr_fuzz::Kind::kMemory, bytes);
  kvr_fuzz::agree(memory == search_all(kvr_fuzz::Kind::kDisk, bytes));
  kvr_fuzz::agree(memory == search_all(kvr_fuzz::Kind::kUnknownLength, bytes));
  return 0;
}
