// tests/context/context_test_util.h: small helpers the thread-context tests share.
#pragma once

#include "KavroCommon.h"

#include <cstdint>

#include "tests/common/child_process.h"

namespace kvr_test {

inline std::uint32_t live_bytes() {
  std::uint32_t current = 0;
  KvrMemGetActualBytes(nullptr, nullptr, &current);
  return current;
}

inline GlobalCommon* registered_record() {
  return static_cast<GlobalCommon*>(KvrTlsGetValue(3));
}

// Brings the calling thread back to "no record": its error list and record are released.
inline void drop_common_record() {
  while (GlobalCommon* record = registered_record()) {
    ErrorClearAll();
    record->useCount = 1;
    DeleteCommonTlsValue();
  }
}

}  // namespace kvr_test
