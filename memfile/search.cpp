// memfile/search.cpp: file search over the registered map, a private map, or the disk.
#include <cstring>

#include "memfile/memfile_internal.h"
#include "platform/dir.h"

using namespace kvr::memfile;

namespace {

constexpr std::size_t kNameRoom = sizeof(MemFileFindData::name);
constexpr std::size_t kPatternRoom = sizeof(MemFileFindData::pattern);
static_assert(kNameRoom == kvr::platform::kDirNameSize);

void clear_record(MemFileFindData* r) noexcept {
  r->tag = 0;
  r->map = nullptr;
  r->kind = 0;
  r->attrib = 0;
  r->handle = -1;
  r->name[0] = '\0';
  r->pattern[0] = '\0';
}

intptr_t search_handle(MemFileFindData* r) noexcept {
  return reinterpret_cast<intptr_t>(r);
}

// A name matches when it begins with the whole pattern or, failing that, begins with the text
// before the pattern's first '*' and ends with the text after it. Letter case is ignored.
bool name_matches(const char* name, const char* pattern) noexcept {
  const std::size_t pattern_len = std::strlen(pattern);
  if (kvraStrnicmp(name, pattern, static_cast<std::uint32_t>(pattern_len)) == 0) return true;
  const char* star = std::strchr(pattern, '*');
  if (star == nullptr) return false;
  const auto prefix_len = static_cast<std::uint32_t>(star - pattern);
  const char* suffix = star + 1;
  const std::size_t suffix_len = std::strlen(suffix);
  const std::size_t name_len = std::strlen(name);
  if (name_len < suffix_len) return false;
  if (kvraStrnicmp(name, pattern, prefix_len) != 0) return false;
  return kvraStricmp(name + name_len - suffix_len, suffix) == 0;
}

// The memory steps of a search: the next entry from index handle that matches and whose name
// fits the record. -1 at the terminator or at an entry with an empty name.
std::int32_t next_memory(MemFileFindData* r) noexcept {
  for (intptr_t i = r->handle;; ++i) {
    const char* name = r->map[i].name;
    if (name == nullptr || name[0] == '\0') {
      r->handle = i;
      return -1;
    }
    const std::size_t len = std::strlen(name);
    if (len < kNameRoom && name_matches(name, r->pattern)) {
      r->tag = kSearchTag;
      std::memcpy(r->name, name, len + 1);
      r->handle = i + 1;
      return 0;
    }
  }
}

void take_disk_result(MemFileFindData* r, const kvr::platform::DirEntry& entry) noexcept {
  r->attrib = entry.attrib;
  std::memcpy(r->name, entry.name, std::strlen(entry.name) + 1);
}

bool is_memory_search(const MemFileFindData* r) noexcept {
  return (r->kind & kModeMemory) == kModeMemory && r->map != nullptr;
}

}  // namespace

extern "C" {

KVR_API intptr_t MemFileFindFirst(const char* pattern, MemFileFindData* record) noexcept {
  const Registered reg = registered();
  if (pattern == nullptr || record == nullptr) return -1;
  clear_record(record);
  const std::size_t pattern_len = std::strlen(pattern);
  if (pattern_len >= kPatternRoom) return -1;  // it could not be kept in the record
  if (reg.count != 0 && reg.map != nullptr) {
    record->tag = kSearchTag;
    record->map = reg.map;
    record->kind = kModeMemory;
    std::memcpy(record->pattern, pattern, pattern_len + 1);
    record->handle = 0;
    if (next_memory(record) == 0) return search_handle(record);
    record->tag = 0;
    record->map = nullptr;
    record->kind = 0;
    record->handle = -1;
  }
  auto* search = static_cast<kvr::platform::DirSearch*>(Allocate(sizeof(kvr::platform::DirSearch)));
  if (search == nullptr) return -1;
  kvr::platform::DirEntry first{};
  if (!kvr::platform::dir_first(search, pattern, &first)) {
    Deallocate(search);
    return -1;
  }
  record->handle = reinterpret_cast<intptr_t>(search);
  take_disk_result(record, first);
  return search_handle(record);
}

KVR_API intptr_t MemFileFindFirstPrivate(KvrMemFileMapping* map, MemFileFindData* record) noexcept {
  if (map == nullptr || record == nullptr) return -1;
  clear_record(record);
  if (map[0].name == nullptr || map[0].name[0] == '\0') return -1;
  record->map = map;
  record->kind = kModeMemory;
  record->handle = 0;
  // The empty pattern matches every entry; one whose name does not fit the record is passed over.
  if (next_memory(record) != 0) {
    clear_record(record);
    return -1;
  }
  return search_handle(record);
}

KVR_API int32_t MemFileFindNext(intptr_t handle, MemFileFindData* record) noexcept {
  if (handle == 0 || record == nullptr) return -1;
  if (is_memory_search(record)) {
    if (record->handle < 0) return -1;
    return next_memory(record);
  }
  if (record->handle == -1 || record->handle == 0) return -1;
  auto* search = reinterpret_cast<kvr::platform::DirSearch*>(record->handle);
  kvr::platform::DirEntry entry{};
  if (kvr::platform::dir_next(search, &entry) != 0) return -1;
  take_disk_result(record, entry);
  return 0;
}

KVR_API int32_t MemFileFindClose(MemFileFindData* record) noexcept {
  if (record == nullptr) return -1;
  if (record->tag == kSearchTag) {
    record->tag = 0;
    return 0;
  }
  if (record->handle == -1 || record->handle == 0 || is_memory_search(record)) return -1;
  auto* search = reinterpret_cast<kvr::platform::DirSearch*>(record->handle);
  const int rc = kvr::platform::dir_close(search);
  Deallocate(search);
  record->handle = -1;  // a second close finds nothing to release
  return rc;
}

}  // extern "C"
