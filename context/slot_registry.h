// context/slot_registry.h: the registry of thread slots as its parts share it: the list and its
// lock (slot_registry.cpp), the thread-exit and fork handlers (slot_exit.cpp) and the C entry
// points (slot_entry.cpp).
#pragma once

#include <cstdint>

#include "platform/thread.h"

namespace kvr::context {

// One registration. `serial` names the thread that made it for the process's whole life (kernel
// ids are handed out again), so a node is only ever matched by its own thread. `value` is what the
// slot held when the node was made: by the time a thread's exit step runs the platform may
// already have cleared the slot itself. `value_fixed`: the value was stored by KvrTlsSetValue, and
// nothing stores into that slot for this thread again. `owns_slot`: the registry gives the slot
// back when no node holds it any more; one that a caller brought to KvrAddTlsIndex stays the
// caller's.
struct SlotNode {
  std::uint32_t threadId;
  std::int32_t key;
  platform::TlsSlot tlsIndex;
  SlotNode* next;
  std::uint64_t serial;
  void* value;
  bool value_fixed;
  bool owns_slot;
};

// The registry lock, made by the first thread that needs it (which also installs the thread-exit
// hook).
platform::RecursiveLock* registry_lock() noexcept;

class RegistryGuard {
 public:
  RegistryGuard() noexcept : lock_(registry_lock()) { platform::relock_enter(lock_); }
  ~RegistryGuard() { platform::relock_leave(lock_); }
  RegistryGuard(const RegistryGuard&) = delete;
  RegistryGuard& operator=(const RegistryGuard&) = delete;

 private:
  platform::RecursiveLock* lock_;
};

// The calling thread's serial; 0 until it first registers.
std::uint64_t thread_serial() noexcept;

// The list, under the lock. add_node takes the lock itself.
bool add_node(platform::TlsSlot slot, std::int32_t key, void* value, bool owns_slot) noexcept;
std::uint32_t lookup_slot(std::int32_t key) noexcept;  // KvrGetTlsIndex
void remove_slot(std::uint32_t slot) noexcept;         // KvrRemoveTlsIndex
// Out of the list, oldest first: the nodes of a kernel thread id; the nodes of every thread but
// the one with `serial` (all of them for 0).
SlotNode* take_thread_nodes(std::uint32_t thread_id) noexcept;
SlotNode* take_other_threads_nodes(std::uint64_t serial) noexcept;
// Gives back the slots that the registry took for the taken nodes, each once.
void give_back_slots(const SlotNode* taken) noexcept;
// After a fork, in the child: the nodes left move to its thread's id; the taken ones wait for
// the next registration to be freed (nothing in the fork handler frees).
void move_nodes_to(std::uint32_t thread_id) noexcept;
void drop_after_fork(SlotNode* gone) noexcept;

// Runs on a thread as it ends (slot_exit.cpp).
void on_thread_exit() noexcept;

}  // namespace kvr::context
