// context/slot_exit.cpp: the registry's thread-exit step and its fork handlers.
#include <cstdlib>

#include "context/context_internal.h"
#include "context/slot_registry.h"
#include "platform/thread.h"

namespace kvr::context {

// Runs on a thread as it ends: its registrations go and the slots the registry took for them are
// given back, so that the slot supply does not run out. Nodes that an ended thread with the same
// kernel id left behind go too: no live thread can be theirs.
void on_thread_exit() noexcept {
  const std::uint32_t self = platform::current_thread_id();
  const std::uint64_t serial = thread_serial();
  SlotNode* mine = nullptr;  // oldest first
  {
    RegistryGuard guard;
    mine = take_thread_nodes(self);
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
      if (mine->value_fixed) record = static_cast<GlobalCommon*>(mine->value);
    }
    std::free(mine);
    mine = next;
  }
  if (record != nullptr) release_common_at_exit(record);
}

namespace {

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
  SlotNode* gone = take_other_threads_nodes(thread_serial());
  move_nodes_to(platform::current_thread_id());
  give_back_slots(gone);
  drop_after_fork(gone);
  platform::relock_leave(registry_lock());
}

// Added at load, so that no fork can fall between a first use of the registry and them.
[[maybe_unused]] const bool g_fork_handlers_added =
    platform::at_fork(before_fork, after_fork_in_parent, after_fork_in_child);

}  // namespace

}  // namespace kvr::context
