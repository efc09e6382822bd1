// fuzz/audio/audio_ops_fuzz.cpp: each input drives resampling, gain and mu-law buffer decoding with
// rates, levels, encodings and counts taken from its bytes, and checks every result against the
// rules written out plainly here, with the vectorised loops and with the baseline ones.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KavroCommon.h"
#include "audio/audio_internal.h"
#include "fuzz/common/input.h"
#include "tests/common/gain_reference.h"
#include "testing/hooks.h"

namespace {

using kvr_fuzz::Input;

// Aborts instead of using assert, so a broken rule still stops the fuzzer in builds that define
// NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}

// Rates near the common ones, 0, negative ones and raw words.
std::int32_t rate(Input& in) {
  static const std::int32_t kRates[] = {8000, 11025, 16000, 22050, 44100, 48000, 1, 7, 0, -8000};
  std::uint8_t pick = in.byte();
  // 160 is a multiple of 10, so the table's entries are equally likely: a pick of 23 gives entry
  // 3, 22050.
  if (pick < 160) return kRates[pick % 10];
  if (pick < 240) return static_cast<std::int16_t>(in.word());
  return in.word();
}

// Recomputes each output sample in plain integer arithmetic and compares both kernel settings with
// it, then with each other.
template <typename Sample>
void resample(const std::vector<std::uint8_t>& bytes, std::int32_t from, std::int32_t to) {
  std::uint32_t count = static_cast<std::uint32_t>(bytes.size() / sizeof(Sample));
  std::vector<Sample> src(count);
  if (count != 0) std::memcpy(src.data(), bytes.data(), count * sizeof(Sample));
  // Keep the output small so that every input runs fast.
  if (from != 0 && to != 0 && std::llabs(std::int64_t{to}) * count > std::llabs(from) * 4096ll) {
    return;
  }
  // Rates of opposite signs would put positions before the first sample.
  std::int64_t ratio = from == 0 ? 0 : std::int64_t{to} * 1000 / from;
  // A small negative ratio can truncate to 0 (8000 to -1 gives -1000 / 8000 = 0). That is
  // accepted, but yields no samples, so no negative position is read.
  bool refused = from == 0 || to == 0 || (count != 0 && ratio < 0);
  std::vector<std::int32_t> first;
  for (bool vector : {true, false}) {
    kvr::audio::use_vector_kernels(vector);
    // Both outputs start with values a refusal must overwrite: a non-null pointer and -1.
    void* out = &src;
    std::int32_t n = -1;
    std::int32_t rc = LinearConvertSampleRate(count ? src.data() : nullptr, count, &out, &n, from,
                                              to, sizeof(Sample));
    if (refused) {
      check(rc == -1 && out == nullptr && n == 0);
      continue;
    }
    check(rc == 0 && out != nullptr && n >= 0);
    // Position advance per output sample, in thousandths of an input sample. Dividing by `to` is
    // possible here because a zero rate was refused above.
    std::int64_t step = std::int64_t{from} * 1000 / to;
    check(n == ratio * count * static_cast<std::int64_t>(sizeof(Sample)) / 1000 /
                   static_cast<std::int64_t>(sizeof(Sample)));
    const Sample* o = static_cast<const Sample*>(out);
    // Widened to 32 bits and copied before the block is released, so `first` can outlive the pass.
    std::vector<std::int32_t> got(o, o + n);
    Deallocate(out);
    for (std::int32_t i = 0; i < n; ++i) {
      std::int64_t t = i * step;
      std::int64_t pos = t / 1000;
      std::int32_t frac = static_cast<std::int32_t>(t - pos * 1000);
      // From 8000 to 11025 the step is 725; output 2 is at 1450, so it mixes 550 parts of src[1]
      // with 450 of src[2]. Without a right-hand neighbour the last sample repeats, which keeps
      // pos + 1 in range.
      std::int32_t want = pos + 1 > std::int64_t{count} - 1
                              ? src[count - 1]
                              : (src[pos] * (1000 - frac) + src[pos + 1] * frac) / 1000;
      check(got[i] == want);
    }
    // The baseline pass runs second, when `first` holds the vectorised result.
    if (!vector) check(got == first);
    first = got;
  }
  kvr::audio::use_vector_kernels(true);
}

// Expands one code to 16 bits, applies the gain there and encodes it again. Tags other than 6 and
// 7 are treated as 8-bit linear.
std::uint8_t byte_rule(std::uint16_t tag, std::uint8_t b, std::int32_t level) {
  if (tag == 7) return Lin16_to_Ulaw(ref::gain_float_rule(Ulaw_to_Lin16(b), level));
  if (tag == 6) return Lin16_to_Alaw(ref::gain_float_rule(Alaw_to_Lin16(b), level));
  return Lin16_to_Lin8(ref::gain_float_rule(Lin8_to_Lin16(b), level));
}

void gain(Input& in) {
  static const std::uint16_t kTags[] = {1, 1, 6, 7, 2, 0};
  std::uint8_t shape = in.byte();
  std::uint16_t tag = kTags[shape % 6];
  std::int32_t bytes_per_sample = (shape >> 3) % 4;  // 0..3
  std::int32_t flags = (shape & 0x80) ? 2 : 0;
  std::int32_t level = in.byte() < 200 ? in.byte() % 128 : in.word();
  std::vector<std::uint8_t> data = in.block(512);
  std::int32_t length = static_cast<std::int32_t>(data.size());
  bool wide = tag == 1 && bytes_per_sample == 2;
  if (wide) length /= 2;
  // Can go below zero for short blocks: an empty one gives 0 to -3.
  length -= in.byte() % 4;  // sometimes fewer than held, or none at all
  const std::vector<std::uint8_t> before = data;
  for (bool vector : {true, false}) {
    kvr::audio::use_vector_kernels(vector);
    // Gain works in place, so each pass starts from the original bytes.
    data = before;
    KvtWave* w =
        KVTWaveAlloc2(data.empty() ? nullptr : data.data(), length, 8000, bytes_per_sample, tag, 1);
    if (w == nullptr) continue;
    w->flags = flags;
    std::int32_t rc = KVTGain(w, level);
    // The vector owns these bytes, so the wave lets go of them before it is freed.
    w->samples = nullptr;
    KVTWaveFree(w);
    // Only the low 16 bits of the level count: 50 and 65586 both leave the data alone. This comes
    // before the format test, so even an unsupported format returns 0 then.
    bool untouched = flags != 0 || static_cast<std::int16_t>(level - 50u) == 0;
    bool supported = tag == 6 || tag == 7 || (tag == 1 && (bytes_per_sample == 1 || wide));
    check(rc == (untouched || supported ? 0 : -136));
    if (untouched || !supported || data.empty()) {
      check(data == before);
      continue;
    }
    std::size_t width = wide ? 2 : 1;
    for (std::size_t i = 0; i + width <= before.size(); i += width) {
      // Compared as signed values, so a negative length puts every sample outside.
      bool in_length = static_cast<std::int64_t>(i / width) < length;
      if (wide) {
        std::int16_t x;
        std::int16_t y;
        std::memcpy(&x, &before[i], 2);
        std::memcpy(&y, &data[i], 2);
        check(y == (in_length ? ref::gain_float_rule(x, level) : x));
      } else {
        check(data[i] == (in_length ? byte_rule(tag, before[i], level) : before[i]));
      }
    }
    // The loop above stops before an odd last byte, which must also survive.
    if (wide && before.size() % 2 != 0) check(data.back() == before.back());
  }
  kvr::audio::use_vector_kernels(true);
}

void decode(Input& in) {
  std::vector<std::uint8_t> codes = in.block(255);
  std::int32_t n = static_cast<std::int32_t>(codes.size());
  // The extra -1 makes the count negative even for an empty block.
  if (in.byte() % 8 == 0) n = -n - 1;  // a negative count is refused
  for (bool vector : {true, false}) {
    kvr::audio::use_vector_kernels(vector);
    // A marker that a refused call must leave as it is.
    std::int32_t size = -7;
    std::int16_t* out = ulawTolinearbuf(codes.empty() ? nullptr : codes.data(), n, &size);
    if (n < 0) {
      check(out == nullptr && size == -7);
      continue;
    }
    // The size is in bytes, and a count of zero must still return a block.
    check(out != nullptr && size == 2 * n);
    for (std::int32_t i = 0; i < n; ++i) check(out[i] == ulawTolinear(codes[i]));
    Deallocate(out);
  }
  kvr::audio::use_vector_kernels(true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  // Operations share one input, each reading on from where the last stopped; the cap of 64 bounds
  // the run time.
  for (int ops = 0; !in.done() && ops < 64; ++ops) {
    switch (in.byte() % 5) {
      case 0: {
        // Separate statements fix the order in which the two rates take their bytes, so an input
        // replays identically.
        std::int32_t from = rate(in);
        std::int32_t to = rate(in);
        resample<std::int16_t>(in.block(255), from, to);
        break;
      }
      case 1: {
        std::int32_t from = rate(in);
        std::int32_t to = rate(in);
        resample<std::int8_t>(in.block(255), from, to);
        break;
      }
      case 2:
        gain(in);
        break;
      case 3:
        decode(in);
        break;
      default:
        // The result is not compared with anything; this case only exercises the call with
        // arbitrary words.
        PercentLinearMapping(in.word(), in.word(), in.word(), in.word());
        break;
    }
  }
  return 0;
}
