// memfile/generator.cpp: writes C source that declares files as byte arrays plus a file map.
#include <cstdint>
#include <cstring>

#include "memfile/generator_internal.h"

namespace kvr::memfile {
namespace {

constexpr const char* kDefaultMapName = "KVR_MEMFILE_MAP";

// Whether two names give the same identifier, without building either.
bool same_identifier(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = gen_becomes_underscore(*a) ? '_' : *a;
    char y = gen_becomes_underscore(*b) ? '_' : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

const char* element(char** array, std::int32_t i) {
  return array != nullptr ? array[i] : nullptr;
}

const char* map_name_of(const GenRun& run) {
  return run.map_name != nullptr ? run.map_name : kDefaultMapName;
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

// Measures the input at path and, when emit is set, writes its comment line and array.
std::int32_t output_one(MemFile* output, const char* path, const char* identifier,
                        std::int32_t* byte_count, const char* mode, bool emit,
                        KvrMemFileCallback callback, intptr_t caller_value) {
  MemFile* input = MemFileOpen(path, mode);
  if (input == nullptr) return -1;
  std::int32_t result = measure(input, byte_count) ? 0 : -1;
  if (result == 0) MemFileRewind(input);
  if (result == 0 && emit) {
    if (gen_write_comment(output, path) != 0 ||
        gen_write_array(input, output, identifier, *byte_count, callback, caller_value) !=
            kArrayDone) {
      result = -1;
    }
  }
  MemFileClose(input);
  return result;
}

// The path that file i is read from: its own path where one is given, else directory/name.
bool input_path(const GenRun& run, std::int32_t i, char (&out)[kGenTextLimit]) {
  const char* own = element(run.paths, i);
  if (own == nullptr) return gen_join_path(element(run.directories, i), run.names[i], out);
  if (std::strlen(own) >= kGenTextLimit) return false;
  std::memcpy(out, own, std::strlen(own) + 1);
  return true;
}

}  // namespace

bool gen_same_name(const char* a, const char* b) noexcept {
  return kvraStricmp(a, b) == 0;
}

// Everything that would make the text fail to compile or overflow a buffer is found here, before
// the output is opened: a run either writes text that compiles or writes nothing at all.
bool gen_inputs_acceptable(const GenRun& run) noexcept {
  const char* map_name = map_name_of(run);
  // The default map name is the library's own, though it wears the header's prefix.
  const bool map_ok =
      std::strcmp(map_name, kDefaultMapName) == 0 || gen_is_identifier(map_name, run.language);
  if (run.count > kGenMaxFiles || !map_ok) return false;
  if (run.count <= 0) return true;
  if (run.names == nullptr) return false;
  for (std::int32_t i = 0; i < run.count; ++i) {
    const char* name = run.names[i];
    if (name == nullptr) return false;
    char text[kGenTextLimit];
    if (!input_path(run, i, text) || !gen_quote_name(name, text) ||
        !gen_identifier(name, text, run.language) || std::strcmp(text, map_name) == 0) {
      return false;
    }
    for (std::int32_t j = 0; j < i; ++j) {
      // Two arrays of one name; or two map names of which only the first can ever be opened.
      if (same_identifier(name, run.names[j]) || gen_same_name(name, run.names[j])) return false;
    }
  }
  return true;
}

std::int32_t gen_write_source(MemFile* output, const GenRun& run) noexcept {
  if (output == nullptr || !gen_inputs_acceptable(run)) return -1;
  std::int32_t sizes[kGenMaxFiles] = {};
  std::int32_t result = 0;
  for (std::int32_t i = 0; i < run.count && result == 0; ++i) {
    char path[kGenTextLimit];
    char identifier[kGenTextLimit];
    input_path(run, i, path);  // checked above
    gen_identifier(run.names[i], identifier, run.language);
    result =
        output_one(output, path, identifier, &sizes[i], "rb", true, run.callback, run.caller_value);
  }
  const std::int32_t count = run.count < 0 ? 0 : run.count;
  if (result == 0) result = gen_write_map(map_name_of(run), output, run.names, sizes, count);
  // A write that the stream buffered and could not complete shows up here (or at its close).
  if (MemFileFlush(output) != 0 || MemFileError(output) != 0) result = -1;
  return result;
}

}  // namespace kvr::memfile

using namespace kvr::memfile;

extern "C" KVR_API void ConvertName(char* text) noexcept {
  if (text != nullptr) gen_convert_name(text);
}

extern "C" KVR_API int32_t OutputFile(MemFile* output, const char* directory, const char* name,
                                      int32_t* byteCount, const char* mode, int32_t emit,
                                      KvrMemFileCallback callback, intptr_t callerValue) noexcept {
  if (name == nullptr || byteCount == nullptr) return -1;
  char path[kGenTextLimit];
  char identifier[kGenTextLimit];
  if (!gen_join_path(directory, name, path)) return -1;
  if (emit != 0 && (output == nullptr || !gen_identifier(name, identifier))) return -1;
  return output_one(output, path, identifier, byteCount, mode, emit != 0, callback, callerValue);
}

extern "C" KVR_API int32_t WriteArbitraryMemFileEx(const char* outputPath, int32_t count,
                                                   char** names, char** directories,
                                                   KvrMemFileCallback callback,
                                                   intptr_t callerValue,
                                                   const char* mapName) noexcept {
  GenRun run;
  run.count = count;
  run.names = names;
  run.directories = directories;
  run.callback = callback;
  run.caller_value = callerValue;
  run.map_name = mapName;
  if (outputPath == nullptr || !gen_inputs_acceptable(run)) return -1;
  MemFile* output = MemFileOpen(outputPath, "wb");
  if (output == nullptr) return -1;
  std::int32_t result = gen_write_source(output, run);
  if (MemFileClose(output) != 0) result = -1;
  return result;
}

extern "C" KVR_API int32_t WriteArbitraryMemFile(const char* outputPath, int32_t count,
                                                 char** names, char** directories,
                                                 KvrMemFileCallback callback,
                                                 intptr_t callerValue) noexcept {
  return WriteArbitraryMemFileEx(outputPath, count, names, directories, callback, callerValue,
                                 nullptr);
}
