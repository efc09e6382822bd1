// platform/win32/pages.cpp: the pool's largest chunks straight from VirtualAlloc.
#include <windows.h>

#include <cstdint>

#include "platform/pages.h"

namespace kvr::platform {

std::size_t page_size() noexcept {
  static const std::size_t size = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwPageSize);
  }();
  return size;
}

// Every page of a mapping is committed here, and mappings are never resized: whole pages only.
std::size_t mapping_granule() noexcept {
  return page_size();
}

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr int kAlignAttempts = 4;  // another thread may take the address between two calls

void* map_at(void* where, std::size_t size) noexcept {
  return VirtualAlloc(where, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

}  // namespace

// Committed at once and zeroed by the system. A reservation starts on the system's 64 KiB
// granule only; for 2 MiB alignment a wider range is reserved to find an aligned address, given
// back, and the mapping made there.
void* pages_map(std::size_t size) noexcept {
  if (size >= kHugePage && size <= SIZE_MAX - kHugePage) {
    for (int attempt = 0; attempt < kAlignAttempts; ++attempt) {
      void* wide = VirtualAlloc(nullptr, size + kHugePage, MEM_RESERVE, PAGE_NOACCESS);
      if (wide == nullptr) break;
      const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(wide);
      void* aligned = reinterpret_cast<void*>((start + kHugePage - 1) & ~(kHugePage - 1));
      VirtualFree(wide, 0, MEM_RELEASE);
      if (void* p = map_at(aligned, size)) return p;
    }
  }
  return map_at(nullptr, size);
}

// The system cannot grow a mapping in place or move one: the pool copies instead.
void* pages_remap(void*, std::size_t, std::size_t) noexcept {
  return nullptr;
}

void pages_unmap(void* p, std::size_t) noexcept {
  if (p != nullptr) VirtualFree(p, 0, MEM_RELEASE);
}

}  // namespace kvr::platform
