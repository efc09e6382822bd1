// memfile/generator.h: the file-map source generator's core: its names, its limits and one run on
// an open output, for the kvr embed command and the generator's tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "KavroCommon.h"

namespace kvr::memfile {

// Every text the generator builds (a path, a quoted name, an identifier) must stay below this.
inline constexpr std::size_t kGenTextLimit = 256;
// Files one generated map can hold: one place of the map is left for the terminator.
inline constexpr std::int32_t kGenMaxFiles = 256;
inline constexpr std::int32_t kGenBlockSize = 8192;

// Joins a directory and a name into out (directory, '/', name; no separator after an empty
// directory or one ending in '/' or '\\'). False when the result would not stay below the limit.
bool gen_join_path(const char* directory, const char* name, char (&out)[kGenTextLimit]) noexcept;

// The name as a C string literal body: backslash, double quote and '?' get a backslash, a line
// feed becomes \n and any other control character a three-digit octal escape, so the literal
// always denotes the name itself. False when the result would not stay below the limit.
bool gen_quote_name(const char* name, char (&out)[kGenTextLimit]) noexcept;

// The language the generated text is compiled as: C++ reserves its keywords too.
enum class GenLanguage { kC, kCxx };

// The name rule of array identifiers: these five characters become '_', all others stay.
constexpr bool gen_becomes_underscore(char c) {
  return c == '.' || c == ':' || c == '^' || c == ' ' || c == '\\';
}
void gen_convert_name(char* text) noexcept;  // the rule applied in place; text is not null

// The name's array identifier as ConvertName makes it. False when the result would not stay below
// the limit or is not a usable C identifier (ASCII letters, digits and '_', no leading digit; no
// keyword, no spelling reserved to the compiler, no name of this library's header or of
// <stdio.h>, <stdint.h> and <stddef.h>, none of the header's prefixes).
bool gen_identifier(const char* name, char (&out)[kGenTextLimit],
                    GenLanguage language = GenLanguage::kC) noexcept;
bool gen_is_identifier(const char* text, GenLanguage language = GenLanguage::kC) noexcept;

// Whether two map names are equal under the library's case-insensitive comparison: the second
// could never be opened.
bool gen_same_name(const char* a, const char* b) noexcept;

// One run of the generator on an open output stream: as WriteArbitraryMemFileEx, but the caller
// opens and closes the output. paths (array or element may be null) names the file to read for
// name i where it differs from directory/name. 0, or -1 with nothing written when the inputs are
// refused, or -1 after a failed input, write or cancel.
struct GenRun {
  std::int32_t count = 0;
  char** names = nullptr;
  char** directories = nullptr;
  char** paths = nullptr;
  KvrMemFileCallback callback = nullptr;
  intptr_t caller_value = 0;
  const char* map_name = nullptr;  // null: KVR_MEMFILE_MAP
  GenLanguage language = GenLanguage::kC;
};
// True when the run's inputs give text that compiles: checked before anything is opened.
bool gen_inputs_acceptable(const GenRun& run) noexcept;
std::int32_t gen_write_source(MemFile* output, const GenRun& run) noexcept;

}  // namespace kvr::memfile
