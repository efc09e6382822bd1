// audio/kernels.cpp: the whole-buffer loops (gain, byte mapping, mu-law decoding, interpolation),
// built for the baseline processor and again for AVX2, which is chosen at run time where present.
#include "audio/audio_internal.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KVR_AUDIO_X86 1
#endif

#include "testing/hooks.h"

namespace kvr::audio {
namespace {

// ---- bodies shared by both builds ------------------------------------------------------------

[[gnu::always_inline]] inline void gain16_body(std::int16_t* s, std::size_t n, std::int32_t level) {
  for (std::size_t i = 0; i < n; ++i) {
    // With level from 0 to 100 the product stays within 3,276,800 in size, so 32 bits hold it. At
    // level 75 a sample of 30000 becomes 45000 and is clipped to 32767.
    std::int32_t y = static_cast<std::int32_t>(s[i]) * level / 50;
    y = y > 32767 ? 32767 : y;
    y = y < -32768 ? -32768 : y;
    s[i] = static_cast<std::int16_t>(y);
  }
}

[[gnu::always_inline]] inline void decode_ulaw_body(const std::uint8_t* c, std::size_t n,
                                                    std::int16_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = kUlawDecode[c[i]];
}

// Output i sits at i * step thousandths, so a run can start at any begin and match one started at
// 0. With step 1500, output 3 is at 4500: halfway between src[4] and src[5]. Since src[pos + 1] is
// read, the caller must end the run before the last source sample.
template <typename Sample>
[[gnu::always_inline]] inline void interpolate_body(const Sample* src, Sample* out,
                                                    std::uint32_t begin, std::uint32_t n,
                                                    std::int64_t step) {
  std::int64_t t = std::int64_t{begin} * step;
  for (std::uint32_t i = begin; i < n; ++i, t += step) {
    std::int64_t pos = t / 1000;
    std::int32_t frac = static_cast<std::int32_t>(t - pos * 1000);
    std::int32_t a = src[pos];
    std::int32_t b = src[pos + 1];
    out[i] = static_cast<Sample>((a * (1000 - frac) + b * frac) / 1000);
  }
}

void gain16_base(std::int16_t* s, std::size_t n, std::int32_t level) noexcept {
  gain16_body(s, n, level);
}
void decode_ulaw_base(const std::uint8_t* c, std::size_t n, std::int16_t* out) noexcept {
  decode_ulaw_body(c, n, out);
}

// How many of the first n outputs have their position below limit (positions never go back).
std::uint32_t outputs_before(std::int64_t limit, std::uint32_t n, std::int64_t step) {
  // The limit is zero or negative when the source is too short for the reads the caller plans; no
  // output qualifies then.
  if (limit <= 0) return 0;
  // All outputs then share position 0, and the division below would be by zero.
  if (step == 0) return n;
  // Rounds up to the first output at or past the limit. For limit 3 and step 1500, 4499 / 1500
  // gives 2: outputs at 0 and 1.5 qualify, the one at 3.0 does not.
  std::int64_t k = (limit * 1000 + step - 1) / step;
  return k < n ? static_cast<std::uint32_t>(k) : n;
}

// Completes outputs from begin on: interpolation while a following sample exists, then copies of
// the last sample. The count is widened before 1 is subtracted, so an empty source gives -1 rather
// than a huge limit; with n = 0 nothing is read.
template <typename Sample>
void finish(const Sample* src, std::uint32_t count, Sample* out, std::uint32_t begin,
            std::uint32_t n, std::int64_t step) {
  std::uint32_t inner = outputs_before(std::int64_t{count} - 1, n, step);
  interpolate_body(src, out, begin, inner, step);
  for (std::uint32_t i = inner < begin ? begin : inner; i < n; ++i) out[i] = src[count - 1];
}

template <typename Sample>
void interpolate_base(const Sample* src, std::uint32_t count, Sample* out, std::uint32_t n,
                      std::int64_t step) noexcept {
  finish(src, count, out, 0, n, step);
}

// ---- AVX2 ------------------------------------------------------------------------------------

#if defined(KVR_AUDIO_X86)

[[gnu::target("avx2")]] void gain16_avx2(std::int16_t* s, std::size_t n,
                                         std::int32_t level) noexcept {
  // The forced inlining compiles the shared body under this function's target, which lets the
  // compiler use AVX2 for the same arithmetic.
  gain16_body(s, n, level);
}

// Sixteen codes at a time: t = (mantissa * 8 + 132) << exponent is a 16-bit product with a
// power of two looked up by byte shuffle; the sign bit then negates t - 132.
[[gnu::target("avx2")]] void decode_ulaw_avx2(const std::uint8_t* c, std::size_t n,
                                              std::int16_t* out) noexcept {
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i low4 = _mm_set1_epi8(0x0F);
  const __m128i low3 = _mm_set1_epi8(0x07);
  const __m128i bias8 = _mm_set1_epi8(static_cast<char>(kUlawBias));
  // The last useful entry is the byte 0x80; the unsigned widening below turns it into 128.
  const __m128i pow2 = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i bias16 = _mm256_set1_epi16(kUlawBias);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i u = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)), ones);
    // The shift works on 16-bit lanes, so bits of the neighbouring byte move in; the mask drops
    // them together with the sign bit.
    __m128i e = _mm_and_si128(_mm_srli_epi16(u, 4), low3);
    __m128i m = _mm_add_epi8(_mm_slli_epi16(_mm_and_si128(u, low4), 3), bias8);  // <= 252
    // At most 252 * 128 = 32256, so the low half of the product is exact and still positive as a
    // signed value.
    __m256i t = _mm256_mullo_epi16(_mm256_cvtepu8_epi16(m),
                                   _mm256_cvtepu8_epi16(_mm_shuffle_epi8(pow2, e)));
    __m256i r = _mm256_sub_epi16(t, bias16);
    // Becomes -1 where the top bit of u is set, and (r ^ -1) + 1 is -r. Code 0x00 gives u = 0xFF,
    // t = 32256, r = 32124 and finally -32124, as in kUlawDecode.
    __m256i sign = _mm256_srai_epi16(_mm256_cvtepi8_epi16(u), 15);
    r = _mm256_sub_epi16(_mm256_xor_si256(r, sign), sign);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), r);
  }
  // The last 0 to 15 codes go through the table, so no load or store passes the ends of the
  // buffers.
  decode_ulaw_body(c + i, n - i, out + i);
}

// Signed 32-bit division by 1000, truncating, in every lane: the high half of the product with
// 2^38 / 1000 rounded up, shifted by 6, plus one for negative dividends.
[[gnu::target("avx2")]] inline __m256i div1000(__m256i v) {
  const __m256i magic = _mm256_set1_epi32(0x10624DD3);
  // The multiply takes even lanes only, giving 64-bit products. Even high halves are shifted down
  // into place; odd lanes are shifted down first, so their high halves already lie where the blend
  // takes them.
  __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(v, magic), 32);
  __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(v, 32), magic);
  __m256i high = _mm256_blend_epi32(even, odd, 0xAA);
  // The shift rounds down, so negative values need one added to truncate: -1500 gives -97, then
  // -2, and finally -1.
  return _mm256_sub_epi32(_mm256_srai_epi32(high, 6), _mm256_srai_epi32(v, 31));
}

// Must stay a multiple of 8, because the vector loop steps by eight outputs and has to end exactly
// on a block boundary.
constexpr std::uint32_t kBlock = 1u << 16;
constexpr std::int64_t kMaxVectorStep = 1 << 20;  // keeps a block's positions below 2^31

// The sample at each lane's position and the one after it, by one 4-byte gather per lane: 8-bit
// samples thus need 3 samples after the position, 16-bit ones 1.
template <typename Sample>
[[gnu::target("avx2")]] inline void gather_pair(const Sample* base, __m256i p, __m256i* a,
                                                __m256i* b) {
  const auto* words = reinterpret_cast<const int*>(base);
  if constexpr (sizeof(Sample) == 2) {
    // The sample at the position lies in the low half of the word and its successor in the high
    // half; the shifts sign-extend both.
    __m256i w = _mm256_i32gather_epi32(words, p, 2);
    *a = _mm256_srai_epi32(_mm256_slli_epi32(w, 16), 16);
    *b = _mm256_srai_epi32(w, 16);
  } else {
    __m256i w = _mm256_i32gather_epi32(words, p, 1);
    *a = _mm256_srai_epi32(_mm256_slli_epi32(w, 24), 24);
    *b = _mm256_srai_epi32(_mm256_slli_epi32(w, 16), 24);
  }
}

// The same when the eight positions lie within 8 samples of the first, as they do for steps up
// to one sample: two loads of eight samples and a lane permutation, 8 samples after the first.
template <typename Sample>
[[gnu::target("avx2")]] inline void window_pair(const Sample* base, __m256i p, __m256i* a,
                                                __m256i* b) {
  // Lane 0 has the lowest position. With steps up to 1000 the last lane is at most 7 samples
  // further, so rel is a valid permutation index from 0 to 7.
  std::int32_t p0 = _mm256_cvtsi256_si32(p);
  __m256i rel = _mm256_sub_epi32(p, _mm256_set1_epi32(p0));
  const Sample* at = base + p0;
  __m256i here;
  __m256i next;
  if constexpr (sizeof(Sample) == 2) {
    here = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    next = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1)));
  } else {
    here = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)));
    next = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + 1)));
  }
  *a = _mm256_permutevar8x32_epi32(here, rel);
  *b = _mm256_permutevar8x32_epi32(next, rel);
}

// Positions advance per lane by whole samples and thousandths. They are counted from a base that
// moves on every block so that they stay small. Returns the outputs made, a multiple of 8.
template <typename Sample, bool kWindow>
[[gnu::target("avx2")]] std::uint32_t interpolate_vectors(const Sample* src, std::uint32_t count,
                                                          Sample* out, std::uint32_t n,
                                                          std::int64_t step) {
  constexpr std::int64_t kReach = kWindow ? 8 : (sizeof(Sample) == 2 ? 1 : 3);
  // A position below count - kReach leaves kReach more samples to read, which keeps the wide loads
  // inside the source. Rounding down to a multiple of 8 leaves the rest to finish.
  const std::uint32_t vector_end = outputs_before(std::int64_t{count} - kReach, n, step) & ~7u;
  const __m256i k1000 = _mm256_set1_epi32(1000);
  const __m256i k999 = _mm256_set1_epi32(999);
  // The advance of eight outputs, split into whole samples and thousandths: step 441 gives 3528,
  // so dp is 3 and df is 528.
  const __m256i dp = _mm256_set1_epi32(static_cast<std::int32_t>(8 * step / 1000));
  const __m256i df = _mm256_set1_epi32(static_cast<std::int32_t>(8 * step % 1000));
  for (std::uint32_t block = 0; block < vector_end; block += kBlock) {
    std::uint32_t block_end = vector_end - block < kBlock ? vector_end : block + kBlock;
    std::int64_t t0 = std::int64_t{block} * step;
    const Sample* base = src + t0 / 1000;
    alignas(32) std::int32_t p_init[8];
    alignas(32) std::int32_t f_init[8];
    for (int j = 0; j < 8; ++j) {
      // The base takes the whole samples of t0 and the lanes keep the remainder. For step 441 the
      // second block starts at 28901376: base is src + 28901, and lane 2 starts at 376 + 882 =
      // 1258, so p is 1 and f is 258.
      std::int64_t t = t0 % 1000 + j * step;
      p_init[j] = static_cast<std::int32_t>(t / 1000);
      f_init[j] = static_cast<std::int32_t>(t % 1000);
    }
    __m256i p = _mm256_load_si256(reinterpret_cast<const __m256i*>(p_init));
    __m256i f = _mm256_load_si256(reinterpret_cast<const __m256i*>(f_init));
    for (std::uint32_t i = block; i < block_end; i += 8) {
      __m256i a;
      __m256i b;
      if constexpr (kWindow) {
        window_pair(base, p, &a, &b);
      } else {
        gather_pair(base, p, &a, &b);
      }
      // The weights add up to 1000, so the sum stays within 32,768,000 in size and cannot overflow
      // a lane.
      __m256i num = _mm256_add_epi32(_mm256_mullo_epi32(a, _mm256_sub_epi32(k1000, f)),
                                     _mm256_mullo_epi32(b, f));
      __m256i q = div1000(num);
      // Packing the two halves separately keeps the outputs in order. The quotient lies within the
      // sample range, so saturation changes nothing.
      __m128i q16 = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
      if constexpr (sizeof(Sample) == 2) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), q16);
      } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi16(q16, q16));
      }
      p = _mm256_add_epi32(p, dp);
      f = _mm256_add_epi32(f, df);
      // Both f and df are below 1000, so one carry is enough: 900 + 528 = 1428 leaves 428 and
      // moves p one sample further.
      __m256i carry = _mm256_cmpgt_epi32(f, k999);  // -1 where a whole sample was passed
      f = _mm256_sub_epi32(f, _mm256_and_si256(carry, k1000));
      p = _mm256_sub_epi32(p, carry);
    }
  }
  return vector_end;
}

// Steps up to one sample use the window loads, larger ones the gathers, and steps beyond
// kMaxVectorStep leave done at 0. In each case finish resumes at done, so the outputs near the
// source's end come from the scalar code.
template <typename Sample>
[[gnu::target("avx2")]] void interpolate_avx2(const Sample* src, std::uint32_t count, Sample* out,
                                              std::uint32_t n, std::int64_t step) noexcept {
  std::uint32_t done = 0;
  if (n > 0 && step <= 1000) {
    done = interpolate_vectors<Sample, true>(src, count, out, n, step);
  } else if (n > 0 && step <= kMaxVectorStep) {
    done = interpolate_vectors<Sample, false>(src, count, out, n, step);
  }
  finish(src, count, out, done, n, step);
}

#else

// These aliases let the callers of pick compile unchanged; both of its arguments are then the same
// function.
constexpr auto gain16_avx2 = gain16_base;
constexpr auto decode_ulaw_avx2 = decode_ulaw_base;
template <typename Sample>
constexpr auto interpolate_avx2 = interpolate_base<Sample>;

#endif  // KVR_AUDIO_X86

// ---- selection -------------------------------------------------------------------------------

bool have_avx2() noexcept {
#if defined(KVR_AUDIO_X86)
  // The static local runs the processor test once, on the first call, and makes concurrent first
  // callers wait for its result.
  static const bool kHave = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return kHave;
#else
  return false;
#endif
}

// Only the test build can turn the vectorised kernels off.
constinit kvr::testing::Hook<bool, true> g_vector_kernels;

template <typename F>
F pick(F base, F avx2) noexcept {
  return g_vector_kernels.get() && have_avx2() ? avx2 : base;
}

}  // namespace

#if KVR_TESTING
bool use_vector_kernels(bool on) noexcept {
  return g_vector_kernels.exchange(on);
}
#endif

void gain16(std::int16_t* samples, std::size_t n, std::int16_t d) noexcept {
  // Here d + 50 is a level from 0 to 100, the range the integer kernels rely on. Other values of d
  // go through gain_float sample by sample, whatever kernels are selected.
  if (gain_is_exact(d)) {
    auto kernel = pick(gain16_base, gain16_avx2);
    kernel(samples, n, d + 50);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) samples[i] = gain_float(samples[i], d);
}

void map_bytes(std::uint8_t* bytes, std::size_t n, const std::uint8_t* table) noexcept {
  // A byte cannot index past the 256 entries, so the table needs no bounds check.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = table[bytes[i]];
}

// The output takes twice the bytes of the input, so it must not overlap the codes: writing would
// overwrite codes not yet read.
void decode_ulaw(const std::uint8_t* codes, std::size_t n, std::int16_t* out) noexcept {
  auto kernel = pick(decode_ulaw_base, decode_ulaw_avx2);
  kernel(codes, n, out);
}

void interpolate16(const std::int16_t* src, std::uint32_t count, std::int16_t* out, std::uint32_t n,
                   std::int64_t step) noexcept {
  auto kernel = pick(interpolate_base<std::int16_t>, interpolate_avx2<std::int16_t>);
  kernel(src, count, out, n, step);
}

void interpolate8(const std::int8_t* src, std::uint32_t count, std::int8_t* out, std::uint32_t n,
                  std::int64_t step) noexcept {
  // Signed bytes need 3 samples after a gathered position, where 16-bit ones need 1, so slightly
  // more of the tail can fall to the scalar loop.
  auto kernel = pick(interpolate_base<std::int8_t>, interpolate_avx2<std::int8_t>);
  kernel(src, count, out, n, step);
}

}  // namespace kvr::audio
