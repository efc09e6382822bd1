// context/error_list.cpp: each thread's list of error reports, newest first.
#include "context/context_internal.h"

#include <cstdarg>
#include <cstdio>

namespace kvr::context {
namespace {

constexpr int kMessageBuffer = 2048;  // texts that fit are formatted without an allocation

}  // namespace

void release_error_entries(ErrorEntry* newest) noexcept {
  while (newest != nullptr) {
    ErrorEntry* older = newest->next;
    Deallocate(newest->text);
    Deallocate(newest);
    newest = older;
  }
}

}  // namespace kvr::context

extern "C" {

KVR_API ErrorEntry* ErrorSet(int32_t code, const char* text) noexcept {
  GlobalCommon* record = GetGlobalCommonPtr();
  if (record == nullptr) return nullptr;
  auto* entry = static_cast<ErrorEntry*>(AllocateBlks(1, sizeof(ErrorEntry)));
  if (entry == nullptr) return nullptr;  // nothing added
  entry->code = code;
  entry->text = kvraStrdup(text);  // null without text or memory: the entry still counts
  ErrorEntry* older = record->errorList;
  if (older != nullptr) {
    entry->next = older;
    older->prev = entry;
  }
  record->errorList = entry;
  return older;
}

KVR_API ErrorEntry* Message(const int32_t* code, const char* format, ...) noexcept {
  const int32_t chosen = code != nullptr && *code < 0 ? *code : -1;
  if (format == nullptr) return ErrorSet(chosen, nullptr);
  char buffer[kvr::context::kMessageBuffer];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  ErrorEntry* result;
  if (length < 0) {  // a conversion the C library refused: no text to keep
    result = ErrorSet(chosen, nullptr);
  } else if (length < kvr::context::kMessageBuffer) {
    result = ErrorSet(chosen, buffer);
  } else {  // longer texts are kept whole, in a buffer of their own size
    const auto size = static_cast<uint32_t>(length) + 1;
    auto* whole = static_cast<char*>(Allocate(size));
    if (whole != nullptr) std::vsnprintf(whole, size, format, again);
    result = ErrorSet(chosen, whole);  // without memory for it, an entry without text
    Deallocate(whole);
  }
  va_end(again);
  return result;
}

KVR_API ErrorEntry* ErrorGet(void) noexcept {
  GlobalCommon* record = GetGlobalCommonPtr();
  return record != nullptr ? record->errorList : nullptr;
}

KVR_API void ErrorClearAll(void) noexcept {
  GlobalCommon* record = GetGlobalCommonPtr();
  if (record == nullptr) return;
  kvr::context::release_error_entries(record->errorList);
  record->errorList = nullptr;
}

}  // extern "C"
