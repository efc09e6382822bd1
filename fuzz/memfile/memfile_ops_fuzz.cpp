// fuzz/memfile/memfile_ops_fuzz.cpp: each input byte is an operation on memory streams (a writable
// entry and a read-only one over the input itself), the bytes after it its arguments. The input is
// then read once more, as a memory, a disk and an unknown-length stream at once, by the reading
// operations that the three must agree on.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KavroCommon.h"
#include "fuzz/common/input.h"
#include "fuzz/common/stream_kinds.h"

namespace {

using kvr_fuzz::Input;

const char* const kModes[] = {"rb", "wb", "r+", "w+b", "a", "a+", "Rb", "", "ab+", "r"};

struct Session {
  KvrMemFileMapping writable[3] = {{0, 0, "w.bin", nullptr}, {0, 0, "", nullptr}, {}};
  KvrMemFileMapping constant[2] = {};
  MemFile* streams[2] = {nullptr, nullptr};
  int current = 0;

  ~Session() {
    for (MemFile*& f : streams) MemFileClose(f);
    Deallocate(writable[0].data);
  }
  MemFile* f() { return streams[current]; }
  void reopen(Input& in) {
    MemFileClose(streams[current]);
    const char* mode = kModes[in.byte() % (sizeof kModes / sizeof kModes[0])];
    streams[current] = current == 0 ? MemFileOpenPrivate(writable, "W.BIN", mode)
                                    : MemFileOpenPrivate(constant, "c.bin", mode);
  }
};

void search(Input& in, KvrMemFileMapping* constant) {
  // Entry names from the input, some longer than a search record can hold.
  std::string names[3];
  for (auto& n : names)
    n.assign(in.byte() % 2 == 0 ? 300 : in.byte() % 8, static_cast<char>('a' + in.byte() % 3));
  KvrMemFileMapping map[] = {{0, 0, names[0].c_str(), nullptr},
                             {0, 0, names[1].c_str(), nullptr},
                             {0, 0, names[2].c_str(), nullptr},
                             {0, 0, nullptr, nullptr}};
  MemFileFindData rec;
  const intptr_t h = MemFileFindFirstPrivate(in.byte() % 4 == 0 ? constant : map, &rec);
  if (h != -1) {
    while (MemFileFindNext(h, &rec) == 0 && std::strlen(rec.name) < sizeof rec.name) {
    }
    MemFileFindClose(&rec);
  }
}

void step(Input& in, Session& s) {
  char buf[512];
  MemFile* f = s.f();
  switch (in.byte() % 20) {
    case 0: {
      const std::uint32_t size = 1 + in.byte() % 4;
      MemFileRead(buf, size, in.byte() % (sizeof buf / 4), f);
      break;
    }
    case 1:
      MemFileGetc(f);
      break;
    case 2:
      MemFileUngetc(in.byte() - (in.byte() % 2 == 0 ? 0 : 256), f);
      break;
    case 3:
      MemFileGets(buf, in.byte() % 80 - 2, f);
      break;
    case 4: {
      const std::int32_t offset = in.small_offset();
      MemFileSeek(f, offset, in.byte() % 4);
      break;
    }
    case 5:
      MemFileTell(f);
      MemFileEof(f);
      MemFileError(f);
      MemFileGetFileLength(f);
      break;
    case 6:
      MemFileRewind(f);
      break;
    case 7: {
      const std::uint32_t n = in.byte();
      for (std::uint32_t i = 0; i < n; ++i) buf[i] = static_cast<char>(in.byte());
      MemFileWrite(buf, 1 + in.byte() % 4, n / 4, f);
      break;
    }
    case 8:
      MemFilePutc(in.byte(), f);
      break;
    case 9: {
      const std::size_t n = in.byte() % 64;
      for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<char>(1 + in.byte() % 255);
      buf[n] = '\0';
      MemFilePuts(buf, f);
      break;
    }
    case 10:
      MemFilePrintf(f, "%d:%s;%*c", in.small_offset(), "text", in.byte() % 700, 'x');
      break;
    case 11:
      MemFileClearerr(f);
      MemFileFlush(f);
      MemFileScanf(f, "%d", nullptr);
      MemFileSetpos(f, nullptr);
      break;
    case 12:
    case 13:
      s.reopen(in);
      break;
    case 14:
      s.current ^= 1;
      break;
    case 15:
      search(in, s.constant);
      break;
    default:
      MemFileGetc(f);
      MemFileRead(buf, 1, 3, f);
      break;
  }
}

// What one reading operation saw on one stream.
std::string read_on(MemFile* f, std::uint8_t op, std::uint32_t a, std::uint32_t b,
                    std::int32_t target) {
  char buf[600];
  switch (op % 7) {
    case 0: {
      const std::uint32_t size = 1 + a % 4;
      const std::uint32_t n = MemFileRead(buf, size, b % 128, f);
      return "read " + std::to_string(n) + " " + std::string(buf, std::min(n * size, 512u));
    }
    case 1:
      return "getc " + std::to_string(MemFileGetc(f));
    case 2: {
      // Pushing back the byte just read: the one push-back that means the same everywhere.
      const std::int32_t c = MemFileGetc(f);
      return "unget " + std::to_string(c) + " " + std::to_string(c >= 0 ? MemFileUngetc(c, f) : -2);
    }
    case 3: {
      const char* got = MemFileGets(buf, static_cast<std::int32_t>(2 + a % 80), f);
      return std::string("gets ") + (got == nullptr ? "null" : got);
    }
    case 4:
      return "seek " + std::to_string(MemFileSeek(f, target, 0));
    case 5:
      MemFileRewind(f);
      return "rewind";
    default:
      return "error " + std::to_string(MemFileError(f));
  }
}

// Every reading operation on all three kinds at once; after each, the position and the end mark
// must agree too. Seeks stay within the bytes: fmemopen refuses a target past the end, which the
// others allow.
void read_three_ways(const std::uint8_t* data, std::size_t size) {
  const std::vector<char> bytes(data, data + size);
  kvr_fuzz::KindStream memory(kvr_fuzz::Kind::kMemory, bytes);
  kvr_fuzz::KindStream disk(kvr_fuzz::Kind::kDisk, bytes);
  kvr_fuzz::KindStream unknown(kvr_fuzz::Kind::kUnknownLength, bytes);
  if (memory.get() == nullptr || disk.get() == nullptr || unknown.get() == nullptr) return;
  kvr_fuzz::agree(MemFileGetFileLength(memory.get()) == MemFileGetFileLength(disk.get()));
  for (std::size_t i = 0; i + 2 < size && i < 3 * 2048; i += 3) {
    const std::int32_t target = static_cast<std::int32_t>(data[i + 1] * 256u + data[i + 2]) %
                                static_cast<std::int32_t>(size + 1);
    std::string seen[3];
    MemFile* streams[] = {memory.get(), disk.get(), unknown.get()};
    for (int k = 0; k < 3; ++k) {
      seen[k] = read_on(streams[k], data[i], data[i + 1], data[i + 2], target) + " at " +
                std::to_string(MemFileTell(streams[k])) + " eof " +
                std::to_string(MemFileEof(streams[k]) != 0);
    }
    kvr_fuzz::agree(seen[0] == seen[1] && seen[0] == seen[2]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  Session s;
  // The read-only entry lies over the input itself, which nothing may write into.
  s.constant[0] = {KVR_MF_STATIC, static_cast<std::int32_t>(size), "c.bin",
                   const_cast<char*>(reinterpret_cast<const char*>(data))};
  s.constant[1] = {0, 0, nullptr, nullptr};
  s.streams[0] = MemFileOpenPrivate(s.writable, "w.bin", "w+");
  s.streams[1] = MemFileOpenPrivate(s.constant, "c.bin", "rb");
  for (int ops = 0; !in.done() && ops < 4096; ++ops) step(in, s);
  read_three_ways(data, size);
  return 0;
}
