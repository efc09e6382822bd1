// platform/posix/pages.cpp: anonymous mappings on huge-page boundaries, and mremap.
#include "platform/pages.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
// Under the defrag policies "always", "madvise" and "defer+madvise" such a fault that finds no
// free huge page reclaims and compacts memory on the spot, and a read of 100 MB into such a range
// was measured taking 87-263 ms instead of 7-12; under "defer" and "never" it takes small pages
// instead and leaves compaction to the kernel's own threads. Unknown or unreadable: no.
bool advice_never_stalls() noexcept {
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

// Free memory in blocks of at least a huge page, in huge pages, as the kernel's page allocator
// lists it per zone (/proc/buddyinfo: "Node 0, zone Normal" and the free blocks of order 0, 1,
// ...; a huge page is order 9 here). 0 when it cannot tell.
std::size_t free_huge_pages() noexcept {
  constexpr int kHugeOrder = 9;  // 2 MiB in 4 KiB pages
  std::FILE* f = std::fopen("/proc/buddyinfo", "re");
  if (f == nullptr) return 0;
  std::size_t total = 0;
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    const char* p = std::strstr(line, "zone");
    if (p == nullptr) continue;
    p += 4;
    while (*p == ' ') ++p;
    while (*p != ' ' && *p != '\0') ++p;  // the zone's name
    for (int order = 0;; ++order) {
      char* end = nullptr;
      unsigned long long blocks = std::strtoull(p, &end, 10);
      if (end == p) break;
      p = end;
      if (order >= kHugeOrder && order < kHugeOrder + 20) total += blocks << (order - kHugeOrder);
    }
  }
  std::fclose(f);
  return total;
}

// The last reading of free_huge_pages(), less what was advised since, and when it was taken: a
// reading costs about 14 us, as much as the faults of a few huge pages, so one serves for 10 ms.
// Only the pool maps pages, under its lock; the atomics keep any other caller harmless.
constinit std::atomic<std::int64_t> g_read_at{0};  // 0: never read
constinit std::atomic<std::size_t> g_free_huge{0};

std::int64_t now_ns() noexcept {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Whether fresh bytes newly advised for huge pages will find them free, with room to spare for
// what other processes take meanwhile, so that no fault needs the kernel to reclaim or compact.
bool advice_cannot_stall(std::size_t fresh) noexcept {
  if (advice_never_stalls()) return true;
  constexpr std::int64_t kReadingLasts = 10000000;  // ns
  constexpr std::size_t kSpare = 32;                // huge pages: 64 MiB
  const std::int64_t now = now_ns();
  const std::int64_t last = g_read_at.load(std::memory_order_relaxed);
  if (last == 0 || now - last > kReadingLasts) {
    g_free_huge.store(free_huge_pages(), std::memory_order_relaxed);
    g_read_at.store(now, std::memory_order_relaxed);
  }
  const std::size_t need = (fresh + kHugePage - 1) / kHugePage;
  const std::size_t free = g_free_huge.load(std::memory_order_relaxed);
  if (free < 2 * need + kSpare) return false;
  g_free_huge.store(free - need, std::memory_order_relaxed);
  return true;
}

// Huge pages for a whole mapping of size bytes, of which the last fresh are new, where asking for
// them cannot stall a fault, as measured when it is mapped or resized; otherwise small pages from
// then on, also where the mapping had the advice before (the range it grew by inherits it). The
// whole mapping always, so that it stays one range of the system's, which mremap needs. Where the
// system gives huge pages to every mapping (enabled "always") a mapping without the advice still
// gets them when they are free: the 2 MiB alignment lets it.
void advise(void* p, std::size_t size, std::size_t fresh) noexcept {
  // Only advice: a refusal changes nothing.
  madvise(p, size, advice_cannot_stall(fresh) ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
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
  if (p != nullptr) advise(p, size, size);
  return p;
}

void* pages_remap(void* p, std::size_t old_size, std::size_t new_size) noexcept {
  // Where the range after the mapping is free, it grows in place.
  void* q = mremap(p, old_size, new_size, 0);
  if (q != MAP_FAILED) {
    advise(q, new_size, new_size - old_size);
    return q;
  }
  // Otherwise it moves, onto a 2 MiB boundary reserved for it: the huge pages it has move whole
  // and the added range can have them too (a move to any page boundary would split them all).
  if (void* to = map_aligned(new_size, PROT_NONE)) {
    q = mremap(p, old_size, new_size, MREMAP_MAYMOVE | MREMAP_FIXED, to);
    if (q != MAP_FAILED) {
      advise(q, new_size, new_size - old_size);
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
