// memory/fit_index.cpp: the vector scans behind the best-fit mirror.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KVR_FIT_X86 1
#endif

#include "memory/free_list.h"

namespace kvr::memory {

namespace {

#if KVR_FIT_X86
// Two passes, both bound by throughput rather than by a chain of dependent steps: the least gap
// (unsigned minimum, four independent running minima), then the first position that holds it.
__attribute__((target("avx2"))) std::uint32_t closest_avx2(const std::uint32_t* l,
                                                           std::uint32_t count,
                                                           std::uint32_t need) {
  const __m256i n = _mm256_set1_epi32(static_cast<int>(need));
#define KVR_GAPS_AT(i) \
  _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(l + (i))), n)
  // Rounds down to full vectors: a count of 129 gives 128, so four rounds of 32 cover it and the
  // scalar loops take entry 128.
  const std::uint32_t whole = count / 8 * 8;
  // All ones is the largest unsigned value, so the first real gap replaces it in each lane.
  __m256i m0 = _mm256_set1_epi32(-1), m1 = m0, m2 = m0, m3 = m0;
  std::uint32_t i = 0;
  for (; i + 32 <= whole; i += 32) {
    // The minimum has to be unsigned. With need 100, a length of 96 gives 0xFFFFFFFC; a signed
    // minimum would read that as -4 and prefer it to an exact fit.
    m0 = _mm256_min_epu32(m0, KVR_GAPS_AT(i));
    m1 = _mm256_min_epu32(m1, KVR_GAPS_AT(i + 8));
    m2 = _mm256_min_epu32(m2, KVR_GAPS_AT(i + 16));
    m3 = _mm256_min_epu32(m3, KVR_GAPS_AT(i + 24));
  }
  for (; i < whole; i += 8) m0 = _mm256_min_epu32(m0, KVR_GAPS_AT(i));
  __m256i m = _mm256_min_epu32(_mm256_min_epu32(m0, m1), _mm256_min_epu32(m2, m3));
  __m128i h = _mm_min_epu32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
  // 0x4E swaps the two 64-bit halves and 0xB1 below swaps neighbours within each half, so lane 0
  // ends up with the least of all lanes.
  h = _mm_min_epu32(h, _mm_shuffle_epi32(h, 0x4E));
  h = _mm_min_epu32(h, _mm_shuffle_epi32(h, 0xB1));
  std::uint32_t least = static_cast<std::uint32_t>(_mm_cvtsi128_si32(h));
  // The tail must be folded in before the second pass, which searches for the final least by
  // equality.
  for (std::uint32_t k = whole; k < count; ++k) {
    if (l[k] - need < least) least = l[k] - need;
  }
  const __m256i want = _mm256_set1_epi32(static_cast<int>(least));
  for (std::uint32_t k = 0; k < whole; k += 8) {
    auto mask = static_cast<std::uint32_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(KVR_GAPS_AT(k), want))));
    // Blocks run upwards and the lowest set bit is the earliest lane, so ties go to the entry
    // nearest the head: k = 16 with lanes 2 and 5 equal returns 18.
    if (mask != 0) return k + static_cast<std::uint32_t>(__builtin_ctz(mask));
  }
  for (std::uint32_t k = whole; k < count; ++k) {
    if (l[k] - need == least) return k;
  }
  return 0;  // not reached: the least gap is somewhere
#undef KVR_GAPS_AT
}

// Four pointers per compare (two on a 32-bit machine, as 64-bit lanes would misread them).
__attribute__((target("avx2"))) std::uint32_t find_avx2(Block* const* a, std::uint32_t count,
                                                        const Block* b) {
  std::uint32_t i = 0;
  if constexpr (sizeof(void*) == 8) {
    const __m256i want =
        _mm256_set1_epi64x(static_cast<long long>(reinterpret_cast<std::uintptr_t>(b)));
    for (; i + 8 <= count; i += 8) {
      __m256i x =
          _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)), want);
      __m256i y =
          _mm256_cmpeq_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i + 4)), want);
      // The second load's lanes become bits 4 to 7, so a bit's number is its offset from i: a
      // match at a[i + 5] is bit 1 of y and bit 5 of mask.
      auto mask = static_cast<std::uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(x))) |
                  static_cast<std::uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(y))) << 4;
      if (mask != 0) return i + static_cast<std::uint32_t>(__builtin_ctz(mask));
    }
  } else {
    const __m256i want = _mm256_set1_epi32(static_cast<int>(reinterpret_cast<std::uintptr_t>(b)));
    for (; i + 8 <= count; i += 8) {
      __m256i x =
          _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)), want);
      auto mask = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(x)));
      if (mask != 0) return i + static_cast<std::uint32_t>(__builtin_ctz(mask));
    }
  }
  // Continues from where the vector loop stopped, with at most seven pointers left.
  for (; i < count; ++i) {
    if (a[i] == b) return i;
  }
  return kNone;
}

// Set during static initialisation; a call made before that reads false and takes the plain loop,
// which gives the same answer.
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

// position_of tries the hint and the membership set first, so this scan is kept for blocks the set
// reports as mirrored.
std::uint32_t find_block(Block* const* a, std::uint32_t count, const Block* b) noexcept {
#if KVR_FIT_X86
  // Under eight pointers the vector loop would not run even once.
  if (kHaveAvx2 && count >= 8) return find_avx2(a, count, b);
#endif
  for (std::uint32_t i = 0; i < count; ++i) {
    if (a[i] == b) return i;
  }
  return kNone;
}

}  // namespace kvr::memory
