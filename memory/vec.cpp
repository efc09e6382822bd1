// memory/vec.cpp: two-dimensional arrays in one block: a row table, then the zeroed elements.
#include <cstdint>
#include <cstring>

#include "KavroCommon.h"

namespace kvr::memory {

namespace {

// Row table plus rows x cols elements of size bytes; null for counts below 1 or a block size
// that does not fit in 32 bits.
void** make_array(int32_t rows, int32_t cols, std::uint32_t size) noexcept {
  if (rows <= 0 || cols <= 0) return nullptr;
  std::uint64_t row_bytes = static_cast<std::uint64_t>(cols) * size;
  std::uint64_t data = row_bytes * static_cast<std::uint64_t>(rows);
  std::uint64_t table = static_cast<std::uint64_t>(rows) * sizeof(void*);
  if (row_bytes > 0xFFFFFFFFu || data + table > 0xFFFFFFFFu) return nullptr;
  auto** rows_table = static_cast<void**>(Allocate(static_cast<std::uint32_t>(data + table)));
  if (rows_table == nullptr) return nullptr;
  char* element = reinterpret_cast<char*>(rows_table) + table;
  std::memset(element, 0, static_cast<std::size_t>(data));
  for (int32_t r = 0; r < rows; ++r) {
    rows_table[r] = element;
    element += row_bytes;
  }
  return rows_table;
}

}  // namespace

}  // namespace kvr::memory

extern "C" {

KVR_API void** NVecAlloc(int32_t rows, int32_t cols, uint32_t elementSize) noexcept {
  return kvr::memory::make_array(rows, cols, elementSize);
}

KVR_API int16_t** CoreVecAlloc(int32_t rows, int32_t cols) noexcept {
  return reinterpret_cast<int16_t**>(kvr::memory::make_array(rows, cols, 2));
}

KVR_API int32_t** VecAlloc(int32_t rows, int32_t cols) noexcept {
  return reinterpret_cast<int32_t**>(kvr::memory::make_array(rows, cols, 4));
}

KVR_API int32_t** VecCopy(int32_t** source, int32_t rows, int32_t cols) noexcept {
  if (source == nullptr) return nullptr;
  int32_t** copy = VecAlloc(rows, cols);
  if (copy == nullptr) return nullptr;  // nothing is copied
  std::size_t bytes = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) * 4;
  std::memcpy(copy[0], source[0], bytes);
  return copy;
}

KVR_API void VecFree(void* block) noexcept {
  if (block != nullptr) Deallocate(block);
}

}  // extern "C"
