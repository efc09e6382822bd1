// tests/speechfile/wav_bytes.h: builders for small RIFF files, and a registered memory file to read
// them from.
#ifndef KVR_TESTS_SPEECHFILE_WAV_BYTES_H
#define KVR_TESTS_SPEECHFILE_WAV_BYTES_H

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "tests/common/temp_dir.h"

namespace wav {

using Bytes = std::string;

inline Bytes le16(std::uint32_t v) {
  return Bytes{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

inline Bytes le32(std::uint32_t v) {
  return le16(v & 0xFFFF) + le16(v >> 16);
}

// A chunk with its size as stored; pad adds the byte that RIFF puts after an odd-sized body.
inline Bytes chunk(const char* id, const Bytes& body, bool pad = true) {
  Bytes out = Bytes(id, 4) + le32(static_cast<std::uint32_t>(body.size())) + body;
  if (pad && body.size() % 2 == 1) out.push_back('\0');
  return out;
}

// A chunk whose size field claims something else than its body holds.
inline Bytes chunk_claiming(const char* id, std::uint32_t size, const Bytes& body) {
  return Bytes(id, 4) + le32(size) + body;
}

inline Bytes riff(const Bytes& sub_chunks, const char* form = "WAVE") {
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + sub_chunks.size())) + Bytes(form, 4) +
         sub_chunks;
}

// The first 16 bytes of a format body, then `extra` more bytes of zeros.
inline Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                      std::uint16_t bits, std::size_t extra = 0) {
  const std::uint32_t align = channels * bits / 8;
  return le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits) +
         Bytes(extra, '\0');
}

// A WAVE_FORMAT_EXTENSIBLE body of 40 bytes: the fields, 22 more bytes, valid bits, a channel
// mask and the sub-format GUID {0000tttt-0000-0010-8000-00AA00389B71}; guid_tail_ok false
// spoils the GUID's last byte.
inline Bytes fmt_extensible(std::uint16_t sub_format, std::uint16_t channels, std::uint32_t rate,
                            std::uint16_t bits, bool guid_tail_ok = true) {
  Bytes guid =
      le16(sub_format) + le16(0) + Bytes("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
  if (!guid_tail_ok) guid.back() = 0x72;
  return fmt_body(0xFFFE, channels, rate, bits) + le16(22) + le16(bits) + le32(4) + guid;
}

inline Bytes pcm16(std::initializer_list<std::int16_t> samples) {
  Bytes out;
  for (std::int16_t s : samples) out += le16(static_cast<std::uint16_t>(s));
  return out;
}

inline Bytes pcm16(const std::vector<std::int16_t>& samples) {
  Bytes out;
  for (std::int16_t s : samples) out += le16(static_cast<std::uint16_t>(s));
  return out;
}

// A mono 16-bit WAVE file as most writers make it.
inline Bytes mono16(std::uint32_t rate, const Bytes& data) {
  return riff(chunk("fmt ", fmt_body(1, 1, rate, 16)) + chunk("data", data));
}

// Registers one file under a name for the calling thread while it lives.
class RegisteredFile {
 public:
  RegisteredFile(const char* name, const Bytes& bytes) : bytes_(bytes), name_(name) {
    map_[0] = KvrMemFileMapping{KVR_MF_STATIC, static_cast<std::int32_t>(bytes_.size()),
                                name_.c_str(), bytes_.data()};
    map_[1] = KvrMemFileMapping{0, 0, nullptr, nullptr};
    KvrMemFileRegister(map_);
  }
  ~RegisteredFile() { KvrMemFileRegister(nullptr); }
  RegisteredFile(const RegisteredFile&) = delete;
  RegisteredFile& operator=(const RegisteredFile&) = delete;

 private:
  Bytes bytes_;
  std::string name_;
  KvrMemFileMapping map_[2];
};

// A stream over bytes that no map registers; the caller closes it.
class PrivateFile {
 public:
  explicit PrivateFile(const Bytes& bytes) : bytes_(bytes) {
    map_[0] = KvrMemFileMapping{KVR_MF_STATIC, static_cast<std::int32_t>(bytes_.size()),
                                "private.wav", bytes_.data()};
    map_[1] = KvrMemFileMapping{0, 0, nullptr, nullptr};
  }
  MemFile* open() { return MemFileOpenPrivate(map_, "private.wav", "rb"); }

 private:
  Bytes bytes_;
  KvrMemFileMapping map_[2];
};

// A folder of its own, removed with everything in it.
class ScratchDir : public kvr_test::TempDir {
 public:
  ScratchDir() : TempDir("kvr_speechfile_") {}
  static Bytes read(const std::string& path) { return kvr_test::read_file(path); }
};

}  // namespace wav

#endif  // KVR_TESTS_SPEECHFILE_WAV_BYTES_H
