// context/slot_registry.cpp: the process-wide list that pairs (thread, key) with a thread slot.
#include "context/context_internal.h"
#include "platform/thread.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace kvr::context {
namespace {

using platform::kNoSlot;
using platform::TlsSlot;

// One registration. `serial` names the thread that made it for the process's whole life (kernel
// ids are handed out again), so a node is only ever matched by its own thread. `value` is what the
// slot held when the node was made: by the time a thread's exit step runs the platform may
// already have cleared the slot itself. `valueFixed`: the value was stored by KvrTlsSetValue, and
// nothing stores into that slot for this thread again. `ownsSlot`: the registry gives the slot
// back when no node holds it any more; one that a caller brought to KvrAddTlsIndex stays the
// caller's.
struct SlotNode {
  std::uint32_t threadId;
  std::int32_t key;
  TlsSlot tlsIndex;
  SlotNode* next;
  std::uint64_t serial;
  void* value;
  bool valueFixed;
  bool ownsSlot;
};

SlotNode* g_head = nullptr;  // oldest registration; the list is guarded by the registry lock
SlotNode* g_tail = nullptr;
// Nodes a forked child dropped; freed by the next registration, outside the fork handler.
SlotNode* g_dropped = nullptr;

// Moves on every change of the list, under the lock, so that a thread's remembered lookup of
// its own common slot is known to be stale. Starts above 0, which a fresh thread's cache holds.
std::atomic<std::uint64_t> g_generation{1};

std::atomic<std::uint64_t> g_next_serial{1};
thread_local std::uint64_t t_serial = 0;  // 0 until the thread first registers

std::uint64_t own_serial() noexcept {
  if (t_serial == 0) t_serial = g_next_serial.fetch_add(1, std::memory_order_relaxed);
  return t_serial;
}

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

// The registry lock, made by the first thread that needs it; kMaking while that thread makes it.
// No lock or guarded static: one that a thread held at a fork would stay taken in the child.
std::atomic<platform::RecursiveLock*> g_registry_lock{nullptr};
char g_making_mark;
platform::RecursiveLock* making() noexcept {
  return reinterpret_cast<platform::RecursiveLock*>(&g_making_mark);
}

// The maker needs nothing that a waiting thread may hold (not even in a fork handler), so waiting
// ends.
platform::RecursiveLock* wait_for_lock(platform::RecursiveLock* seen) noexcept {
  while (seen == making()) {
    std::this_thread::yield();
    seen = g_registry_lock.load(std::memory_order_acquire);
  }
  return seen;
}

platform::RecursiveLock* make_registry_lock() noexcept {
  platform::RecursiveLock* seen = nullptr;
  if (!g_registry_lock.compare_exchange_strong(seen, making(), std::memory_order_acq_rel)) {
    return wait_for_lock(seen);
  }
  platform::thread_exit_hook_install(on_thread_exit);
  platform::RecursiveLock* made = platform::relock_create();
  g_registry_lock.store(made, std::memory_order_release);
  return made;
}

platform::RecursiveLock* registry_lock() noexcept {
  platform::RecursiveLock* lock = g_registry_lock.load(std::memory_order_acquire);
  return lock != nullptr && lock != making() ? lock : make_registry_lock();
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

// The calling thread's oldest node for the key. A node left by an ended thread whose kernel id
// this thread now has is not the thread's: it never answers here.
const SlotNode* find_node(std::int32_t key) noexcept {
  const std::uint64_t self = t_serial;
  if (self == 0) return nullptr;  // the thread never registered anything
  const std::uint32_t id = platform::current_thread_id();
  for (const SlotNode* n = g_head; n != nullptr; n = n->next) {
    if (n->serial == self && n->threadId == id && n->key == key) return n;
  }
  return nullptr;
}

void free_dropped() noexcept {
  while (g_dropped != nullptr) {
    SlotNode* next = g_dropped->next;
    std::free(g_dropped);
    g_dropped = next;
  }
}

bool add_node(TlsSlot slot, std::int32_t key, void* value, bool owns_slot) noexcept {
  RegistryGuard guard;
  free_dropped();
  auto* node = static_cast<SlotNode*>(std::malloc(sizeof(SlotNode)));
  if (node == nullptr) return false;
  *node = SlotNode{
      platform::current_thread_id(), key, slot, nullptr, own_serial(), value, owns_slot, owns_slot};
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

// Moves every node that `drop` picks out of the list, in list order (oldest first).
template <typename Pick>
SlotNode* take_nodes(Pick drop) noexcept {
  SlotNode* taken = nullptr;
  SlotNode** taken_tail = &taken;
  SlotNode* prev = nullptr;
  for (SlotNode* n = g_head; n != nullptr;) {
    SlotNode* next = n->next;
    if (drop(*n)) {
      unlink(prev, n);
      n->next = nullptr;
      *taken_tail = n;
      taken_tail = &n->next;
    } else {
      prev = n;
    }
    n = next;
  }
  if (taken != nullptr) list_changed();
  return taken;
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

// Gives back the slots that the registry took for the taken nodes, each once. One that a caller
// brought, or that nodes still in the list hold, stays in use. Under the lock; takes no other.
void give_back_slots(const SlotNode* taken) noexcept {
  for (const SlotNode* n = taken; n != nullptr; n = n->next) {
    const TlsSlot slot = n->tlsIndex;
    if (holds_slot(taken, n, slot, false) || !holds_slot(taken, nullptr, slot, true)) continue;
    if (!hand_on_slot(slot)) platform::tls_free(slot);
  }
}

// Runs on a thread as it ends: its registrations go and the slots the registry took for them are
// given back, so that the slot supply does not run out. Nodes that an ended thread with the same
// kernel id left behind go too: no live thread can be theirs.
void on_thread_exit() noexcept {
  const std::uint32_t self = platform::current_thread_id();
  const std::uint64_t serial = t_serial;
  SlotNode* mine = nullptr;  // oldest first
  {
    RegistryGuard guard;
    mine = take_nodes([self](const SlotNode& n) { return n.threadId == self; });
    if (mine == nullptr) return;
    give_back_slots(mine);
  }
  GlobalCommon* record = nullptr;
  bool common_seen = false;
  while (mine != nullptr) {
    SlotNode* next = mine->next;
    if (!common_seen && mine->serial == serial && mine->key == kCommonKey) {
      common_seen = true;  // the oldest one is the thread's record
      // Only a value stored through KvrTlsSetValue is known to be the one the slot still holds.
      if (mine->valueFixed) record = static_cast<GlobalCommon*>(mine->value);
    }
    std::free(mine);
    mine = next;
  }
  if (record != nullptr) release_common_at_exit(record);
}

// Fork: the list is not changed across the fork, so the child gets it whole. The lock is made
// here if no thread has made it yet: one being made at the fork would stay half made in the child.
void before_fork() noexcept {
  platform::relock_enter(registry_lock());
}

void after_fork_in_parent() noexcept {
  platform::relock_leave(registry_lock());
}

// On the child's only thread, the one that forked. Its nodes move to its new kernel id; the other
// threads' nodes go with the slots the registry took for them, since those threads do not exist
// here. Their records and error lists stay where they are: those threads may have been changing
// them at the fork, so releasing them could free a block twice, and nothing here reaches them.
// Nothing here allocates, frees or takes a lock another thread could have held.
void after_fork_in_child() noexcept {
  const std::uint64_t serial = t_serial;
  SlotNode* gone =
      take_nodes([serial](const SlotNode& n) { return serial == 0 || n.serial != serial; });
  const std::uint32_t id = platform::current_thread_id();
  for (SlotNode* n = g_head; n != nullptr; n = n->next) n->threadId = id;
  give_back_slots(gone);
  if (gone != nullptr) {
    SlotNode* last = gone;
    while (last->next != nullptr) last = last->next;
    last->next = g_dropped;
    g_dropped = gone;
  }
  list_changed();  // the thread's remembered lookup holds its old id's answer
  platform::relock_leave(registry_lock());
}

// Added at load, so that no fork can fall between a first use of the registry and them.
[[maybe_unused]] const bool g_fork_handlers_added =
    platform::at_fork(before_fork, after_fork_in_parent, after_fork_in_child);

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
  const kvr::context::SlotNode* node = kvr::context::find_node(key);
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
