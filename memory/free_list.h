// memory/free_list.h: the pool's free list and the compact mirror of its first entries, with
// the best-fit search over that mirror. Inline, since every pooled call runs them under the lock.
//
// Best fit looks at the first kFitWalk entries of the list, takes the first exact fit, and
// otherwise the first of the smallest blocks above the request. Both rules are one rule: the
// smallest length at or above the request, the nearest to the head on ties. Over the mirror that
// is the first position of the least (length - need) taken modulo 2^32, where blocks that are
// too small wrap to figures above every fitting one.
#pragma once

#include <cstring>

#include "memory/memory_internal.h"

namespace kvr::memory {

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The first position of the least (l[i] - need) modulo 2^32: the first exact fit, else the
// first of the smallest blocks above need, else a block that is too small.
std::uint32_t closest_wide(const std::uint32_t* l, std::uint32_t count,
                           std::uint32_t need) noexcept;

// The same over a plain loop, for short windows and machines without the vector scan.
inline std::uint32_t closest_plain(const std::uint32_t* l, std::uint32_t count,
                                   std::uint32_t need) noexcept {
  std::uint32_t best = kNone, at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t gap = l[i] - need;
    if (gap < best) {
      best = gap;
      at = i;
    }
  }
  return at;
}

inline std::uint32_t closest(const std::uint32_t* l, std::uint32_t count,
                             std::uint32_t need) noexcept {
  return count >= 16 ? closest_wide(l, count, need) : closest_plain(l, count, need);
}

// ---- The mirror's membership set. ----

inline std::uint32_t member_slot(const Block* b) noexcept {
  auto a = reinterpret_cast<std::uintptr_t>(b) >> 4;  // blocks lie at least 16 bytes apart
  constexpr unsigned kBits = sizeof(a) * 8;
  constexpr std::uintptr_t kGolden = sizeof(a) == 8
                                         ? static_cast<std::uintptr_t>(0x9E3779B97F4A7C15ull)
                                         : static_cast<std::uintptr_t>(0x9E3779B9u);
  return static_cast<std::uint32_t>((a * kGolden) >> (kBits - FitIndex::kSetBits));
}

// Every probe is bounded by the table's size: a table that damage had filled must not spin.
inline void member_add(FitIndex& f, Block* b) noexcept {
  std::uint32_t i = member_slot(b);
  for (std::uint32_t n = 0; n < FitIndex::kSetSlots; ++n, i = (i + 1) & (FitIndex::kSetSlots - 1)) {
    if (f.members[i] == nullptr) {
      f.members[i] = b;
      return;
    }
  }
}

inline bool member_has(const FitIndex& f, const Block* b) noexcept {
  std::uint32_t i = member_slot(b);
  for (std::uint32_t n = 0; n < FitIndex::kSetSlots; ++n, i = (i + 1) & (FitIndex::kSetSlots - 1)) {
    if (f.members[i] == b) return true;
    if (f.members[i] == nullptr) return false;
  }
  return false;
}

// Removes b and shifts later probes back into the gap, so that no probe chain is broken.
inline void member_drop(FitIndex& f, const Block* b) noexcept {
  constexpr std::uint32_t kMask = FitIndex::kSetSlots - 1;
  std::uint32_t i = member_slot(b);
  for (std::uint32_t n = 0; f.members[i] != b; ++n, i = (i + 1) & kMask) {
    if (f.members[i] == nullptr || n == FitIndex::kSetSlots) return;
  }
  std::uint32_t j = (i + 1) & kMask;
  for (std::uint32_t n = 0; f.members[j] != nullptr && n < FitIndex::kSetSlots;
       ++n, j = (j + 1) & kMask) {
    std::uint32_t home = member_slot(f.members[j]);
    // Entry j may fill gap i unless its home lies cyclically in (i, j].
    if (((j - home) & kMask) >= ((j - i) & kMask)) {
      f.members[i] = f.members[j];
      i = j;
    }
  }
  f.members[i] = nullptr;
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

// b's window position; kNone when it lies beyond the mirror.
// The first position of b in a[0, count), or kNone; a vector scan where the machine has one.
std::uint32_t find_block(Block* const* a, std::uint32_t count, const Block* b) noexcept;

inline std::uint32_t position_of(const FitIndex& f, const Block* b) noexcept {
  if (f.hint < f.count && f.blocks[f.first + f.hint] == b) return f.hint;
  if (!member_has(f, b)) return kNone;
  return find_block(f.blocks + f.first, f.count, b);
}

// Closes the gap at window position i, moving the shorter side.
inline void erase_at(FitIndex& f, std::uint32_t i) noexcept {
  member_drop(f, f.blocks[f.first + i]);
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
  member_add(f, b);
}

// Mirrors the list's first entries, from its head.
inline void mirror_build(MemoryState& s) noexcept {
  FitIndex& f = s.fit;
  f.active = true;
  f.first = FitIndex::kSlots / 2;
  f.count = 0;
  f.hint = kNone;
  for (Block* b = s.freeList; b != nullptr && f.count < FitIndex::kMirrored;
       b = links(b)->nextFree) {
    append(f, b);
  }
}

inline void mirror_drop(FitIndex& f) noexcept {
  for (std::uint32_t i = 0; i < f.count; ++i) member_drop(f, f.blocks[f.first + i]);
  f.active = false;
  f.first = FitIndex::kSlots / 2;
  f.count = 0;
  f.hint = kNone;
}

// The mirror's side of putting b at the list's head.
__attribute__((noinline)) inline void mirror_push(MemoryState& s, Block* b) noexcept {
  FitIndex& f = s.fit;
  if (f.first == 0) recentre(f);
  --f.first;
  f.lengths[f.first] = length_of(b);
  f.blocks[f.first] = b;
  if (f.count < FitIndex::kMirrored) {
    ++f.count;
  } else {
    member_drop(f, f.blocks[f.first + f.count]);  // the last entry drops out
  }
  member_add(f, b);
  ++f.hint;  // the hinted entry moved one place down
}

inline void free_push(MemoryState& s, Block* b) noexcept {
  b->length &= ~kInUse;
  FreeLinks* l = links(b);
  l->prevFree = nullptr;
  l->nextFree = s.freeList;
  if (s.freeList != nullptr) links(s.freeList)->prevFree = b;
  s.freeList = b;
  FitIndex& f = s.fit;
  ++f.listed;
  if (f.active) {
    mirror_push(s, b);
  } else if (f.listed >= FitIndex::kActivateAt) {
    mirror_build(s);
  }
}

// The mirror's side of taking b, already unlinked, off the list; kept out of line so that the
// short-list path stays small.
__attribute__((noinline)) inline void mirror_remove(MemoryState& s, Block* b) noexcept {
  FitIndex& f = s.fit;
  std::uint32_t i = position_of(f, b);
  if (i == kNone) return;  // it lay beyond the mirror
  if (f.listed < FitIndex::kDropBelow) {
    erase_at(f, i);
    mirror_drop(f);
    return;
  }
  erase_at(f, i);
  f.hint = kNone;
  if (f.count < kFitWalk) {
    // Bring the mirror back to full length from the list, in one batch: pushes at the head
    // keep it long, so this walk over cold blocks is rare.
    Block* next = f.count != 0 ? links(f.blocks[f.first + f.count - 1])->nextFree : s.freeList;
    for (; next != nullptr && f.count < FitIndex::kMirrored; next = links(next)->nextFree) {
      append(f, next);
    }
  }
}

inline void free_remove(MemoryState& s, Block* b) noexcept {
  FreeLinks* l = links(b);
  if (l->prevFree != nullptr) {
    links(l->prevFree)->nextFree = l->nextFree;
  } else {
    s.freeList = l->nextFree;
  }
  if (l->nextFree != nullptr) links(l->nextFree)->prevFree = l->prevFree;
  b->length |= kInUse;
  --s.fit.listed;
  if (s.fit.active) mirror_remove(s, b);
}

inline void free_resized(MemoryState& s, Block* b) noexcept {
  FitIndex& f = s.fit;
  if (!f.active) return;
  std::uint32_t i = position_of(f, b);
  if (i != kNone) f.lengths[f.first + i] = length_of(b);
}

// The plain walk over a short list: the first exact fit, else the first of the smallest above.
inline Block* best_fit_short(const MemoryState& s, std::uint32_t need) noexcept {
  Block* best = nullptr;
  std::uint32_t best_gap = kNone;
  for (Block* b = s.freeList; b != nullptr; b = links(b)->nextFree) {
    std::uint32_t gap = length_of(b) - need;  // wraps for blocks that are too small
    if (gap < best_gap) {
      best_gap = gap;
      best = b;
      if (gap == 0) break;
    }
  }
  return best != nullptr && length_of(best) >= need ? best : nullptr;
}

inline Block* best_fit(MemoryState& s, std::uint32_t need) noexcept {
  FitIndex& f = s.fit;
  if (!f.active) return best_fit_short(s, need);
  if (f.count == 0) return nullptr;
  const std::uint32_t* l = f.lengths + f.first;
  std::uint32_t n = f.count < kFitWalk ? f.count : kFitWalk;
  std::uint32_t i = closest(l, n, need);
  if (l[i] < need) return nullptr;  // the least gap wrapped: every block is too small
  f.hint = i;
  Block* b = f.blocks[f.first + i];
  // The block and the one after it are written next; load both at once.
  __builtin_prefetch(reinterpret_cast<char*>(b) + kBlockHeader + l[i]);
  return b;
}

}  // namespace kvr::memory
