// memory/state.cpp: the process-wide memory state, the accounting of live bytes, and the
// exported statistics and block-size functions.
#include <atomic>

#include "KavroCommon.h"
#include "memory/memory_internal.h"

namespace kvr::memory {

namespace {

#ifndef KVR_MEMORY_START_BLOCK_SIZE
#define KVR_MEMORY_START_BLOCK_SIZE 100000
#endif

// Never lowers the peak. Threads may race here, so the figure goes in by compare-and-swap; a plain
// store could overwrite a higher one.
void raise_to(std::atomic<Bytes>& peak, Bytes value) noexcept {
  Bytes seen = peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen: with peak 500 and value 700, another thread's 800 makes seen
  // 800, which ends the loop and stays.
  while (seen < value && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// The queries report 32-bit figures: the low 32 bits of the wider total.
void store_if(std::uint32_t* out, const std::atomic<Bytes>& value) noexcept {
  if (out != nullptr) *out = static_cast<std::uint32_t>(value.load(std::memory_order_relaxed));
}

}  // namespace

// constinit sets this up at compile time, so a static constructor in another file that allocates
// finds it ready.
constinit MemoryState g_state{.blockSize{KVR_MEMORY_START_BLOCK_SIZE}, .poolLock{}, .fit{}};

void account_in_threaded(MemoryState& s, Bytes size) noexcept {
  // fetch_add returns the total before the addition; adding size gives the total this call
  // produced, which a separate load could miss.
  Bytes now = s.actualBytes.fetch_add(size, std::memory_order_relaxed) + size;
  raise_to(s.actualLocalPeak, now);
  raise_to(s.actualPeak, now);
}

void account_out_threaded(MemoryState& s, Bytes size) noexcept {
  s.actualBytes.fetch_sub(size, std::memory_order_relaxed);
}

}  // namespace kvr::memory

using kvr::memory::state;

extern "C" {

KVR_API int32_t KvrMemSetBlockSize(int32_t blockSize) noexcept {
  auto& s = state();
  // The size changes only while no bytes are live; otherwise the current size is returned
  // unchanged.
  if (s.actualBytes.load(std::memory_order_relaxed) != 0) {
    return s.blockSize.load(std::memory_order_relaxed);
  }
  int32_t size = blockSize;
  // Zero skips the lower limit and is stored as 0, which makes KvrMemGetSystemBytes answer with
  // the actual figures.
  if (size != 0 && size < kvr::memory::kMinBlockSize) size = kvr::memory::kMinBlockSize;
  if (size > kvr::memory::kMaxBlockSize) size = kvr::memory::kMaxBlockSize;
  s.blockSize.store(size, std::memory_order_relaxed);
  return size;
}

KVR_API int32_t KvrMemGetBlockSize(void) noexcept {
  return state().blockSize.load(std::memory_order_relaxed);
}

KVR_API int32_t KvrMemGetActualBytes(uint32_t* peak, uint32_t* localPeak,
                                     uint32_t* current) noexcept {
  auto& s = state();
  kvr::memory::store_if(peak, s.actualPeak);
  kvr::memory::store_if(localPeak, s.actualLocalPeak);
  kvr::memory::store_if(current, s.actualBytes);
  return 0;
}

KVR_API int32_t KvrMemGetSystemBytes(uint32_t* peak, uint32_t* localPeak,
                                     uint32_t* current) noexcept {
  auto& s = state();
  if (s.blockSize.load(std::memory_order_relaxed) == 0) {
    return KvrMemGetActualBytes(peak, localPeak, current);
  }
  kvr::memory::store_if(peak, s.systemPeak);
  kvr::memory::store_if(localPeak, s.systemLocalPeak);
  kvr::memory::store_if(current, s.systemBytes);
  return 0;
}

// Local peaks restart from the current totals, not from 0: with 300 bytes live and a local peak of
// 900, the peak becomes 300. The overall peaks stay.
KVR_API void KvrMemResetLocalBytes(void) noexcept {
  auto& s = state();
  s.systemLocalPeak.store(s.systemBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
  s.actualLocalPeak.store(s.actualBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // extern "C"
