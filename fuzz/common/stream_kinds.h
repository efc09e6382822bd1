// fuzz/common/stream_kinds.h: the same bytes as three kinds of stream, for targets that require
// them to agree: a memory stream over a private entry, a disk stream over a file, and a stream of
// unknown length (fmemopen: no file behind it, so its length cannot be asked).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "KavroCommon.h"

namespace kvr_fuzz {

enum class Kind { kMemory, kDisk, kUnknownLength };
inline constexpr Kind kKinds[] = {Kind::kMemory, Kind::kDisk, Kind::kUnknownLength};

// Stops the run where the kinds disagree: the fuzzer keeps the input that shows it.
inline void agree(bool same) {
  if (!same) std::abort();
}

// One stream of a kind over a copy of the bytes; closed at the end unless handed on.
class KindStream {
 public:
  KindStream(Kind kind, const std::vector<char>& bytes) : bytes_(bytes) {
    if (bytes_.empty()) bytes_.reserve(1);  // fmemopen and the entry need an address
    switch (kind) {
      case Kind::kMemory:
        map_[0] = {KVR_MF_STATIC, static_cast<std::int32_t>(bytes_.size()), "fuzz.bin",
                   bytes_.data()};
        f_ = MemFileOpenPrivate(map_, "fuzz.bin", "rb");
        break;
      case Kind::kDisk:
        if (std::FILE* file = std::tmpfile()) {
          const bool written = std::fwrite(bytes_.data(), 1, bytes_.size(), file) == bytes_.size();
          std::rewind(file);
          f_ = written ? MemStreamCreate(file) : nullptr;
          if (f_ == nullptr) std::fclose(file);
        }
        break;
      case Kind::kUnknownLength:
        if (!bytes_.empty()) {
          if (std::FILE* file = fmemopen(bytes_.data(), bytes_.size(), "rb")) {
            f_ = MemStreamCreate(file);
            if (f_ == nullptr) std::fclose(file);
          }
        }
        break;
    }
  }
  ~KindStream() { MemFileClose(f_); }
  KindStream(const KindStream&) = delete;
  KindStream& operator=(const KindStream&) = delete;

  MemFile* get() const { return f_; }
  // For readers that close the stream themselves.
  MemFile* release() {
    MemFile* f = f_;
    f_ = nullptr;
    return f;
  }

 private:
  std::vector<char> bytes_;
  KvrMemFileMapping map_[2] = {{}, {0, 0, nullptr, nullptr}};
  MemFile* f_ = nullptr;
};

}  // namespace kvr_fuzz
