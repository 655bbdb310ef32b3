#pragma once
// Memory for things made by the hundred thousand and kept until the end, a
// block at a time rather than a heap block each. What it hands out stays put
// when the arena is moved; nothing is freed before the arena is.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace sim {

class Arena {
public:
    void* Allocate(std::size_t size, std::size_t align) {
        auto skip = static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(next_) & (align - 1));
        if (!next_ || room_ < skip + size || size + align > kBlock / 4)
            return AllocateSlowly(size, align);
        auto* at = next_ + skip;
        next_ = at + size;
        room_ -= skip + size;
        return at;
    }
    // A copy of the text, followed by a zero; empty text is kept as "".
    std::string_view Keep(std::string_view text);

private:
    void* AllocateSlowly(std::size_t size, std::size_t align);
    // Blocks of one size: growing them would leave up to half of the last
    // one unused, which for a load order is megabytes.
    static constexpr std::size_t kBlock = 256 * 1024;
    std::vector<std::unique_ptr<std::byte[]>> blocks_, large_;
    std::byte* next_ = nullptr;
    std::size_t room_ = 0;
};

} // namespace sim
