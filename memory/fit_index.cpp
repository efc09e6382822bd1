// memory/fit_index.cpp: the vector scans behind the best-fit mirror.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KVR_FIT_X86 1
#endif

#include "memory/free_list.h"

namespace kvr::memory {

namespace {

#if KVR_FIT_X86
// One pass: each lane keeps its least gap and the first position holding it (gaps are compared
// with the sign bit flipped, so that signed compares order them as unsigned); the lanes are
// then reduced to the least gap and, among equal ones, the first position.
__attribute__((target("avx2"))) std::uint32_t closest_avx2(const std::uint32_t* l,
                                                           std::uint32_t count,
                                                           std::uint32_t need) {
  const __m256i bias = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i n = _mm256_set1_epi32(static_cast<int>(need));
  const __m256i eight = _mm256_set1_epi32(8);
  __m256i best = _mm256_set1_epi32(0x7FFFFFFF);  // kNone, biased
  __m256i at = _mm256_setzero_si256();
  __m256i pos = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  std::uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + i));
    __m256i gap = _mm256_xor_si256(_mm256_sub_epi32(v, n), bias);
    __m256i less = _mm256_cmpgt_epi32(best, gap);
    best = _mm256_blendv_epi8(best, gap, less);
    at = _mm256_blendv_epi8(at, pos, less);
    pos = _mm256_add_epi32(pos, eight);
  }
  alignas(32) std::int32_t gaps[8];
  alignas(32) std::uint32_t where[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(gaps), best);
  _mm256_store_si256(reinterpret_cast<__m256i*>(where), at);
  std::int32_t least = gaps[0];
  std::uint32_t first = where[0];
  for (int k = 1; k < 8; ++k) {
    if (gaps[k] < least || (gaps[k] == least && where[k] < first)) {
      least = gaps[k];
      first = where[k];
    }
  }
  std::uint32_t best_gap = static_cast<std::uint32_t>(least) ^ 0x80000000u;
  for (; i < count; ++i) {  // the tail lies after every lane's positions
    std::uint32_t gap = l[i] - need;
    if (gap < best_gap) {
      best_gap = gap;
      first = i;
    }
  }
  return first;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

std::uint32_t closest_wide(const std::uint32_t* l, std::uint32_t count,
                           std::uint32_t need) noexcept {
#if KVR_FIT_X86
  if (kHaveAvx2) return closest_avx2(l, count, need);
#endif
  return closest_plain(l, count, need);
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
