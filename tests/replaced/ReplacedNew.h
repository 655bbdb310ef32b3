#pragma once
// One replacement of the global operator new and delete, every form of them,
// for the binaries that watch or fail their allocations. Such a binary defines
// the two functions below; the operators here are built on them.

#include <cstddef>

namespace replaced {

// A block of `size` bytes (at least 1) aligned to `align` (0: the default), or
// null when the allocation is to fail; the throwing forms then throw
// std::bad_alloc. `nothrow` tells which form asked.
void* Allocate(std::size_t size, std::size_t align, bool nothrow) noexcept;
void Free(void* block) noexcept;

} // namespace replaced
