// platform/posix/pages.cpp: anonymous mappings on huge-page boundaries, and mremap.
#include "platform/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kvr::platform {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A range that is only reserved (PROT_NONE, to be replaced by a moved mapping) claims no memory.
void* map_anonymous(std::size_t size, int prot = PROT_READ | PROT_WRITE) noexcept {
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  if (prot == PROT_NONE) flags |= MAP_NORESERVE;
  void* p = mmap(nullptr, size, prot, flags, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// size bytes starting on a 2 MiB boundary, or null: a huge page backs only an aligned range, so
// one huge page more is mapped and both ends trimmed.
void* map_aligned(std::size_t size, int prot) noexcept {
  if (size < kHugePage || size > SIZE_MAX - kHugePage) return nullptr;
  void* wide = map_anonymous(size + kHugePage, prot);
  if (wide == nullptr) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(wide);
  std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(wide, aligned - start);
  std::size_t tail = kHugePage - (aligned - start);
  if (tail != 0) munmap(reinterpret_cast<char*>(aligned) + size, tail);
  return reinterpret_cast<void*>(aligned);
}

// Whether a fault in a range advised for huge pages can never wait for the kernel to make one.
// Under the defrag policies "always", "madvise" and "defer+madvise" such a fault reclaims and
// compacts memory on the spot when no huge page is free, which was measured to stall a read of
// 100 MB for up to a quarter of a second; under "defer" and "never" it takes a free huge page or
// small pages and leaves compaction to the kernel's own threads. Unknown or unreadable: no.
bool huge_page_advice_cannot_stall() noexcept {
  static const bool safe = [] {
    std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/defrag", "re");
    if (f == nullptr) return false;
    char line[128] = {};
    bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // The policy in force is the bracketed word: "always defer defer+madvise [madvise] never".
    return read &&
           (std::strstr(line, "[defer]") != nullptr || std::strstr(line, "[never]") != nullptr);
  }();
  return safe;
}

// Huge pages for a mapping where asking for them cannot stall a fault. Without the advice a
// mapping still gets them where the system gives them to every mapping (enabled "always"): the
// 2 MiB alignment lets it.
void advise(void* p, std::size_t size) noexcept {
  if (huge_page_advice_cannot_stall())
    madvise(p, size, MADV_HUGEPAGE);  // a refusal changes nothing
}

}  // namespace

std::size_t page_size() noexcept {
  static const std::size_t size = [] {
    long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
  }();
  return size;
}

std::size_t mapping_granule() noexcept {
  return kHugePage;
}

void* pages_map(std::size_t size) noexcept {
  if (size == 0) return nullptr;
  void* p = map_aligned(size, PROT_READ | PROT_WRITE);
  if (p == nullptr) p = map_anonymous(size);  // no room for the slack: any alignment will do
  if (p != nullptr) advise(p, size);
  return p;
}

void* pages_remap(void* p, std::size_t old_size, std::size_t new_size) noexcept {
  // Where the range after the mapping is free, it grows in place.
  void* q = mremap(p, old_size, new_size, 0);
  if (q != MAP_FAILED) return q;
  // Otherwise it moves, onto a 2 MiB boundary reserved for it: the huge pages it has move whole
  // and the added range can have them too (a move to any page boundary would split them all).
  if (void* to = map_aligned(new_size, PROT_NONE)) {
    q = mremap(p, old_size, new_size, MREMAP_MAYMOVE | MREMAP_FIXED, to);
    if (q != MAP_FAILED) {
      advise(q, new_size);
      return q;
    }
    munmap(to, new_size);
  }
  q = mremap(p, old_size, new_size, MREMAP_MAYMOVE);
  return q == MAP_FAILED ? nullptr : q;
}

void pages_unmap(void* p, std::size_t size) noexcept {
  munmap(p, size);
}

}  // namespace kvr::platform
