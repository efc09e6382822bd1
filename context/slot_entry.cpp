// context/slot_entry.cpp: the C entry points of the thread-slot registry.
#include "KavroCommon.h"
#include "context/context_internal.h"
#include "context/slot_registry.h"
#include "platform/thread.h"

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
  return kvr::context::lookup_slot(key);
}

KVR_API void KvrRemoveTlsIndex(uint32_t slot) noexcept {
  kvr::context::remove_slot(slot);
}

}  // extern "C"
