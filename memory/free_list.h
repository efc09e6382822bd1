// memory/free_list.h: the pool's free list and the compact mirror of its first entries, with
// the best-fit search over that mirror. Inline, since every pooled call runs them under the lock.
//
// Best fit looks at the first kFitWalk entries of the list, takes the first exact fit, and
// otherwise the first of the smallest blocks above the request. Both rules are one rule: the
// smallest length at or above the request, the nearest to the head on ties. Over the mirror that
// is a minimum of (length - need) taken modulo 2^32, where blocks that are too small wrap to
// figures above every fitting one, followed by a search for the first entry that reaches it.
#pragma once

#include <cstring>

#include "memory/memory_internal.h"

namespace kvr::memory {

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Vector scans of count lengths (fit_index.cpp): the least (length - need) modulo 2^32, and the
// first position holding value (kNone without one).
std::uint32_t min_gap_wide(const std::uint32_t* l, std::uint32_t count,
                           std::uint32_t need) noexcept;
std::uint32_t find_length_wide(const std::uint32_t* l, std::uint32_t count,
                               std::uint32_t value) noexcept;

inline std::uint32_t min_gap(const std::uint32_t* l, std::uint32_t count,
                             std::uint32_t need) noexcept {
  if (count >= 16) return min_gap_wide(l, count, need);
  std::uint32_t best = kNone;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t gap = l[i] - need;
    best = gap < best ? gap : best;
  }
  return best;
}

inline std::uint32_t find_length(const std::uint32_t* l, std::uint32_t count,
                                 std::uint32_t value) noexcept {
  if (count >= 16) return find_length_wide(l, count, value);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (l[i] == value) return i;
  }
  return kNone;
}

// ---- The window. ----

// Moves n entries from window slot from to slot to (overlapping ranges allowed).
inline void move_entries(FitIndex& f, std::uint32_t to, std::uint32_t from,
                         std::uint32_t n) noexcept {
  if (n == 0) return;
  std::memmove(f.lengths + to, f.lengths + from, n * sizeof f.lengths[0]);
  std::memmove(f.blocks + to, f.blocks + from, n * sizeof f.blocks[0]);
}

inline void recentre(FitIndex& f) noexcept {
  std::uint32_t to = (FitIndex::kSlots - f.count) / 2;
  move_entries(f, to, f.first, f.count);
  f.first = to;
}

// b's window position, found by its length and then its address; kNone when beyond it.
inline std::uint32_t position_of(const FitIndex& f, const Block* b, std::uint32_t len) noexcept {
  if (f.hint < f.count && f.blocks[f.first + f.hint] == b) return f.hint;
  if (f.count != 0 && f.blocks[f.first] == b) return 0;  // just pushed, as merges often are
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
inline void erase_at(FitIndex& f, std::uint32_t i) noexcept {
  if (i < f.count / 2) {
    move_entries(f, f.first + 1, f.first, i);
    ++f.first;
  } else {
    move_entries(f, f.first + i, f.first + i + 1, f.count - i - 1);
  }
  --f.count;
}

inline void append(FitIndex& f, Block* b) noexcept {
  if (f.first + f.count == FitIndex::kSlots) recentre(f);
  f.lengths[f.first + f.count] = length_of(b);
  f.blocks[f.first + f.count] = b;
  ++f.count;
}

inline void free_push(MemoryState& s, Block* b) noexcept {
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

inline void free_remove(MemoryState& s, Block* b) noexcept {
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

inline void free_resized(MemoryState& s, Block* b, std::uint32_t old_length) noexcept {
  FitIndex& f = s.fit;
  std::uint32_t i = position_of(f, b, old_length);
  if (i != kNone) f.lengths[f.first + i] = length_of(b);
}

inline Block* best_fit(MemoryState& s, std::uint32_t need) noexcept {
  FitIndex& f = s.fit;
  if (f.count == 0) return nullptr;
  const std::uint32_t* l = f.lengths + f.first;
  std::uint32_t gap = min_gap(l, f.count, need);
  if (gap > 0xFFFFFFFFu - need) return nullptr;  // wrapped: every block is too small
  std::uint32_t i = find_length(l, f.count, need + gap);
  f.hint = i;
  return f.blocks[f.first + i];
}

}  // namespace kvr::memory
