// memfile/filemap.cpp: file maps: registration, joining, mode decoding, admission and lookup.
#include <cstring>

#include "memfile/memfile_internal.h"

namespace kvr::memfile {

// Keeps one array of named memory files in the global common block and decides how its entries may
// be opened. Registration stores the array and its length, and lookup searches a snapshot of that
// pair by name. Mode strings are reduced to bits, which admission tests against an entry's flags.
std::uint32_t decode_mode(const char* mode) noexcept {
  if (mode == nullptr) return 0;
  const bool plus = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      return plus ? kModeUpdate : kModeRead;
    case 'w':
      return plus ? kModeUpdate : kModeWrite;
    case 'a':
      return kModeAppend;
    default:
      return 0;
  }
}

bool admits(const KvrMemFileMapping& entry, std::uint32_t mode_bits) noexcept {
  // An entry being written refuses every mode, reads included.
  if ((entry.flags & MF_WRITING) != 0) return false;
  if ((entry.flags & MF_READONLY) != 0 && (mode_bits & kModeRead) == 0) return false;
  return true;
}

Registered registered() noexcept {
  const GlobalCommon* gc = GetGlobalCommonPtr();
  if (gc == nullptr || gc->memFileMap == nullptr || gc->memFileCount <= 0) return {nullptr, 0};
  return {gc->memFileMap, gc->memFileCount};
}

// The first match wins, so earlier duplicates hide later ones.
std::int32_t lookup(const Registered& reg, const char* name) noexcept {
  for (std::int32_t i = 0; i < reg.count; ++i) {
    const char* entry_name = reg.map[i].name;
    if (entry_name != nullptr && kvraStricmp(name, entry_name) == 0) return i;
  }
  return -1;
}

}  // namespace kvr::memfile

extern "C" {

KVR_API void KvrMemFileRegister(KvrMemFileMapping* map) noexcept {
  GlobalCommon* gc = GetGlobalCommonPtr();
  if (gc == nullptr) return;
  // Zeroed before the pointer changes, so the old count never pairs with the new map; a null map
  // leaves nothing registered.
  gc->memFileCount = 0;
  gc->memFileMap = map;
  if (map == nullptr) return;
  std::int32_t count = 0;
  while (map[count].name != nullptr) ++count;
  gc->memFileCount = count;
}

// The caller sizes out for all entries plus a terminator. Maps of 2 and 3 entries need 6 slots,
// and the result is out + 5, the terminator.
KVR_API KvrMemFileMapping* KvrCombineMemFileMaps(KvrMemFileMapping* const* maps, int32_t count,
                                                 KvrMemFileMapping* out) noexcept {
  if (out == nullptr) return nullptr;
  KvrMemFileMapping* next = out;
  for (int32_t m = 0; maps != nullptr && m < count; ++m) {
    for (const KvrMemFileMapping* e = maps[m]; e != nullptr && e->name != nullptr; ++e) {
      *next++ = *e;
    }
  }
  *next = KvrMemFileMapping{0, 0, nullptr, nullptr};
  return next;
}

}  // extern "C"
