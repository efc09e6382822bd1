// memory/check.cpp: the pool's self-check, which the tests run after every step of a random
// sequence, and the plain best-fit walk that the mirrored search is checked against; built into
// the test libraries only.
#include <algorithm>
#include <vector>

#include "memory/free_list.h"
#include "testing/hooks.h"

namespace kvr::memory {

namespace {

// Proves the pool's structures against each other, starting from the chunks. The chunk walk
// collects the free blocks and totals, the free list must then hold exactly those blocks, the fit
// mirror must match the front of that list, and the pool's counters must equal the totals. Each
// stage uses what the one before established, so the order matters and the first failure ends the
// check.
struct Checker {
  const MemoryState& s;
  CheckReport report{true, nullptr, 0, 0, 0, 0, 0};
  std::vector<const Block*> free_blocks;  // sorted, from the chunk walk

  // Returns false so that a stage can record its problem and stop in one statement. The report
  // keeps only the pointer, so pass text that outlives the checker, such as a literal.
  bool fail(const char* problem) {
    report.ok = false;
    report.problem = problem;
    return false;
  }

  bool chunk(const Chunk* k) {
    const char* end = chunk_end(k);
    Block* b = first_block(const_cast<Chunk*>(k));
    std::uint32_t previous = 0;
    bool previous_free = false;
    while (reinterpret_cast<char*>(b) < end) {
      // This must come before any field of the block is read, or a bad length in the previous
      // block would send the reads past the chunk.
      if (end - reinterpret_cast<char*>(b) < static_cast<std::ptrdiff_t>(kBlockHeader)) {
        return fail("a block header passes its chunk's end");
      }
      if (b->chunk != k) return fail("a block names another chunk");
      if (b->previousLength != previous)
        return fail("previousLength differs from the block before");
      std::uint32_t len = length_of(b);
      if (len < kMinPayload || len % kGrain != 0) return fail("a block length is off the grain");
      if (!in_use(b)) {
        // Free neighbours must have been merged into one block. The flag starts afresh in each
        // chunk, so blocks on either side of a chunk boundary do not count as neighbours.
        if (previous_free) return fail("two neighbouring blocks are both free");
        free_blocks.push_back(b);
      } else {
        ++report.used_blocks;
        report.used_bytes += len;
      }
      previous_free = !in_use(b);
      previous = len;
      b = reinterpret_cast<Block*>(reinterpret_cast<char*>(b) + kBlockHeader + len);
    }
    // The loop also ends when a length overshoots: with 100 bytes left, a block taking 112 lands
    // 12 past the end and is caught here.
    if (reinterpret_cast<char*>(b) != end) return fail("the blocks do not tile their chunk");
    return true;
  }

  bool chunks() {
    const Chunk* newer = nullptr;
    for (const Chunk* k = s.chunkList; k != nullptr; k = k->olderChunk) {
      // This also stops a list that loops: a chunk met again still names its first predecessor, or
      // null for the head, not the chunk just left.
      if (k->newerChunk != newer) return fail("the chunk list's back links are broken");
      if (!chunk(k)) return false;
      ++report.chunks;
      report.systemBytes += k->recordedSize;
      newer = k;
    }
    // free_list looks blocks up by binary search, which needs this order.
    std::sort(free_blocks.begin(), free_blocks.end());
    return true;
  }

  bool free_list() {
    const Block* prev = nullptr;
    std::size_t listed = 0;
    for (Block* b = s.freeList; b != nullptr; b = links(b)->nextFree) {
      // The count bounds the walk: with 3 free blocks, a fourth entry fails before its links are
      // followed.
      if (++listed > free_blocks.size())
        return fail("the free list holds more than the free blocks");
      if (!std::binary_search(free_blocks.begin(), free_blocks.end(), b)) {
        return fail("the free list holds a block that is not free");
      }
      if (links(b)->prevFree != prev) return fail("the free list's back links are broken");
      prev = b;
    }
    // Every entry was found among the free blocks and the back links rule out repeats, so equal
    // counts mean equal sets.
    if (listed != free_blocks.size()) return fail("a free block is missing from the free list");
    report.free_blocks = static_cast<std::uint32_t>(listed);
    return true;
  }

  bool mirror() {
    const FitIndex& f = s.fit;
    if (f.listed != report.free_blocks) return fail("the free-block count differs from the list");
    if (!f.active) {
      // A short list is walked directly; no mirror is kept for it.
      if (f.count != 0) return fail("an inactive fit mirror holds entries");
      // The rule runs one way: a list this long needs a mirror, but an active mirror over a
      // shorter list is accepted.
      if (f.listed >= FitIndex::kActivateAt) return fail("a long free list has no fit mirror");
      for (const Block* m : f.members) {
        if (m != nullptr) return fail("an inactive fit mirror has members");
      }
      return true;
    }
    Block* b = s.freeList;
    for (std::uint32_t i = 0; i < f.count; ++i, b = links(b)->nextFree) {
      if (b == nullptr) return fail("the fit mirror holds more than the free list");
      if (f.blocks[f.first + i] != b) return fail("the fit mirror is out of list order");
      if (f.lengths[f.first + i] != length_of(b)) return fail("the fit mirror has a stale length");
    }
    // Here b is the first list entry not mirrored. Entries may be left out only once the mirror
    // covers the kFitWalk entries that best_fit_walk examines.
    if (f.count < kFitWalk && b != nullptr) return fail("the fit mirror misses list entries");
    if (f.count > FitIndex::kMirrored || f.first + f.count > FitIndex::kSlots) {
      return fail("the fit mirror's window is out of bounds");
    }
    std::uint32_t members = 0;
    for (const Block* m : f.members) members += m != nullptr;
    // Equal counts, together with the lookup of each mirrored block below, leave no room for a
    // stale member.
    if (members != f.count) return fail("the fit mirror's member set differs from its window");
    for (std::uint32_t i = 0; i < f.count; ++i) {
      if (!member_has(f, f.blocks[f.first + i])) return fail("a mirrored block is not a member");
    }
    return true;
  }

  bool figures(bool expect_actual) {
    if (s.systemBytes.load() != report.systemBytes)
      return fail("systemBytes differs from the chunks");
    if (expect_actual && s.actualBytes.load() != report.used_bytes) {
      return fail("actualBytes differs from the blocks in use");
    }
    return true;
  }
};

}  // namespace

// Takes no lock, so the caller must keep the pool unchanged meanwhile. In a failed report the
// totals cover only what was walked before the failure.
CheckReport check_pool_unlocked(bool expect_actual) noexcept {
  Checker c{state(), {true, nullptr, 0, 0, 0, 0, 0}, {}};
  if (c.chunks() && c.free_list() && c.mirror()) c.figures(expect_actual);
  return c.report;
}

// Examines at most kFitWalk entries, so null can mean that a fitting block lies further down the
// list.
Block* best_fit_walk(const MemoryState& s, std::uint32_t need) noexcept {
  Block* best = nullptr;
  std::uint32_t best_len = 0;
  std::uint32_t looked = 0;
  for (Block* b = s.freeList; b != nullptr && looked < kFitWalk; b = links(b)->nextFree) {
    ++looked;
    std::uint32_t len = length_of(b);
    if (len < need) continue;
    if (len == need) return b;
    // The strict comparison keeps the earlier of two equal lengths: for a need of 64 and lengths
    // 128, 96, 96, the second entry wins.
    if (best == nullptr || len < best_len) {
      best = b;
      best_len = len;
    }
  }
  return best;
}

}  // namespace kvr::memory
