// fuzz/memfile/gen_names_fuzz.cpp: the generator's checks of names and paths over arbitrary
// bytes. An accepted name must give an identifier that no reserved spelling matches (the real
// compilers check a sample in the generator's tests), its quoted form must denote the name
// itself, the comment line must stay one line, and a run over the name must succeed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KavroCommon.h"
#include "memfile/generator_internal.h"

namespace {

using kvr::memfile::GenLanguage;
using kvr::memfile::kGenTextLimit;

void check(bool ok) {
  if (!ok) std::abort();
}

bool plain_identifier(const char* s) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (; *s != '\0'; ++s) {
    if (!alpha(*s) && !(*s >= '0' && *s <= '9')) return false;
  }
  return true;
}

// The text a C string literal body denotes, as a compiler reads it (trigraphs included); false
// where the body is not one a compiler would take whole.
bool unquote(const char* q, std::string& out) {
  for (; *q != '\0'; ++q) {
    const auto c = static_cast<unsigned char>(*q);
    if (c == '"' || c == '\n' || c < 0x20 || c == 0x7F) return false;
    if (c == '?' && q[1] == '?') return false;  // a trigraph would change the text
    if (c != '\\') {
      out += static_cast<char>(c);
      continue;
    }
    ++q;
    if (*q == 'n') {
      out += '\n';
    } else if (*q == '\\' || *q == '"' || *q == '?') {
      out += *q;
    } else if (*q >= '0' && *q <= '7' && q[1] >= '0' && q[1] <= '7' && q[2] >= '0' && q[2] <= '7') {
      out += static_cast<char>((*q - '0') * 64 + (q[1] - '0') * 8 + (q[2] - '0'));
      q += 2;
    } else {
      return false;
    }
  }
  return true;
}

void check_identifier(const std::string& name) {
  char c_id[kGenTextLimit];
  char cxx_id[kGenTextLimit];
  const bool c_ok = kvr::memfile::gen_identifier(name.c_str(), c_id, GenLanguage::kC);
  const bool cxx_ok = kvr::memfile::gen_identifier(name.c_str(), cxx_id, GenLanguage::kCxx);
  check(!cxx_ok || c_ok);  // C++ only refuses more
  if (!c_ok) return;
  std::string converted = name;
  ConvertName(converted.data());
  check(converted == c_id && plain_identifier(c_id));
  const std::string id = c_id;
  check(id.rfind("__", 0) != 0 && !(id[0] == '_' && id.size() > 1 && id[1] >= 'A' && id[1] <= 'Z'));
  for (const char* prefix : {"KVR_", "MF_", "Kvr"}) check(id.rfind(prefix, 0) != 0);
  for (const char* word : {"int", "main", "EOF", "FILE", "NULL", "size_t", "linux", "Allocate"}) {
    check(id != word);
  }
}

void check_quote(const std::string& name) {
  char quoted[kGenTextLimit];
  if (!kvr::memfile::gen_quote_name(name.c_str(), quoted)) return;
  std::string back;
  check(unquote(quoted, back) && back == name);
}

// The comment line: "\n// " + the path + "\n\n", where the path part holds no line end and does
// not end in a backslash (or its trigraph) before spaces.
void check_comment(const std::string& path) {
  KvrMemFileMapping map[2] = {{0, 0, "c", nullptr}, {0, 0, nullptr, nullptr}};
  MemFile* out = MemFileOpenPrivate(map, "c", "wb");
  check(out != nullptr && kvr::memfile::gen_write_comment(out, path.c_str()) == 0);
  MemFileClose(out);
  const std::string text(map[0].data, static_cast<std::size_t>(map[0].size));
  Deallocate(map[0].data);
  check(text.size() >= 6 && text.compare(0, 4, "\n// ") == 0 &&
        text.compare(text.size() - 2, 2, "\n\n") == 0);
  std::string line = text.substr(4, text.size() - 6);
  check(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  check(line.empty() || (line.back() != '\\' &&
                         !(line.size() >= 3 && line.compare(line.size() - 3, 3, "?\?/") == 0)));
}

// A run over the name alone, read from the calling thread's registered map: it succeeds exactly
// when the name's checks pass.
void check_run(const std::string& name) {
  char id[kGenTextLimit];
  char quoted[kGenTextLimit];
  char path[kGenTextLimit];
  const bool acceptable = kvr::memfile::gen_identifier(name.c_str(), id) &&
                          kvr::memfile::gen_quote_name(name.c_str(), quoted) &&
                          kvr::memfile::gen_join_path(nullptr, name.c_str(), path) &&
                          std::strcmp(id, "KVR_MEMFILE_MAP") != 0;
  char byte = 'x';
  KvrMemFileMapping map[3] = {
      {MF_READONLY, 1, name.c_str(), &byte}, {0, 0, "out", nullptr}, {0, 0, nullptr, nullptr}};
  if (kvr::memfile::gen_same_name(name.c_str(), "out")) return;
  KvrMemFileRegister(map);
  std::string copy = name;
  char* names[] = {copy.data()};
  const std::int32_t result =
      WriteArbitraryMemFileEx("out", 1, names, nullptr, nullptr, 0, nullptr);
  KvrMemFileRegister(nullptr);
  Deallocate(map[1].data);
  check((result == 0) == acceptable);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool pass_through = KvrMemSetBlockSize(0) == 0;  // each block's own bounds
  (void)pass_through;
  if (size > 600) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string name = input.c_str();  // up to the first zero byte
  check_identifier(name);
  check_quote(name);
  check_comment(name);
  if (!name.empty()) check_run(name);
  return 0;
}
