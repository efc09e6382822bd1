// tests/generator/compile_test.cpp: every name the generator accepts gives text that the real
// compilers take without a warning, as C and as C++. The names tried are every identifier that
// the headers of the generated text bring (declarations and macros, the compiler's own included),
// keywords and reserved spellings: exactly the names a file could clash with.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "memfile/generator_internal.h"
#include "tests/common/temp_dir.h"

namespace {

using kvr::memfile::GenLanguage;
using kvr_test::read_file;
using kvr_test::TempDir;

struct Compiler {
  const char* name;
  std::string command;  // compiler and language flags, then the file
  GenLanguage language;
};

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

int run(const std::string& command, const std::string& log) {
  const int status = std::system((command + " >" + shell_quote(log) + " 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string kPrelude = "#include <stddef.h>\n#include \"KavroCommon.h\"\n";

// Identifiers of the preprocessed headers and of every macro defined after them.
std::set<std::string> header_identifiers(const TempDir& tmp, const Compiler& c) {
  const std::string unit = tmp.write(std::string("prelude_") + c.name, kPrelude);
  std::set<std::string> names;
  for (const char* dump : {"-E", "-E -dM"}) {
    const std::string out = tmp.file(std::string("pre_") + c.name + ".txt");
    EXPECT_EQ(run(c.command + " " + dump + " " + shell_quote(unit), out), 0) << read_file(out);
    // Line markers name the header files, not anything declared: left out.
    std::string text;
    std::istringstream lines(read_file(out));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("# ", 0) != 0) text += line + "\n";
    }
    const std::regex identifier("[A-Za-z_][A-Za-z0-9_]*");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), identifier);
         it != std::sregex_iterator(); ++it) {
      names.insert(it->str());
    }
  }
  return names;
}

std::vector<std::string> extra_names() {
  return {"class",
          "new",
          "delete",
          "this",
          "template",
          "and",
          "xor",
          "char8_t",
          "co_await",
          "main",
          "linux",
          "unix",
          "i386",
          "__LINE__",
          "_Pragma",
          "__attribute__",
          "_Bool",
          "errno",
          "assert",
          "NDEBUG",
          "KvrMemFileMapping",
          "KVR_MF_STATIC",
          "KVR_MEMFILE_MAP",
          "KVR_EMBED_names_H",
          "sound.wav",
          "talk\\b.raw",
          "a b"};
}

// Writes the generated text for names through the generator itself, registering a one-byte
// file under each name.
bool generate(const std::string& path, std::vector<std::string> names, GenLanguage language) {
  std::vector<std::string> bytes(names.size(), "x");
  std::vector<KvrMemFileMapping> map;
  for (std::size_t i = 0; i < names.size(); ++i) {
    map.push_back({MF_READONLY, 1, names[i].c_str(), bytes[i].data()});
  }
  map.push_back({0, 0, nullptr, nullptr});
  std::vector<std::string> copies = names;
  std::vector<char*> pointers;
  for (auto& n : copies) pointers.push_back(n.data());
  KvrMemFileRegister(map.data());
  kvr::memfile::GenRun gen;
  gen.count = static_cast<std::int32_t>(pointers.size());
  gen.names = pointers.data();
  gen.map_name = "names";
  gen.language = language;
  MemFile* out = MemFileOpen(path.c_str(), "wb");
  const bool ok = out != nullptr && kvr::memfile::gen_write_source(out, gen) == 0;
  const bool closed = MemFileClose(out) == 0;
  KvrMemFileRegister(nullptr);
  return ok && closed;
}

class GeneratorCompiles : public ::testing::TestWithParam<Compiler> {};

TEST_P(GeneratorCompiles, EveryAcceptedNameOfTheHeadersCompiles) {
  const Compiler& c = GetParam();
  TempDir tmp;
  std::set<std::string> candidates = header_identifiers(tmp, c);
  for (const auto& n : extra_names()) candidates.insert(n);
  ASSERT_GT(candidates.size(), 500u) << "the headers gave too few names to be a real sample";

  // Accepted: what the generator takes as a name, less the second of two names that are one to
  // the library or give one identifier (the generator refuses such pairs in one run).
  std::vector<std::string> accepted;
  std::set<std::string> identifiers{"names"};  // the map's
  std::size_t refused = 0;
  for (const std::string& name : candidates) {
    char identifier[kvr::memfile::kGenTextLimit];
    if (!kvr::memfile::gen_identifier(name.c_str(), identifier, c.language)) {
      ++refused;
      continue;
    }
    bool unique = identifiers.insert(identifier).second;
    for (const std::string& earlier : accepted) {
      unique = unique && !kvr::memfile::gen_same_name(earlier.c_str(), name.c_str());
    }
    if (unique) accepted.push_back(name);
  }
  ASSERT_GT(accepted.size(), 100u);
  ASSERT_GT(refused, 100u);

  // One unit per 256 names, each compiled with warnings as errors.
  for (std::size_t first = 0; first < accepted.size(); first += 256) {
    const std::vector<std::string> part(
        accepted.begin() + static_cast<std::ptrdiff_t>(first),
        accepted.begin() + static_cast<std::ptrdiff_t>(std::min(accepted.size(), first + 256)));
    const std::string data = tmp.file("names_" + std::to_string(first) + ".inc");
    ASSERT_TRUE(generate(data, part, c.language));
    const std::string unit = tmp.write("unit_" + std::to_string(first) + "_" + c.name,
                                       kPrelude + "#include \"" + data + "\"\n");
    const std::string log = tmp.file("log.txt");
    EXPECT_EQ(run(c.command + " -c -Wall -Wextra -Werror " + shell_quote(unit) + " -o " +
                      shell_quote(tmp.file("unit.o")),
                  log),
              0)
        << "names from " << part.front() << " to " << part.back() << ":\n"
        << read_file(log);
  }
}

std::string compiler(const char* path, const char* language_flags) {
  return shell_quote(path) + " " + KVR_COMPILE_FLAGS + " -I" + shell_quote(KVR_INCLUDE_DIR) + " " +
         language_flags;
}

const Compiler kCompilers[] = {
    {"c_gnu99.c", compiler(KVR_C_COMPILER, "-x c -std=gnu99"), GenLanguage::kC},
    {"c_c11_pedantic.c", compiler(KVR_C_COMPILER, "-x c -std=c11 -pedantic"), GenLanguage::kC},
    {"cxx_gnu20.cpp", compiler(KVR_CXX_COMPILER, "-x c++ -std=gnu++20"), GenLanguage::kCxx},
    {"cxx_17.cpp", compiler(KVR_CXX_COMPILER, "-x c++ -std=c++17 -pedantic"), GenLanguage::kCxx},
};

void PrintTo(const Compiler& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Compilers, GeneratorCompiles, ::testing::ValuesIn(kCompilers),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
