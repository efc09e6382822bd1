// tests/generator/generator_fixtures.h: a registered map of inputs and a writable output entry,
// so a generator run reads and writes memory only; and the text each file should give.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "tests/common/temp_dir.h"

namespace kvr::generator_test {

// The inputs live in a map registered on the test's thread, next to an entry "out.c" that the
// generator writes; the text it wrote is what that entry holds after the run.
class Registered {
 public:
  ~Registered() {
    KvrMemFileRegister(nullptr);
    for (auto& e : entries_) {
      if (e.name != nullptr && std::string(e.name) == kOutput) Deallocate(e.data);
    }
  }
  static constexpr const char* kOutput = "out.c";

  void add(const std::string& path, const std::string& bytes) {
    paths_.push_back(path);
    bytes_.push_back(bytes);
  }
  // Builds and registers the map; call once all inputs are added.
  void install() {
    entries_.clear();
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      entries_.push_back(KvrMemFileMapping{MF_READONLY, static_cast<std::int32_t>(bytes_[i].size()),
                                           paths_[i].c_str(), bytes_[i].data()});
    }
    entries_.push_back(KvrMemFileMapping{0, 0, kOutput, nullptr});
    entries_.push_back(KvrMemFileMapping{0, 0, nullptr, nullptr});
    KvrMemFileRegister(entries_.data());
  }
  std::string output() const {
    const KvrMemFileMapping& out = entries_[entries_.size() - 2];
    return out.data == nullptr ? std::string() : std::string(out.data, out.size);
  }

 private:
  std::vector<std::string> paths_;
  std::vector<std::string> bytes_;
  std::vector<KvrMemFileMapping> entries_;
};

// Writable copies of names, as the generator needs them.
class Names {
 public:
  explicit Names(std::vector<std::string> names) : texts_(std::move(names)) {
    for (auto& t : texts_) pointers_.push_back(t.data());
  }
  char** data() { return pointers_.data(); }
  std::int32_t count() const { return static_cast<std::int32_t>(texts_.size()); }
  const std::string& operator[](std::size_t i) const { return texts_[i]; }
  std::string now(std::size_t i) const { return pointers_[i]; }  // the text as it is now

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// The text of one file's block, built value by value from the layout rule.
inline std::string expected_file(const std::string& path, const std::string& identifier,
                                 const std::string& bytes) {
  std::string s = "\n// " + path + "\n\n";
  if (bytes.empty()) return s + "static const unsigned char " + identifier + "[1] =\n{\n  0\n};\n";
  s += "static const unsigned char " + identifier + "[" + std::to_string(bytes.size()) +
       "] =\n{\n  ";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    s += std::to_string(static_cast<unsigned char>(bytes[i]));
    if (i + 1 == bytes.size()) {
      s += "\n};\n";
    } else {
      s += ",";
      if ((i + 1) % 32 == 0) s += "\n  ";
    }
  }
  return s;
}

struct MapLine {
  std::int32_t size;
  std::string quoted;
  std::string identifier;
};

inline std::string expected_map(const std::string& name, const std::vector<MapLine>& lines) {
  std::string s = "\nKvrMemFileMapping " + name + "[ KVR_MF_MAXFILES ] =\n{\n  ";
  for (const MapLine& l : lines) {
    s += "\t{KVR_MF_STATIC, " + std::to_string(l.size) + ", \"" + l.quoted + "\", (char *)" +
         l.identifier + "},\n";
  }
  return s + "\t{0, 0, NULL, NULL}\n};\n  ";
}

// Bytes that cover every value, in an order that is not a simple count.
inline std::string pattern_bytes(std::size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return s;
}

using kvr_test::read_file;
using kvr_test::TempDir;

}  // namespace kvr::generator_test
