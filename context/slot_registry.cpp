// context/slot_registry.cpp: the process-wide list that pairs (thread, key) with a thread slot.
#include "context/context_internal.h"
#include "platform/thread.h"

#include <atomic>
#include <cstdlib>

namespace kvr::context {
namespace {

using platform::kNoSlot;
using platform::TlsSlot;

// One registration. `value` is what the slot held when the node was made: by the time a thread's
// exit step runs the platform may already have cleared the slot itself. `valueFixed`: the value
// was stored by KvrTlsSetValue, and nothing stores into that slot for this thread again.
// `ownsSlot`: the registry gives the slot back when no node holds it any more; one that a caller
// brought to KvrAddTlsIndex stays the caller's.
struct SlotNode {
  std::uint32_t threadId;
  std::int32_t key;
  TlsSlot tlsIndex;
  SlotNode* next;
  void* value;
  bool valueFixed;
  bool ownsSlot;
};

SlotNode* g_head = nullptr;  // oldest registration; the list is guarded by the registry lock
SlotNode* g_tail = nullptr;

// Moves on every change of the list, under the lock, so that a thread's remembered lookup of
// its own common slot is known to be stale. Starts above 0, which a fresh thread's cache holds.
std::atomic<std::uint64_t> g_generation{1};

// `value` is the slot's value when KvrTlsSetValue stored it (only a change of the list can change
// it); for a slot a caller brought it is read from the slot each time.
struct CommonSlotCache {
  std::uint64_t generation;
  TlsSlot slot;
  void* value;
  bool valueKnown;
};
thread_local CommonSlotCache t_common_slot{0, kNoSlot, nullptr, false};

void list_changed() noexcept {
  g_generation.fetch_add(1, std::memory_order_release);
}

void on_thread_exit() noexcept;

platform::RecursiveLock* make_registry_lock() noexcept {
  platform::RecursiveLock* lock = platform::relock_create();
  platform::thread_exit_hook_install(on_thread_exit);
  // A forked child's thread keeps its parent thread's cache but has an id of its own.
  platform::at_fork_child(list_changed);
  return lock;
}

platform::RecursiveLock* registry_lock() noexcept {
  static platform::RecursiveLock* const lock = make_registry_lock();
  return lock;
}

class RegistryGuard {
 public:
  RegistryGuard() noexcept : lock_(registry_lock()) { platform::relock_enter(lock_); }
  ~RegistryGuard() { platform::relock_leave(lock_); }
  RegistryGuard(const RegistryGuard&) = delete;
  RegistryGuard& operator=(const RegistryGuard&) = delete;

 private:
  platform::RecursiveLock* lock_;
};

const SlotNode* find_node(std::uint32_t thread_id, std::int32_t key) noexcept {
  for (const SlotNode* n = g_head; n != nullptr; n = n->next) {
    if (n->threadId == thread_id && n->key == key) return n;
  }
  return nullptr;
}

bool add_node(TlsSlot slot, std::int32_t key, void* value, bool owns_slot) noexcept {
  RegistryGuard guard;
  auto* node = static_cast<SlotNode*>(std::malloc(sizeof(SlotNode)));
  if (node == nullptr) return false;
  *node = SlotNode{platform::current_thread_id(), key, slot, nullptr, value, owns_slot, owns_slot};
  if (g_tail != nullptr) {
    g_tail->next = node;
  } else {
    g_head = node;
  }
  g_tail = node;
  list_changed();
  platform::thread_exit_hook_arm();
  return true;
}

// Unlinks `node`, whose predecessor is `prev` (null for the head).
void unlink(SlotNode* prev, SlotNode* node) noexcept {
  (prev != nullptr ? prev->next : g_head) = node->next;
  if (g_tail == node) g_tail = prev;
}

// Whether other nodes still hold the slot; they take over the registry's ownership of it.
bool hand_on_slot(TlsSlot slot) noexcept {
  bool held = false;
  for (SlotNode* n = g_head; n != nullptr; n = n->next) {
    if (n->tlsIndex == slot) {
      n->ownsSlot = true;
      held = true;
    }
  }
  return held;
}

// Whether a node from `nodes` up to `end` (exclusive; null for all) holds `slot`; with
// `owning_only`, only a node that owns it counts.
bool holds_slot(const SlotNode* nodes, const SlotNode* end, TlsSlot slot,
                bool owning_only) noexcept {
  for (; nodes != end; nodes = nodes->next) {
    if (nodes->tlsIndex == slot && (nodes->ownsSlot || !owning_only)) return true;
  }
  return false;
}

// Runs on a thread as it ends: its registrations go and the slots the registry took for them are
// given back, so that a later thread with the same kernel id is not shadowed and the slot supply
// does not run out.
void on_thread_exit() noexcept {
  const std::uint32_t self = platform::current_thread_id();
  SlotNode* mine = nullptr;  // the thread's nodes, oldest first
  SlotNode** mine_tail = &mine;
  {
    RegistryGuard guard;
    SlotNode* prev = nullptr;
    for (SlotNode* n = g_head; n != nullptr;) {
      SlotNode* next = n->next;
      if (n->threadId == self) {
        unlink(prev, n);
        n->next = nullptr;
        *mine_tail = n;
        mine_tail = &n->next;
      } else {
        prev = n;
      }
      n = next;
    }
    if (mine == nullptr) return;
    list_changed();
    for (const SlotNode* n = mine; n != nullptr; n = n->next) {
      // Each slot once; one that a caller brought, or registered for other threads, stays in use.
      const TlsSlot slot = n->tlsIndex;
      if (holds_slot(mine, n, slot, false) || !holds_slot(mine, nullptr, slot, true)) continue;
      if (!hand_on_slot(slot)) platform::tls_free(slot);
    }
  }
  GlobalCommon* record = nullptr;
  bool common_seen = false;
  while (mine != nullptr) {
    SlotNode* next = mine->next;
    if (!common_seen && mine->key == kCommonKey) {  // the oldest one is the thread's record
      common_seen = true;
      // Only a value stored through KvrTlsSetValue is known to be the one the slot still holds.
      if (mine->valueFixed) record = static_cast<GlobalCommon*>(mine->value);
    }
    std::free(mine);
    mine = next;
  }
  if (record != nullptr) release_common_at_exit(record);
}

}  // namespace

void* registered_value(std::int32_t key) noexcept {
  if (key == kCommonKey) {  // the thread's own common slot, while the list has not changed
    const CommonSlotCache& cache = t_common_slot;
    if (cache.generation == g_generation.load(std::memory_order_acquire)) {
      if (cache.valueKnown) return cache.value;
      return cache.slot == kNoSlot ? nullptr : platform::tls_get(cache.slot);
    }
  }
  registry_lock();
  const TlsSlot slot = KvrGetTlsIndex(key);
  return slot == kNoSlot ? nullptr : platform::tls_get(slot);
}

}  // namespace kvr::context

using kvr::context::RegistryGuard;
using kvr::platform::kNoSlot;

extern "C" {

KVR_API void KvrInitTlsCriticalSection(void) noexcept {
  kvr::context::registry_lock();
}

KVR_API void InitTlsCriticalSection(void) noexcept {
  kvr::context::registry_lock();
}

KVR_API int32_t KvrTlsSetValue(int32_t key, void* value) noexcept {
  RegistryGuard guard;
  const kvr::platform::TlsSlot slot = kvr::platform::tls_alloc();
  if (slot == kNoSlot) return 0;
  // A slot that holds no registration goes straight back: it would be lost for good.
  if (!kvr::platform::tls_set(slot, value) || !kvr::context::add_node(slot, key, value, true)) {
    kvr::platform::tls_free(slot);
    return 0;
  }
  return 1;
}

KVR_API void* KvrTlsGetValue(int32_t key) noexcept {
  return kvr::context::registered_value(key);
}

KVR_API int32_t KvrTlsFree(int32_t key) noexcept {
  RegistryGuard guard;
  const uint32_t slot = KvrGetTlsIndex(key);
  if (slot == kNoSlot) return 0;  // nothing registered: nothing to remove, nothing to give back
  KvrRemoveTlsIndex(slot);
  return kvr::platform::tls_free(slot) ? 1 : 0;
}

KVR_API void KvrAddTlsIndex(uint32_t slot, int32_t key) noexcept {
  kvr::context::add_node(slot, key, kvr::platform::tls_get(slot), false);
}

KVR_API uint32_t KvrGetTlsIndex(int32_t key) noexcept {
  using kvr::context::g_generation;
  using kvr::context::t_common_slot;
  const bool cached = key == kvr::context::kCommonKey;
  if (cached && t_common_slot.generation == g_generation.load(std::memory_order_acquire)) {
    return t_common_slot.slot;
  }
  RegistryGuard guard;
  const kvr::context::SlotNode* node =
      kvr::context::find_node(kvr::platform::current_thread_id(), key);
  const uint32_t slot = node != nullptr ? node->tlsIndex : kNoSlot;
  if (cached) {
    const bool known = node == nullptr || node->valueFixed;
    t_common_slot = {g_generation.load(std::memory_order_relaxed), slot,
                     node != nullptr ? node->value : nullptr, known};
  }
  return slot;
}

KVR_API void KvrRemoveTlsIndex(uint32_t slot) noexcept {
  using kvr::context::SlotNode;
  RegistryGuard guard;
  SlotNode* prev = nullptr;
  for (SlotNode* n = kvr::context::g_head; n != nullptr; prev = n, n = n->next) {
    if (n->tlsIndex == slot) {
      kvr::context::unlink(prev, n);
      std::free(n);
      kvr::context::list_changed();
      return;
    }
  }
}

}  // extern "C"
