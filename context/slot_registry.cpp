// context/slot_registry.cpp: the process-wide list that pairs (thread, key) with a thread slot,
// and the lock that guards it.
#include "context/slot_registry.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include "context/context_internal.h"
#include "platform/thread.h"

namespace kvr::context {
namespace {

using platform::kNoSlot;
using platform::TlsSlot;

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
  bool value_known;
};
thread_local CommonSlotCache t_common_slot{0, kNoSlot, nullptr, false};

void list_changed() noexcept {
  g_generation.fetch_add(1, std::memory_order_release);
}

// The thread's remembered lookup of its common slot, or null when the list has changed since.
const CommonSlotCache* fresh_common_slot() noexcept {
  const CommonSlotCache& cache = t_common_slot;
  return cache.generation == g_generation.load(std::memory_order_acquire) ? &cache : nullptr;
}

// The registry lock, made by the first thread that needs it. While that thread makes it the
// pointer holds making(), the address of a byte that is never a lock, so exactly one thread makes
// it and the others wait for it without a lock of their own. No mutex or guarded static here: one
// that a thread held at a fork would stay taken in the child.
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

}  // namespace

platform::RecursiveLock* registry_lock() noexcept {
  platform::RecursiveLock* lock = g_registry_lock.load(std::memory_order_acquire);
  return lock != nullptr && lock != making() ? lock : make_registry_lock();
}

std::uint64_t thread_serial() noexcept {
  return t_serial;
}

namespace {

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

}  // namespace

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

namespace {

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
      n->owns_slot = true;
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
    if (nodes->tlsIndex == slot && (nodes->owns_slot || !owning_only)) return true;
  }
  return false;
}

}  // namespace

// Gives back the slots that the registry took for the taken nodes, each once. One that a caller
// brought, or that nodes still in the list hold, stays in use. Under the lock; takes no other.
void give_back_slots(const SlotNode* taken) noexcept {
  for (const SlotNode* n = taken; n != nullptr; n = n->next) {
    const TlsSlot slot = n->tlsIndex;
    if (holds_slot(taken, n, slot, false) || !holds_slot(taken, nullptr, slot, true)) continue;
    if (!hand_on_slot(slot)) platform::tls_free(slot);
  }
}

SlotNode* take_thread_nodes(std::uint32_t thread_id) noexcept {
  return take_nodes([thread_id](const SlotNode& n) { return n.threadId == thread_id; });
}

SlotNode* take_other_threads_nodes(std::uint64_t serial) noexcept {
  return take_nodes([serial](const SlotNode& n) { return serial == 0 || n.serial != serial; });
}

void move_nodes_to(std::uint32_t thread_id) noexcept {
  for (SlotNode* n = g_head; n != nullptr; n = n->next) n->threadId = thread_id;
  list_changed();  // the thread's remembered lookup holds its old id's answer
}

void drop_after_fork(SlotNode* gone) noexcept {
  if (gone == nullptr) return;
  SlotNode* last = gone;
  while (last->next != nullptr) last = last->next;
  last->next = g_dropped;
  g_dropped = gone;
}

std::uint32_t lookup_slot(std::int32_t key) noexcept {
  const bool cached = key == kCommonKey;
  if (cached) {
    if (const CommonSlotCache* cache = fresh_common_slot()) return cache->slot;
  }
  RegistryGuard guard;
  const SlotNode* node = find_node(key);
  const std::uint32_t slot = node != nullptr ? node->tlsIndex : kNoSlot;
  if (cached) {
    const bool known = node == nullptr || node->value_fixed;
    t_common_slot = {g_generation.load(std::memory_order_relaxed), slot,
                     node != nullptr ? node->value : nullptr, known};
  }
  return slot;
}

void remove_slot(std::uint32_t slot) noexcept {
  RegistryGuard guard;
  SlotNode* prev = nullptr;
  for (SlotNode* n = g_head; n != nullptr; prev = n, n = n->next) {
    if (n->tlsIndex == slot) {
      unlink(prev, n);
      std::free(n);
      list_changed();
      return;
    }
  }
}

void* registered_value(std::int32_t key) noexcept {
  if (key == kCommonKey) {  // the thread's own common slot, while the list has not changed
    if (const CommonSlotCache* cache = fresh_common_slot()) {
      if (cache->value_known) return cache->value;
      return cache->slot == kNoSlot ? nullptr : platform::tls_get(cache->slot);
    }
  }
  registry_lock();
  const TlsSlot slot = lookup_slot(key);
  return slot == kNoSlot ? nullptr : platform::tls_get(slot);
}

}  // namespace kvr::context
