// memory/fit_index.cpp: the pool's free list, the compact mirror of its first entries, and the
// best-fit search over that mirror.
//
// Best fit looks at the first kFitWalk entries of the list, takes the first exact fit, and
// otherwise the first of the smallest blocks above the request. Both rules are one rule: the
// smallest length at or above the request, the nearest to the head on ties. Over the mirror that
// is a minimum of (length - need) taken modulo 2^32, where blocks that are too small wrap to
// figures above every fitting one, followed by a search for the first entry that reaches it.
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KVR_FIT_X86 1
#endif

#include "memory/memory_internal.h"

namespace kvr::memory {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// ---- Scans of count lengths from l. ----

std::uint32_t min_gap_plain(const std::uint32_t* l, std::uint32_t count, std::uint32_t need) {
  std::uint32_t best = kNone;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t gap = l[i] - need;
    best = gap < best ? gap : best;
  }
  return best;
}

std::uint32_t find_plain(const std::uint32_t* l, std::uint32_t count, std::uint32_t value) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (l[i] == value) return i;
  }
  return kNone;
}

#if KVR_FIT_X86
__attribute__((target("avx2"))) std::uint32_t min_gap_avx2(const std::uint32_t* l,
                                                           std::uint32_t count,
                                                           std::uint32_t need) {
  const __m256i n = _mm256_set1_epi32(static_cast<int>(need));
  __m256i best = _mm256_set1_epi32(-1);
  std::uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + i));
    best = _mm256_min_epu32(best, _mm256_sub_epi32(v, n));
  }
  __m128i m = _mm_min_epu32(_mm256_castsi256_si128(best), _mm256_extracti128_si256(best, 1));
  m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0x4E));
  m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0xB1));
  std::uint32_t r = static_cast<std::uint32_t>(_mm_cvtsi128_si32(m));
  std::uint32_t rest = min_gap_plain(l + i, count - i, need);
  return rest < r ? rest : r;
}

__attribute__((target("avx2"))) std::uint32_t find_avx2(const std::uint32_t* l,
                                                        std::uint32_t count,
                                                        std::uint32_t value) {
  const __m256i v = _mm256_set1_epi32(static_cast<int>(value));
  std::uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + i));
    auto mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(x, v))));
    if (mask != 0) return i + static_cast<std::uint32_t>(__builtin_ctz(mask));
  }
  std::uint32_t r = find_plain(l + i, count - i, value);
  return r == kNone ? kNone : i + r;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

std::uint32_t min_gap(const std::uint32_t* l, std::uint32_t count, std::uint32_t need) {
#if KVR_FIT_X86
  if (kHaveAvx2) return min_gap_avx2(l, count, need);
#endif
  return min_gap_plain(l, count, need);
}

// The first position from start whose length equals value, or kNone.
std::uint32_t find_length(const std::uint32_t* l, std::uint32_t count, std::uint32_t value) {
#if KVR_FIT_X86
  if (kHaveAvx2) return find_avx2(l, count, value);
#endif
  return find_plain(l, count, value);
}

// ---- The window. ----

void recentre(FitIndex& f) noexcept {
  std::uint32_t to = (FitIndex::kSlots - f.count) / 2;
  std::memmove(f.lengths + to, f.lengths + f.first, f.count * sizeof f.lengths[0]);
  std::memmove(f.blocks + to, f.blocks + f.first, f.count * sizeof f.blocks[0]);
  f.first = to;
}

// b's window position, found by its length and then its address; kNone when beyond it.
std::uint32_t position_of(const FitIndex& f, const Block* b, std::uint32_t len) noexcept {
  if (f.hint < f.count && f.blocks[f.first + f.hint] == b) return f.hint;
  std::uint32_t from = 0;
  while (from < f.count) {
    std::uint32_t i = find_length(f.lengths + f.first + from, f.count - from, len);
    if (i == kNone) return kNone;
    if (f.blocks[f.first + from + i] == b) return from + i;
    from += i + 1;
  }
  return kNone;
}

// Closes the gap at window position i, moving the shorter side.
void erase_at(FitIndex& f, std::uint32_t i) noexcept {
  std::uint32_t at = f.first + i;
  if (i < f.count / 2) {
    std::memmove(f.lengths + f.first + 1, f.lengths + f.first, i * sizeof f.lengths[0]);
    std::memmove(f.blocks + f.first + 1, f.blocks + f.first, i * sizeof f.blocks[0]);
    ++f.first;
  } else {
    std::uint32_t tail = f.count - i - 1;
    std::memmove(f.lengths + at, f.lengths + at + 1, tail * sizeof f.lengths[0]);
    std::memmove(f.blocks + at, f.blocks + at + 1, tail * sizeof f.blocks[0]);
  }
  --f.count;
}

void append(FitIndex& f, Block* b) noexcept {
  if (f.first + f.count == FitIndex::kSlots) recentre(f);
  f.lengths[f.first + f.count] = length_of(b);
  f.blocks[f.first + f.count] = b;
  ++f.count;
}

}  // namespace

void free_push(MemoryState& s, Block* b) noexcept {
  b->length &= ~kInUse;
  FreeLinks* l = links(b);
  l->prevFree = nullptr;
  l->nextFree = s.freeList;
  if (s.freeList != nullptr) links(s.freeList)->prevFree = b;
  s.freeList = b;

  FitIndex& f = s.fit;
  if (f.first == 0) recentre(f);
  --f.first;
  f.lengths[f.first] = length_of(b);
  f.blocks[f.first] = b;
  if (f.count < kFitWalk) ++f.count;  // else the last entry drops out of the window
  ++f.hint;                           // the hinted entry moved one place down
}

void free_remove(MemoryState& s, Block* b) noexcept {
  FitIndex& f = s.fit;
  std::uint32_t i = position_of(f, b, length_of(b));

  FreeLinks* l = links(b);
  if (l->prevFree != nullptr) {
    links(l->prevFree)->nextFree = l->nextFree;
  } else {
    s.freeList = l->nextFree;
  }
  if (l->nextFree != nullptr) links(l->nextFree)->prevFree = l->prevFree;
  b->length |= kInUse;

  if (i == kNone) return;  // it lay beyond the window
  bool was_full = f.count == kFitWalk;
  erase_at(f, i);
  f.hint = kNone;
  if (was_full) {
    // The entry after the window's last one moves in, so the window keeps kFitWalk entries.
    Block* last = f.count != 0 ? f.blocks[f.first + f.count - 1] : nullptr;
    Block* next = last != nullptr ? links(last)->nextFree : s.freeList;
    if (next != nullptr) append(f, next);
  }
}

void free_resized(MemoryState& s, Block* b, std::uint32_t old_length) noexcept {
  FitIndex& f = s.fit;
  std::uint32_t i = position_of(f, b, old_length);
  if (i != kNone) f.lengths[f.first + i] = length_of(b);
}

Block* best_fit(MemoryState& s, std::uint32_t need) noexcept {
  FitIndex& f = s.fit;
  if (f.count == 0) return nullptr;
  const std::uint32_t* l = f.lengths + f.first;
  std::uint32_t gap = min_gap(l, f.count, need);
  if (gap > 0xFFFFFFFFu - need) return nullptr;  // wrapped: every block is too small
  std::uint32_t i = find_length(l, f.count, need + gap);
  f.hint = i;
  return f.blocks[f.first + i];
}

Block* best_fit_walk(const MemoryState& s, std::uint32_t need) noexcept {
  Block* best = nullptr;
  std::uint32_t best_len = 0;
  std::uint32_t looked = 0;
  for (Block* b = s.freeList; b != nullptr && looked < kFitWalk; b = links(b)->nextFree) {
    ++looked;
    std::uint32_t len = length_of(b);
    if (len < need) continue;
    if (len == need) return b;
    if (best == nullptr || len < best_len) {
      best = b;
      best_len = len;
    }
  }
  return best;
}

}  // namespace kvr::memory
