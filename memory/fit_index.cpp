// memory/fit_index.cpp: the vector scans behind the best-fit mirror.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KVR_FIT_X86 1
#endif

#include "memory/free_list.h"

namespace kvr::memory {

namespace {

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

__attribute__((target("avx2"))) std::uint32_t find_avx2(const std::uint32_t* l, std::uint32_t count,
                                                        std::uint32_t value) {
  const __m256i v = _mm256_set1_epi32(static_cast<int>(value));
  std::uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + i));
    auto mask =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(x, v))));
    if (mask != 0) return i + static_cast<std::uint32_t>(__builtin_ctz(mask));
  }
  std::uint32_t r = find_plain(l + i, count - i, value);
  return r == kNone ? kNone : i + r;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

std::uint32_t min_gap_wide(const std::uint32_t* l, std::uint32_t count,
                           std::uint32_t need) noexcept {
#if KVR_FIT_X86
  if (kHaveAvx2) return min_gap_avx2(l, count, need);
#endif
  return min_gap_plain(l, count, need);
}

std::uint32_t find_length_wide(const std::uint32_t* l, std::uint32_t count,
                               std::uint32_t value) noexcept {
#if KVR_FIT_X86
  if (kHaveAvx2) return find_avx2(l, count, value);
#endif
  return find_plain(l, count, value);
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
