#include "FailingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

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

void* Allocate(std::size_t size) {
    if (Fails(false))
        throw std::bad_alloc();
    // Sanitizers still see every block: malloc and free are theirs.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* AllocateNothrow(std::size_t size) noexcept {
    if (Fails(true))
        return nullptr;
    return std::malloc(size ? size : 1);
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

void* operator new(std::size_t size) {
    return fault::Allocate(size);
}
void* operator new[](std::size_t size) {
    return fault::Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return fault::AllocateNothrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return fault::AllocateNothrow(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
