// memfile/stream_open.cpp: opening and closing streams, wrapping stdio streams, remove and rename.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <thread>

#include "memfile/memfile_internal.h"
#include "platform/runtime.h"
#include "platform/thread.h"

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

// The readers open on entries without MF_READONLY, newest first, and the lock over the list and
// over the write marks of such entries. Only entries that a writer could open are listed, so the
// generated (read-only) maps never take the lock. Held for a few loads and stores only.
std::atomic_flag g_readers_lock = ATOMIC_FLAG_INIT;
StreamRecord* g_readers = nullptr;

class ReadersLock {
 public:
  ReadersLock() noexcept {
    for (int spins = 0; g_readers_lock.test_and_set(std::memory_order_acquire); ++spins) {
      if (spins > 64) std::this_thread::yield();
    }
  }
  ~ReadersLock() { g_readers_lock.clear(std::memory_order_release); }
  ReadersLock(const ReadersLock&) = delete;
  ReadersLock& operator=(const ReadersLock&) = delete;
};

// A fork while another thread holds the lock would leave it held for ever in the child: the
// forking thread takes it first and both processes let it go.
void hold_readers_for_fork() noexcept {
  while (g_readers_lock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}
void release_readers_after_fork() noexcept {
  g_readers_lock.clear(std::memory_order_release);
}
const bool g_readers_fork_hooks = platform::at_fork(
    hold_readers_for_fork, release_readers_after_fork, release_readers_after_fork);

bool has_readers(const KvrMemFileMapping* entry) noexcept {
  for (const StreamRecord* r = g_readers; r != nullptr; r = r->older) {
    if (r->opened == entry) return true;
  }
  return false;
}

void link_reader(StreamRecord* rec) noexcept {
  rec->older = g_readers;
  rec->newer = nullptr;
  if (g_readers != nullptr) g_readers->newer = rec;
  g_readers = rec;
  rec->listed = true;
}

void unlink_reader(StreamRecord* rec) noexcept {
  if (rec->newer != nullptr) rec->newer->older = rec->older;
  if (rec->older != nullptr) rec->older->newer = rec->newer;
  if (g_readers == rec) g_readers = rec->older;
  rec->listed = false;
}

// Admits the open on the entry and marks it: a writer sets the write mark, a reader of an entry
// that a writer could open joins the list. A writer is refused while such a reader is open: it
// would grow, move and release the buffer that the reader still reads.
bool admit_and_mark(KvrMemFileMapping* entry, std::uint32_t mode_bits, StreamRecord* rec) noexcept {
  const bool writer = (mode_bits & kCanWrite) != 0;
  if ((entry->flags & MF_READONLY) != 0 && !writer) return admits(*entry, mode_bits);
  ReadersLock lock;
  if (!admits(*entry, mode_bits)) return false;
  if (writer) {
    if (has_readers(entry)) return false;
    entry->flags |= MF_WRITING;
  } else {
    link_reader(rec);
  }
  return true;
}

// Hands a writer's bytes back to its entry and clears the write mark; takes a reader off the list.
void write_back(MemFile* f) noexcept {
  StreamRecord* rec = record_of(f);
  KvrMemFileMapping* entry = rec->opened;
  if (rec->listed) {
    ReadersLock lock;
    unlink_reader(rec);
    return;
  }
  if (entry == nullptr || (f->mode & kCanWrite) == 0) return;  // a reader never owns the mark
  ReadersLock lock;
  if ((entry->flags & MF_WRITING) == 0) return;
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
  rec->readonly = (entry->flags & MF_READONLY) != 0;
  if (!admit_and_mark(entry, mode_bits, rec)) {
    release_record(&f);
    return nullptr;
  }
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
  std::FILE* stream = kvr::platform::file_open(path, mode);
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
  std::int32_t result = 0;
  if (is_memory(stream)) {
    write_back(stream);
  } else if (stream->stream != nullptr) {
    // The last buffered bytes reach the file only here: a full disk shows up as a failed close.
    if (std::fclose(stream->stream) != 0) result = -1;
    stream->stream = nullptr;
  }
  release_record(stream);
  return result;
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
