// platform/pages.h: whole pages straight from the system, for the pool's largest chunks.
#pragma once

#include <cstddef>

namespace kvr::platform {

// The granule of the calls below: every size given to them is a multiple of it.
std::size_t page_size() noexcept;

// What the pool rounds the size of a mapping up to: a multiple of page_size(). Where mappings
// are resized (Linux) it is the huge page: a mapping that ends inside a huge page has its last
// one in small pages, and grown in place the kernel backs the next huge page's range with small
// pages too, so that a block growing by doubling was faulted in 4 KiB at a time. The slack costs
// nothing until it is touched.
std::size_t mapping_granule() noexcept;

// Maps size bytes of zeroed, readable and writable private memory, aligned to 2 MiB where the
// system allows it, so that huge pages can back it; advised for them only where the advice cannot
// make a page fault wait for the kernel to compact memory. Null when the system refuses.
void* pages_map(std::size_t size) noexcept;

// Resizes a mapping from pages_map to new_size bytes, keeping its contents (up to the smaller
// size); it may move. Null when it cannot, or where the system has no such call: the old mapping
// is then untouched and still valid.
void* pages_remap(void* p, std::size_t old_size, std::size_t new_size) noexcept;

// Gives back a mapping from pages_map or pages_remap, with the size it now has.
void pages_unmap(void* p, std::size_t size) noexcept;

}  // namespace kvr::platform
