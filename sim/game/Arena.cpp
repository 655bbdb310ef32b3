#include "game/Arena.h"

#include <cstdint>
#include <cstring>

namespace sim {

void* Arena::AllocateSlowly(std::size_t size, std::size_t align) {
    auto padding = [&](std::byte* at) {
        return static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(at) & (align - 1));
    };
    // Something big gets a block of its own, and the current block is kept
    // for the small things that follow.
    if (size + align > kBlock / 4) {
        large_.push_back(std::make_unique_for_overwrite<std::byte[]>(size + align));
        return large_.back().get() + padding(large_.back().get());
    }
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(kBlock));
    next_ = blocks_.back().get();
    room_ = kBlock;
    return Allocate(size, align);
}

std::string_view Arena::Keep(std::string_view text) {
    if (text.empty())
        return "";
    auto* at = static_cast<char*>(Allocate(text.size() + 1, 1));
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = 0;
    return {at, text.size()};
}

} // namespace sim
