// tests/memfile/memfile_fixtures.h: small maps, temporary folders and owned entries for the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "tests/common/temp_dir.h"

namespace kvr::memfile_test {

using kvr_test::read_file;
using kvr_test::TempDir;

// An entry over a copy of bytes in the library's allocator, so that writers may grow it; the
// block the entry ends up with is released at the end.
class OwnedEntry {
 public:
  explicit OwnedEntry(const char* name, const std::string& bytes = {}, std::uint32_t flags = 0) {
    map_[0] = KvrMemFileMapping{flags, static_cast<std::int32_t>(bytes.size()), name, nullptr};
    map_[1] = KvrMemFileMapping{0, 0, nullptr, nullptr};
    if (!bytes.empty()) {
      map_[0].data = static_cast<char*>(Allocate(static_cast<std::uint32_t>(bytes.size())));
      std::memcpy(map_[0].data, bytes.data(), bytes.size());
    }
  }
  ~OwnedEntry() { Deallocate(map_[0].data); }
  OwnedEntry(const OwnedEntry&) = delete;
  OwnedEntry& operator=(const OwnedEntry&) = delete;

  KvrMemFileMapping* map() { return map_; }
  KvrMemFileMapping& entry() { return map_[0]; }
  std::string bytes() const {
    return std::string(map_[0].data == nullptr ? "" : map_[0].data,
                       static_cast<std::size_t>(map_[0].size));
  }

 private:
  KvrMemFileMapping map_[2];
};

// Unregisters whatever the test registered on this thread.
struct RegistrationGuard {
  ~RegistrationGuard() { KvrMemFileRegister(nullptr); }
};

}  // namespace kvr::memfile_test
