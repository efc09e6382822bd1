// context/common.cpp: the per-thread GlobalCommon record, found under key 3 and made on demand.
#include "context/context_internal.h"

namespace kvr::context {
namespace {

// Counts move with wrap-around, never with signed overflow.
std::int32_t add_to_count(std::int32_t count, std::uint32_t delta) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(count) + delta);
}

GlobalCommon* current_record() noexcept {
  return static_cast<GlobalCommon*>(registered_value(kCommonKey));
}

}  // namespace

void release_common_at_exit(GlobalCommon* record) noexcept {
  // A record someone still counts on, or from which an audio-out object hangs, stays with its
  // error list: entries handed to another thread remain readable.
  if (record->useCount != 0 || record->audioOut != nullptr) return;
  release_error_entries(record->errorList);
  Deallocate(record);
}

}  // namespace kvr::context

using kvr::context::kCommonKey;

extern "C" {

KVR_API GlobalCommon* GetGlobalCommonPtr(void) noexcept {
  if (GlobalCommon* record = kvr::context::current_record()) return record;  // the fast path
  auto* record = static_cast<GlobalCommon*>(Allocate(sizeof(GlobalCommon)));
  if (record == nullptr) return nullptr;
  if (KvrTlsSetValue(kCommonKey, record) == 0) {  // no slot or no node left
    Deallocate(record);
    return nullptr;
  }
  record->memFileCount = 0;
  record->memFileMap = nullptr;
  record->errorList = nullptr;
  record->audioOut = nullptr;
  record->reserved = 0;  // unused[] stays as allocated
  record->useCount = 0;
  return record;
}

KVR_API GlobalCommon* IncrementCommonTlsCount(void) noexcept {
  GlobalCommon* record = kvr::context::current_record();
  if (record != nullptr) record->useCount = kvr::context::add_to_count(record->useCount, 1);
  return record;
}

KVR_API int32_t DeleteCommonTlsValue(void) noexcept {
  GlobalCommon* record = kvr::context::current_record();
  if (record == nullptr) return 0;
  record->useCount = kvr::context::add_to_count(record->useCount, 0xFFFFFFFFu);
  if (record->useCount != 0) return record->useCount;
  Deallocate(record);
  return KvrTlsFree(kCommonKey);
}

}  // extern "C"
