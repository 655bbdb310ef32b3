#include "Allocator.h"
#include "ReplacedNew.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace bench {

namespace {

struct Account {
    std::atomic<std::int64_t> live{0};
    std::atomic<std::int64_t> footprint{0};
    std::atomic<std::uint64_t> allocations{0};
    std::atomic<std::uint64_t> bytes{0};
};
Account accounts[2];
thread_local Owner current = Owner::World;

// Each block starts with a header that records its size and owner; the
// header takes a whole alignment unit so that the caller's block stays aligned.
struct Header {
    std::size_t size;
    std::size_t offset; // from the start of the raw block to the caller's pointer
    Owner owner;
};
constexpr std::size_t kMinAlign = alignof(std::max_align_t);

std::size_t Round(std::size_t n, std::size_t align) {
    return (n + align - 1) / align * align;
}

// What the block would take of glibc's heap without our header: its size
// word plus the request, in 16-byte steps, at least 32.
std::int64_t Footprint(std::size_t size) {
    return static_cast<std::int64_t>(std::max<std::size_t>(32, Round(size + sizeof(std::size_t), 16)));
}

void* Allocate(std::size_t size, std::size_t align) {
    if (align < kMinAlign)
        align = kMinAlign;
    std::size_t offset = Round(sizeof(Header), align);
    void* raw = align > kMinAlign ? std::aligned_alloc(align, Round(offset + size, align))
                                  : std::malloc(offset + size);
    if (!raw)
        return nullptr;
    auto* user = static_cast<char*>(raw) + offset;
    auto* header = reinterpret_cast<Header*>(user - sizeof(Header));
    header->size = size;
    header->offset = offset;
    header->owner = current;
    auto& account = accounts[static_cast<unsigned>(current)];
    account.live.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    account.footprint.fetch_add(Footprint(size), std::memory_order_relaxed);
    account.allocations.fetch_add(1, std::memory_order_relaxed);
    account.bytes.fetch_add(size, std::memory_order_relaxed);
    return user;
}

void Free(void* p) noexcept {
    if (!p)
        return;
    auto* user = static_cast<char*>(p);
    auto* header = reinterpret_cast<Header*>(user - sizeof(Header));
    auto& account = accounts[static_cast<unsigned>(header->owner)];
    account.live.fetch_sub(static_cast<std::int64_t>(header->size), std::memory_order_relaxed);
    account.footprint.fetch_sub(Footprint(header->size), std::memory_order_relaxed);
    std::free(user - header->offset);
}

} // namespace

OwnerTotals Totals(Owner owner) {
    auto& a = accounts[static_cast<unsigned>(owner)];
    return {a.live.load(), a.footprint.load(), a.allocations.load(), a.bytes.load()};
}

PluginScope::PluginScope() : previous_(current) {
    current = Owner::Plugin;
}
PluginScope::~PluginScope() {
    current = previous_;
}

} // namespace bench

void* replaced::Allocate(std::size_t size, std::size_t align, bool) noexcept {
    return bench::Allocate(size, align);
}

void replaced::Free(void* block) noexcept {
    bench::Free(block);
}
