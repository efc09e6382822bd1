// riff_chunk_fuzz.cpp: the RIFF chunk search over a memory stream holding the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "KavroCommon.h"
#include "speechfile/speechfile_internal.h"

namespace {

using kvr::speechfile::find_riff_chunk;
using kvr::speechfile::RiffChunk;

// A found chunk leaves the stream at its content, inside the 32-bit position range.
void check_found(MemFile* stream, const RiffChunk& chunk) {
  if (chunk.offset < 0 || MemFileTell(stream) != chunk.offset) __builtin_trap();
}

void search(MemFile* stream, const char* id, const RiffChunk* parent, std::int32_t mode,
            RiffChunk* out) {
  *out = RiffChunk{{id[0], id[1], id[2], id[3]}, -1, 0};
  if (find_riff_chunk(stream, out, parent, mode) == 0) {
    check_found(stream, *out);
  } else {
    out->offset = -1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 24)) return 0;
  std::vector<char> bytes(data, data + size);
  KvrMemFileMapping map[2] = {
      {KVR_MF_STATIC, static_cast<std::int32_t>(bytes.size()), "chunks.riff", bytes.data()},
      {0, 0, nullptr, nullptr}};
  MemFile* stream = MemFileOpenPrivate(map, "chunks.riff", "rb");
  if (stream == nullptr) return 0;
  RiffChunk form{};
  search(stream, "WAVE", nullptr, kvr::speechfile::kTopLevelScan, &form);
  RiffChunk found{};
  if (form.offset >= 0) {
    for (const char* id : {"fmt ", "data", "LIST", "fact"}) {
      search(stream, id, &form, kvr::speechfile::kSubChunkScan, &found);
      if (found.offset >= 0) {
        // A sub-chunk found inside the form is searched in its turn, as LIST chunks are.
        RiffChunk inner{};
        search(stream, "INFO", &found, kvr::speechfile::kSubChunkScan, &inner);
      }
    }
  }
  search(stream, "data", nullptr, kvr::speechfile::kSubChunkScan, &found);
  search(stream, "AVI ", nullptr, kvr::speechfile::kTopLevelScan, &found);
  MemFileClose(stream);
  return 0;
}
