// memfile/generator_internal.h: the generator's array and map writers, behind its core
// (generator.h).
#pragma once

#include <cstdint>

#include "KavroCommon.h"
#include "memfile/generator.h"

namespace kvr::memfile {

// Outcomes of the array writer.
inline constexpr std::int32_t kArrayDone = 0;
inline constexpr std::int32_t kArrayCancelled = 1;
inline constexpr std::int32_t kArrayFailed = -1;  // a read or write failed, or the input shrank

// Writes the comment line before a file's array: the path, control characters escaped.
std::int32_t gen_write_comment(MemFile* output, const char* path) noexcept;

// Writes the array of one input (head, values, closing brace; a lone 0 for an empty input), reading
// the input in blocks and calling back before each block read.
std::int32_t gen_write_array(MemFile* input, MemFile* output, const char* identifier,
                             std::int32_t byte_count, KvrMemFileCallback callback,
                             intptr_t caller_value) noexcept;

// Writes the map of count entries and its terminator; turns each name into its identifier in
// place. 0, or -1 when a write fails.
std::int32_t gen_write_map(const char* map_name, MemFile* output, char** names,
                           const std::int32_t* byte_counts, std::int32_t count) noexcept;

}  // namespace kvr::memfile
