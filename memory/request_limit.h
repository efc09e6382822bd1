// memory/request_limit.h: the largest block the allocator hands out, for callers that grow a
// block step by step and must stop growing where a larger one would only be refused.
#pragma once

#include <cstdint>

namespace kvr::memory {

// The largest size Allocate and Reallocate accept; a larger request gets null.
std::uint32_t largest_request() noexcept;

}  // namespace kvr::memory
