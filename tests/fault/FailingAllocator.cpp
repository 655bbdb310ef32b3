#include "FailingAllocator.h"
#include "ReplacedNew.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#ifdef _WIN32
#include <malloc.h>
#endif

namespace fault {

namespace {
std::atomic<std::size_t> countdown{0};
std::atomic<bool> nothrowOnly{false};
std::atomic<bool> failed{false};

// Whether this allocation is the one to fail.
bool Fails(bool nothrow) {
    if (nothrowOnly.load() && !nothrow)
        return false;
    auto left = countdown.load();
    while (left > 0 && !countdown.compare_exchange_weak(left, left - 1)) {
    }
    if (left != 1)
        return false;
    failed = true;
    return true;
}

} // namespace

void FailAllocation(std::size_t nth) {
    nothrowOnly = false;
    failed = false;
    countdown = nth;
}

void FailNothrowAllocation(std::size_t nth) {
    nothrowOnly = true;
    failed = false;
    countdown = nth;
}

bool AllocationFailed() {
    return failed.load();
}

} // namespace fault

void* replaced::Allocate(std::size_t size, std::size_t align, bool nothrow) noexcept {
    if (fault::Fails(nothrow))
        return nullptr;
#ifdef _WIN32
    // Windows frees an aligned block only with its own call, so every block is one.
    return _aligned_malloc(size, std::max(align, alignof(std::max_align_t)));
#else
    // Sanitizers still see every block: malloc and free are theirs.
    if (align > alignof(std::max_align_t))
        return std::aligned_alloc(align, (size + align - 1) / align * align);
    return std::malloc(size);
#endif
}

void replaced::Free(void* block) noexcept {
#ifdef _WIN32
    _aligned_free(block);
#else
    std::free(block);
#endif
}
