// context/context_internal.h: what the parts of the thread context share with one another.
#pragma once

#include "KavroCommon.h"

#include <cstdint>

namespace kvr::context {

// The key under which each thread's GlobalCommon record is registered.
inline constexpr std::int32_t kCommonKey = 3;

// KvrTlsGetValue: the calling thread's value under the key, or null. The lookup of kCommonKey
// takes no lock while the registry has not changed since the thread's last lookup of it.
void* registered_value(std::int32_t key) noexcept;

// Releases an ended thread's common record (found through its registration under kCommonKey)
// and the error list hanging from it, unless its use count is not 0 or an audio-out object hangs
// from it. Called by the registry's thread-exit step, with the registry lock not held.
void release_common_at_exit(GlobalCommon* record) noexcept;

// Releases every entry of a list (texts included), newest first along next.
void release_error_entries(ErrorEntry* newest) noexcept;

}  // namespace kvr::context
