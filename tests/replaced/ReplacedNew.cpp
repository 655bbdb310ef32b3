/*
 * Turns a null from replaced::Allocate into what the calling form of operator new promises: the
 * plain forms throw through OrThrow, the nothrow forms hand the null on through OrNull. The delete
 * forms drop the size and alignment they are given, so replaced::Free must manage with the block's
 * address alone, however it was allocated.
 */
#include "ReplacedNew.h"

#include <new>

namespace {
void* OrThrow(std::size_t size, std::size_t align) {
    // A request for 0 bytes must still give a usable, non-null pointer, so it is raised to 1. One
    // null is final: no new-handler is called and nothing is retried.
    if (void* p = replaced::Allocate(size ? size : 1, align, false))
        return p;
    throw std::bad_alloc();
}
void* OrNull(std::size_t size, std::size_t align) noexcept {
    return replaced::Allocate(size ? size : 1, align, true);
}
std::size_t Align(std::align_val_t align) {
    return static_cast<std::size_t>(align);
}
} // namespace

void* operator new(std::size_t size) {
    return OrThrow(size, 0);
}
void* operator new[](std::size_t size) {
    return OrThrow(size, 0);
}
void* operator new(std::size_t size, std::align_val_t align) {
    return OrThrow(size, Align(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return OrThrow(size, Align(align));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return OrNull(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return OrNull(size, 0);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return OrNull(size, Align(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return OrNull(size, Align(align));
}
void operator delete(void* p) noexcept {
    replaced::Free(p);
}
void operator delete[](void* p) noexcept {
    replaced::Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    replaced::Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    replaced::Free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    replaced::Free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    replaced::Free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    replaced::Free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    replaced::Free(p);
}
// The language calls the nothrow forms of delete itself, when a constructor throws inside a
// nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept {
    replaced::Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    replaced::Free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    replaced::Free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    replaced::Free(p);
}
