// platform/posix/pages.cpp: anonymous mappings advised for transparent huge pages, and mremap.
#include "platform/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace kvr::platform {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

void* map_anonymous(std::size_t size) noexcept {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

std::size_t page_size() noexcept {
  static const std::size_t size = [] {
    long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
  }();
  return size;
}

void* pages_map(std::size_t size) noexcept {
  if (size == 0) return nullptr;
  // A huge page backs only a 2 MiB-aligned range: map one huge page more and trim both ends.
  void* p = nullptr;
  if (size >= kHugePage && size <= SIZE_MAX - kHugePage) {
    if (void* wide = map_anonymous(size + kHugePage)) {
      auto start = reinterpret_cast<std::uintptr_t>(wide);
      std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
      if (aligned > start) munmap(wide, aligned - start);
      std::size_t tail = kHugePage - (aligned - start);
      if (tail != 0) munmap(reinterpret_cast<char*>(aligned) + size, tail);
      p = reinterpret_cast<void*>(aligned);
    }
  }
  if (p == nullptr) p = map_anonymous(size);  // no room for the slack: any alignment will do
  if (p != nullptr) madvise(p, size, MADV_HUGEPAGE);  // only advice: a refusal changes nothing
  return p;
}

void* pages_remap(void* p, std::size_t old_size, std::size_t new_size) noexcept {
  void* q = mremap(p, old_size, new_size, MREMAP_MAYMOVE);
  return q == MAP_FAILED ? nullptr : q;
}

void pages_unmap(void* p, std::size_t size) noexcept {
  munmap(p, size);
}

}  // namespace kvr::platform
