#pragma once
// The game's containers and the kit's small helpers, as the plug-in sees them.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace SKSE::stl {

// An enumeration stored in a fixed-width integer, tested and set by flag.
template <class Enum, class Underlying = std::underlying_type_t<Enum>> class enumeration {
public:
    using enum_type = Enum;
    using underlying_type = Underlying;

    constexpr enumeration() noexcept = default;
    template <class... Args>
        requires(std::same_as<Args, Enum> && ...)
    constexpr enumeration(Args... values) noexcept : impl_((static_cast<Underlying>(values) | ...)) {}
    constexpr enumeration& operator=(Enum value) noexcept {
        impl_ = static_cast<Underlying>(value);
        return *this;
    }
    explicit constexpr operator bool() const noexcept { return impl_ != 0; }
    constexpr Enum get() const noexcept { return static_cast<Enum>(impl_); }
    constexpr Underlying underlying() const noexcept { return impl_; }
    template <class... Args>
        requires(std::same_as<Args, Enum> && ...)
    constexpr enumeration& set(Args... values) noexcept {
        impl_ |= (static_cast<Underlying>(values) | ...);
        return *this;
    }
    template <class... Args>
        requires(std::same_as<Args, Enum> && ...)
    constexpr enumeration& reset(Args... values) noexcept {
        impl_ &= ~(static_cast<Underlying>(values) | ...);
        return *this;
    }
    template <class... Args>
        requires(std::same_as<Args, Enum> && ...)
    constexpr bool any(Args... values) const noexcept {
        return (impl_ & (static_cast<Underlying>(values) | ...)) != 0;
    }
    template <class... Args>
        requires(std::same_as<Args, Enum> && ...)
    constexpr bool all(Args... values) const noexcept {
        const auto mask = (static_cast<Underlying>(values) | ...);
        return (impl_ & mask) == mask;
    }
    friend constexpr bool operator==(enumeration a, enumeration b) noexcept { return a.impl_ == b.impl_; }
    friend constexpr bool operator==(enumeration a, Enum b) noexcept {
        return a.impl_ == static_cast<Underlying>(b);
    }

private:
    Underlying impl_ = 0;
};

} // namespace SKSE::stl

namespace REL {

// A game or plug-in version; packed as the script extender stores it.
class Version {
public:
    constexpr Version() noexcept = default;
    constexpr Version(std::uint16_t major, std::uint16_t minor = 0, std::uint16_t patch = 0,
                      std::uint16_t build = 0) noexcept
        : impl_{major, minor, patch, build} {}
    constexpr std::uint16_t major() const noexcept { return impl_[0]; }
    constexpr std::uint16_t minor() const noexcept { return impl_[1]; }
    constexpr std::uint16_t patch() const noexcept { return impl_[2]; }
    constexpr std::uint16_t build() const noexcept { return impl_[3]; }
    constexpr std::uint32_t pack() const noexcept {
        return (static_cast<std::uint32_t>(impl_[0] & 0x0FF) << 24u) |
               (static_cast<std::uint32_t>(impl_[1] & 0x0FF) << 16u) |
               (static_cast<std::uint32_t>(impl_[2] & 0xFFF) << 4u) |
               (static_cast<std::uint32_t>(impl_[3]) & 0x0Fu);
    }
    static constexpr Version unpack(std::uint32_t packed) noexcept {
        return Version{static_cast<std::uint16_t>((packed >> 24) & 0x0FF),
                       static_cast<std::uint16_t>((packed >> 16) & 0x0FF),
                       static_cast<std::uint16_t>((packed >> 4) & 0xFFF),
                       static_cast<std::uint16_t>(packed & 0x0F)};
    }
    std::string string(std::string_view separator = "-") const {
        std::string text;
        for (auto part : impl_)
            text += (text.empty() ? "" : std::string(separator)) + std::to_string(part);
        return text;
    }
    friend constexpr bool operator==(const Version&, const Version&) = default;

private:
    std::uint16_t impl_[4] = {0, 0, 0, 0};
};

} // namespace REL

namespace RE {

namespace stl = SKSE::stl;

using FormID = std::uint32_t;
using RefHandle = std::uint32_t;

namespace BSContainer {
enum class ForEachResult { kStop = 0, kContinue = 1 };
}

class BGSListForm;

namespace detail {
// Work on the parts of a form list is the game's own cost; the game counts it.
void CountListPartRead(std::size_t entries);
void CountListWalk(const BGSListForm& list);
void CountListPartErase(std::size_t entries);
void CountListPartClear();
// A list part lost entries (or was changed other than by an append); the
// game tells whoever follows the list.
void ListPartRewritten(const BGSListForm& list);
} // namespace detail

// The game's growable array. Arrays that are parts of a form list count the
// reads and edits made on them, as the game's list calls count theirs.
template <class T> class BSTArray : public std::vector<T> {
    using Base = std::vector<T>;

public:
    using Base::Base;
    using Base::operator=;
    BSTArray() = default;
    BSTArray(const Base& items) : Base(items) {}

    auto begin() {
        Read();
        return Base::begin();
    }
    auto begin() const {
        Read();
        return Base::begin();
    }
    auto erase(typename Base::const_iterator pos) {
        if (counted_)
            detail::CountListPartErase(Base::size());
        auto next = Base::erase(pos);
        Rewritten();
        return next;
    }
    auto erase(typename Base::const_iterator first, typename Base::const_iterator last) {
        if (counted_)
            detail::CountListPartErase(Base::size());
        auto next = Base::erase(first, last);
        Rewritten();
        return next;
    }
    void clear() {
        if (counted_)
            detail::CountListPartClear();
        Base::clear();
        Rewritten();
    }
    // Shortening a list's part is a removal from it.
    void resize(typename Base::size_type count) {
        const bool shorter = count < Base::size();
        if (counted_ && shorter)
            detail::CountListPartErase(Base::size());
        Base::resize(count);
        if (shorter)
            Rewritten();
    }
    // The game's own marking of a list's part; nothing the plug-in calls. A walk
    // of the whole list starts with `forms`: a read of it from its start counts
    // as a walk of `list`, a read of the temporary forms alone as a scan.
    // `owner` is told of removals.
    void CountAsListPart(const BGSListForm* walkOf = nullptr, const BGSListForm* owner = nullptr) {
        counted_ = true;
        walkOf_ = walkOf;
        owner_ = owner ? owner : walkOf;
    }

private:
    void Read() const {
        if (!counted_)
            return;
        if (walkOf_)
            detail::CountListWalk(*walkOf_);
        else
            detail::CountListPartRead(Base::size());
    }
    void Rewritten() const {
        if (owner_)
            detail::ListPartRewritten(*owner_);
    }
    bool counted_ = false;
    const BGSListForm* walkOf_ = nullptr;
    const BGSListForm* owner_ = nullptr;
};

// The game's singly linked list; the game puts new entries at the front.
template <class T> class BSSimpleList : public std::vector<T> {
    using Base = std::vector<T>;

public:
    using Base::Base;
    void push_front(const T& value) { Base::insert(Base::begin(), value); }
};

} // namespace RE
