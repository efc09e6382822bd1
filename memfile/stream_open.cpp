// memfile/stream_open.cpp: opening and closing streams, wrapping stdio streams, remove and rename.
#include <cstddef>
#include <cstdio>

#include "memfile/memfile_internal.h"

namespace kvr::memfile {
namespace {

StreamRecord* new_record() noexcept {
  auto* rec = static_cast<StreamRecord*>(AllocateBlks(1, sizeof(StreamRecord)));
  if (rec != nullptr) rec->pub.tag = kStreamTag;
  return rec;
}

void release_record(MemFile* f) noexcept {
  f->tag = 0;
  Deallocate(f);
}

// Hands a writer's bytes back to its entry and clears the write mark.
void write_back(MemFile* f) noexcept {
  KvrMemFileMapping* entry = record_of(f)->opened;
  if (entry == nullptr || (entry->flags & MF_WRITING) == 0) return;
  if ((f->mode & kCanWrite) == 0) return;  // a reader never owns the write mark
  entry->flags &= ~static_cast<std::uint32_t>(MF_WRITING);
  entry->size = f->length;
  entry->data = f->base;
}

}  // namespace

MemFile* open_entry(KvrMemFileMapping* entry, std::int32_t index,
                    std::uint32_t mode_bits) noexcept {
  if (!admits(*entry, mode_bits)) return nullptr;
  // An entry that claims bytes it does not have would be read from nowhere.
  if (entry->size < 0 || (entry->size > 0 && entry->data == nullptr)) return nullptr;
  StreamRecord* rec = new_record();
  if (rec == nullptr) return nullptr;
  MemFile& f = rec->pub;
  f.base = entry->data;
  f.cur = entry->data;
  f.pos = 0;
  f.mode = mode_bits | kModeMemory;
  f.index = index;
  f.length = entry->size;
  f.capacity = entry->size;
  rec->opened = entry;
  if ((mode_bits & kCanWrite) != 0) entry->flags |= MF_WRITING;
  return &f;
}

}  // namespace kvr::memfile

using namespace kvr::memfile;

extern "C" {

KVR_API MemFile* MemFileOpen(const char* path, const char* mode) noexcept {
  const Registered reg = registered();  // made on the thread's first open, like every open
  if (path == nullptr || mode == nullptr) return nullptr;
  const std::uint32_t bits = decode_mode(mode);
  const std::int32_t index = lookup(reg, path);
  if (index >= 0) return open_entry(&reg.map[index], index, bits);
  std::FILE* stream = std::fopen(path, mode);
  if (stream == nullptr) return nullptr;
  StreamRecord* rec = new_record();
  if (rec == nullptr) {
    std::fclose(stream);  // nobody else could ever close it
    return nullptr;
  }
  rec->pub.stream = stream;
  return &rec->pub;
}

KVR_API MemFile* MemFileOpenPrivate(KvrMemFileMapping* map, const char* name,
                                    const char* mode) noexcept {
  if (map == nullptr || name == nullptr || mode == nullptr) return nullptr;
  const std::uint32_t bits = decode_mode(mode);
  for (std::int32_t i = 0; i < kPrivateOpenLimit && map[i].name != nullptr; ++i) {
    if (kvraStricmp(name, map[i].name) != 0) continue;
    MemFile* f = open_entry(&map[i], i, bits);
    if (f != nullptr) f->entry = &map[i];
    return f;
  }
  return nullptr;
}

KVR_API int32_t MemFileClose(MemFile* stream) noexcept {
  // A record that is no longer live (closed twice) is left alone rather than released again.
  if (stream == nullptr || stream->tag != kStreamTag) return 0;
  if (is_memory(stream)) {
    write_back(stream);
  } else if (stream->stream != nullptr) {
    std::fclose(stream->stream);
    stream->stream = nullptr;
  }
  release_record(stream);
  return 0;
}

KVR_API MemFile* MemStreamCreate(FILE* stream) noexcept {
  if (stream == nullptr) return nullptr;
  StreamRecord* rec = new_record();
  if (rec == nullptr) return nullptr;
  rec->pub.stream = stream;
  return &rec->pub;
}

KVR_API void MemStreamDestroy(MemFile* record) noexcept {
  if (record != nullptr) Deallocate(record);
}

KVR_API int32_t MemFileRemove(const char* path) noexcept {
  if (path == nullptr) return -1;
  if (lookup(registered(), path) >= 0) return 0;
  return std::remove(path);
}

KVR_API int32_t MemFileRename(const char* oldPath, const char* newPath) noexcept {
  if (oldPath == nullptr || newPath == nullptr) return -1;
  if (lookup(registered(), oldPath) >= 0) return 0;
  return std::rename(oldPath, newPath);
}

}  // extern "C"
