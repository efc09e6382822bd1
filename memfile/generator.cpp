// memfile/generator.cpp: writes C source that declares files as byte arrays plus a file map.
#include <cstdint>
#include <cstring>

#include "memfile/generator_internal.h"

namespace kvr::memfile {
namespace {

constexpr const char* kDefaultMapName = "KVR_MEMFILE_MAP";

bool becomes_underscore(char c) {
  return c == '.' || c == ':' || c == '^' || c == ' ' || c == '\\';
}

// Whether two names give the same identifier, without building either.
bool same_identifier(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = becomes_underscore(*a) ? '_' : *a;
    char y = becomes_underscore(*b) ? '_' : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

// Everything that would make the text fail to compile or overflow a buffer is found here, before
// the output is opened: a run either writes text that compiles or writes nothing at all.
bool inputs_acceptable(std::int32_t count, char** names, char** directories, const char* map_name) {
  if (count > kGenMaxFiles || !gen_is_identifier(map_name)) return false;
  if (count <= 0) return true;
  if (names == nullptr) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    if (names[i] == nullptr) return false;
    char text[kGenTextLimit];
    const char* directory = directories != nullptr ? directories[i] : nullptr;
    if (!gen_join_path(directory, names[i], text) || !gen_quote_name(names[i], text) ||
        !gen_identifier(names[i], text) || std::strcmp(text, map_name) == 0) {
      return false;
    }
    for (std::int32_t j = 0; j < i; ++j) {
      if (same_identifier(names[i], names[j])) return false;  // two arrays of one name
    }
  }
  return true;
}

// The size of an input, read through in blocks. False on a read error or a size the map's
// 32-bit field cannot hold.
bool measure(MemFile* input, std::int32_t* byte_count) {
  unsigned char block[kGenBlockSize];
  std::int64_t total = 0;
  *byte_count = 0;
  for (;;) {
    auto got = static_cast<std::int32_t>(MemFileRead(block, 1, kGenBlockSize, input));
    if (got <= 0) break;
    total += got;
    if (total > INT32_MAX) return false;
    *byte_count = static_cast<std::int32_t>(total);
  }
  return MemFileEof(input) != 0 && MemFileError(input) == 0;
}

}  // namespace
}  // namespace kvr::memfile

using namespace kvr::memfile;

extern "C" KVR_API void ConvertName(char* text) noexcept {
  if (text == nullptr) return;
  for (char* p = text; *p != '\0'; ++p) {
    if (becomes_underscore(*p)) *p = '_';
  }
}

extern "C" KVR_API int32_t OutputFile(MemFile* output, const char* directory, const char* name,
                                      int32_t* byteCount, const char* mode, int32_t emit,
                                      KvrMemFileCallback callback, intptr_t callerValue) noexcept {
  if (name == nullptr || byteCount == nullptr) return -1;
  char path[kGenTextLimit];
  char identifier[kGenTextLimit];
  if (!gen_join_path(directory, name, path)) return -1;
  if (emit != 0 && (output == nullptr || !gen_identifier(name, identifier))) return -1;

  MemFile* input = MemFileOpen(path, mode);
  if (input == nullptr) return -1;
  std::int32_t result = measure(input, byteCount) ? 0 : -1;
  if (result == 0) MemFileRewind(input);
  if (result == 0 && emit != 0) {
    if (gen_write_comment(output, path) != 0 ||
        gen_write_array(input, output, identifier, *byteCount, callback, callerValue) !=
            kArrayDone) {
      result = -1;
    }
  }
  MemFileClose(input);
  return result;
}

extern "C" KVR_API int32_t WriteArbitraryMemFileEx(const char* outputPath, int32_t count,
                                                   char** names, char** directories,
                                                   KvrMemFileCallback callback,
                                                   intptr_t callerValue,
                                                   const char* mapName) noexcept {
  const char* map_name = mapName != nullptr ? mapName : kDefaultMapName;
  if (outputPath == nullptr || !inputs_acceptable(count, names, directories, map_name)) return -1;

  MemFile* output = MemFileOpen(outputPath, "wb");
  if (output == nullptr) return -1;
  std::int32_t sizes[kGenMaxFiles] = {};
  std::int32_t result = 0;
  for (std::int32_t i = 0; i < count && result == 0; ++i) {
    const char* directory = directories != nullptr ? directories[i] : nullptr;
    result = OutputFile(output, directory, names[i], &sizes[i], "rb", 1, callback, callerValue);
  }
  if (result == 0) result = gen_write_map(map_name, output, names, sizes, count < 0 ? 0 : count);
  // A write that the stream buffered and could not complete shows up only here.
  if (MemFileFlush(output) != 0 || MemFileError(output) != 0) result = -1;
  MemFileClose(output);
  return result;
}

extern "C" KVR_API int32_t WriteArbitraryMemFile(const char* outputPath, int32_t count,
                                                 char** names, char** directories,
                                                 KvrMemFileCallback callback,
                                                 intptr_t callerValue) noexcept {
  return WriteArbitraryMemFileEx(outputPath, count, names, directories, callback, callerValue,
                                 nullptr);
}
