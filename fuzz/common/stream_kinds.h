// fuzz/common/stream_kinds.h: the same bytes as three kinds of stream, for targets that require
// them to agree: a memory stream over a private entry, a disk stream over a file, and a stream of
// unknown length (fmemopen: no file behind it, so its length cannot be asked).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "KavroCommon.h"

namespace kvr_fuzz {

// A file of its own, removed when closed. The Windows runtime's tmpfile() puts it in the root of
// the current drive, under names that processes running side by side may share.
inline std::FILE* scratch_file() {
#if defined(_WIN32)
  char folder[MAX_PATH];
  char name[MAX_PATH];
  if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "kvr", 0, name) == 0) {
    return nullptr;
  }
  return std::fopen(name, "w+bD");  // D: deleted as the stream closes
#else
  return std::tmpfile();
#endif
}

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
#if defined(_WIN32)
    // Windows has no seekable stream without a file behind it (fmemopen): a disk stream stands in
    // for the stream of unknown length, so that kind only agrees trivially there.
    if (kind == Kind::kUnknownLength) kind = Kind::kDisk;
#endif
    switch (kind) {
      case Kind::kMemory:
        map_[0] = {KVR_MF_STATIC, static_cast<std::int32_t>(bytes_.size()), "fuzz.bin",
                   bytes_.data()};
        f_ = MemFileOpenPrivate(map_, "fuzz.bin", "rb");
        break;
      case Kind::kDisk:
        if (std::FILE* file = scratch_file()) {
          const bool written = std::fwrite(bytes_.data(), 1, bytes_.size(), file) == bytes_.size();
          std::rewind(file);
          f_ = written ? MemStreamCreate(file) : nullptr;
          if (f_ == nullptr) std::fclose(file);
        }
        break;
      case Kind::kUnknownLength:
#if !defined(_WIN32)
        if (!bytes_.empty()) {
          if (std::FILE* file = fmemopen(bytes_.data(), bytes_.size(), "rb")) {
            f_ = MemStreamCreate(file);
            if (f_ == nullptr) std::fclose(file);
          }
        }
#endif
        break;
    }
  }
  ~KindStream() {
    MemFileClose(f_);
  }
  KindStream(const KindStream&) = delete;
  KindStream& operator=(const KindStream&) = delete;

  MemFile* get() const {
    return f_;
  }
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
