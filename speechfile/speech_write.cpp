// speechfile/speech_write.cpp: writing RIFF WAVE files with a 48-byte header, and headerless mu-law
// data.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "audio/g711.h"
#include "speechfile/speechfile_internal.h"

namespace kvr::speechfile {

namespace {

constexpr std::int32_t kFileTypeWave = 3;
constexpr std::uint32_t kFormatBodySize = 20;
constexpr std::uint32_t kHeadAfterRiff = 40;  // the RIFF size counts the 40 header bytes after it
constexpr std::int32_t kMaxSamples = (UINT32_MAX - kHeadAfterRiff) / 2;
constexpr std::int32_t kMuLawStep = 4096;  // codes moved per stream call

bool write_all(MemFile* stream, const void* data, std::uint32_t size, std::uint32_t count) {
  return MemFileWrite(data, size, count, stream) == count;
}

// The samples little-endian, as the file format stores them: as they are on a little-endian host
// (one write), through a buffer of converted blocks on a big-endian one.
bool write_samples(MemFile* stream, const std::int16_t* samples, std::int32_t n) {
  if (n <= 0) return true;
  if constexpr (std::endian::native == std::endian::little) {
    return write_all(stream, samples, 2, static_cast<std::uint32_t>(n));
  } else {
    unsigned char block[8192];
    for (std::int32_t at = 0; at < n;) {
      const std::int32_t step = std::min<std::int32_t>(n - at, sizeof block / 2);
      for (std::int32_t i = 0; i < step; ++i) {
        store_le16(block + 2 * i, static_cast<std::uint16_t>(samples[at + i]));
      }
      if (!write_all(stream, block, 2, static_cast<std::uint32_t>(step))) return false;
      at += step;
    }
    return true;
  }
}

struct Window {
  std::int32_t first;
  std::int32_t count;
};

// Both ends truncated; a negative time means the buffer's start or end. A window that starts
// beyond the buffer or after its end holds no samples.
Window write_window(std::int32_t start_ms, std::int32_t end_ms, std::int32_t count,
                    std::int32_t rate) {
  std::int64_t s = start_ms < 0 ? 0 : static_cast<std::int64_t>(start_ms) * rate / 1000;
  if (s < 0) s = 0;
  std::int64_t e = end_ms < 0 ? count : static_cast<std::int64_t>(end_ms) * rate / 1000;
  if (e > count) e = count;
  if (e <= s) return {0, 0};
  return {static_cast<std::int32_t>(s), static_cast<std::int32_t>(e - s)};
}

}  // namespace

std::int32_t write_riff_wave(MemFile* stream, const std::int16_t* samples, std::int32_t n,
                             std::int32_t rate, std::int32_t stereo) noexcept {
  if (stream == nullptr || n < 0 || n > kMaxSamples || (samples == nullptr && n > 0)) return -1;
  const std::uint32_t data_bytes = 2u * static_cast<std::uint32_t>(n);
  const std::uint32_t channels = stereo != 0 ? 2 : 1;
  const std::uint32_t block_align = channels * 16 / 8;

  unsigned char riff_size[4];
  store_le32(riff_size, data_bytes + kHeadAfterRiff);
  unsigned char fmt_size[4];
  store_le32(fmt_size, kFormatBodySize);
  unsigned char body[kFormatBodySize] = {};
  store_le16(body, 1);  // linear PCM
  store_le16(body + 2, channels);
  store_le32(body + 4, static_cast<std::uint32_t>(rate));
  store_le32(body + 8, block_align * static_cast<std::uint32_t>(rate));
  store_le16(body + 12, block_align);
  store_le16(body + 14, 16);  // bits per sample; bytes 16..19 (extra size, padding) stay 0
  unsigned char data_size[4];
  store_le32(data_size, data_bytes);

  if (!write_all(stream, "RIFF", 1, 4) || !write_all(stream, riff_size, 4, 1) ||
      !write_all(stream, "WAVEfmt ", 1, 8) || !write_all(stream, fmt_size, 4, 1) ||
      !write_all(stream, body, 1, kFormatBodySize) || !write_all(stream, "data", 1, 4) ||
      !write_all(stream, data_size, 4, 1)) {
    return -1;
  }
  return write_samples(stream, samples, n) ? 0 : -1;
}

}  // namespace kvr::speechfile

namespace sf = kvr::speechfile;

extern "C" {

KVR_API int32_t SpeechWriteFP(MemFile* stream, int32_t startMs, int32_t endMs,
                              const int16_t* samples, int32_t count, int32_t rate, int32_t fileType,
                              int32_t /*ignored*/, int32_t stereo) noexcept {
  const sf::Window w = sf::write_window(startMs, endMs, count, rate);
  if (fileType != sf::kFileTypeWave || rate <= 0) return -1;
  const int16_t* first = samples != nullptr && w.count > 0 ? samples + w.first : nullptr;
  if (sf::write_riff_wave(stream, first, w.count, rate, stereo) != 0) return -1;
  // A disk stream holds the end of the file in its buffer until a flush: only a flush that
  // succeeds shows that the file was written.
  return MemFileFlush(stream) == 0 ? 0 : -1;
}

KVR_API int32_t SpeechWrite(const char* path, int32_t startMs, int32_t endMs,
                            const int16_t* samples, int32_t count, int32_t rate, int32_t fileType,
                            int32_t ignored, int32_t stereo) noexcept {
  if (rate <= 0) return -1;  // a file the reader refuses is not made, nor one emptied for it
  MemFile* stream = MemFileOpen(path, "wb");
  if (stream == nullptr) return -1;
  const int32_t result =
      SpeechWriteFP(stream, startMs, endMs, samples, count, rate, fileType, ignored, stereo);
  const int32_t closed = MemFileClose(stream);
  return result == 0 && closed == 0 ? 0 : -1;
}

KVR_API int32_t Write_MuLaw_Data(const int16_t* samples, int32_t count, MemFile* stream) noexcept {
  if (count <= 0 || samples == nullptr || stream == nullptr) return 0;
  uint8_t codes[sf::kMuLawStep];
  int32_t written = 0;
  while (written < count) {
    const int32_t step = std::min(count - written, sf::kMuLawStep);
    for (int32_t i = 0; i < step; ++i) codes[i] = linearToulaw(samples[written + i]);
    if (MemFileWrite(codes, 1, static_cast<uint32_t>(step), stream) !=
        static_cast<uint32_t>(step)) {
      return -1;
    }
    written += step;
  }
  return MemFileFlush(stream) == 0 ? written : -1;
}

KVR_API int32_t Read_MuLaw_Data(int16_t* samples, int32_t count, MemFile* stream) noexcept {
  if (count <= 0) return 0;
  if (samples == nullptr || stream == nullptr) return -1;
  if (MemFileEof(stream) != 0) return 0;
  uint8_t codes[sf::kMuLawStep];
  int32_t done = 0;
  while (done < count) {
    const int32_t step = std::min(count - done, sf::kMuLawStep);
    const uint32_t got = MemFileRead(codes, 1, static_cast<uint32_t>(step), stream);
    const int32_t stored =
        static_cast<int32_t>(std::min<uint32_t>(got, static_cast<uint32_t>(step)));
    for (int32_t i = 0; i < stored; ++i) {
      samples[done + i] = kvr::audio::kUlawDecode[codes[i]];  // the reader's decoder
    }
    done += stored;
    // A stream that ends, fails or delivers nothing part way is an error: the samples read
    // before it stay stored.
    if (stored != step || MemFileEof(stream) != 0 || MemFileError(stream) != 0) return -1;
  }
  return count;
}

}  // extern "C"
