#pragma once
// A value for each form ID in use. A file's IDs are mostly consecutive, so
// the table is a tree of pages indexed by the ID's bytes: a look-up is four
// steps through pages that stay in the cache, and a page of 256 slots holds
// 256 neighbouring IDs' values. A slot never used holds T{}.

#include <array>
#include <cstdint>
#include <memory>

namespace sim {

template <class T> class IDTable {
public:
    // The ID's slot, or null when no ID near it was ever given one.
    T* Find(std::uint32_t id) const {
        auto* middle = root_.pages[id >> 24].get();
        auto* lower = middle ? middle->pages[(id >> 16) & 0xFF].get() : nullptr;
        auto* leaf = lower ? lower->pages[(id >> 8) & 0xFF].get() : nullptr;
        return leaf ? &leaf->values[id & 0xFF] : nullptr;
    }
    // The ID's slot, made when missing. IDs given slots one after another
    // are mostly neighbours: the last page is kept at hand.
    T& Slot(std::uint32_t id) {
        if (!last_ || (id >> 8) != lastPage_) {
            auto& middle = Open(root_.pages[id >> 24]);
            auto& lower = Open(middle.pages[(id >> 16) & 0xFF]);
            last_ = &Open(lower.pages[(id >> 8) & 0xFF]);
            lastPage_ = id >> 8;
        }
        return last_->values[id & 0xFF];
    }

private:
    struct Leaf {
        mutable std::array<T, 256> values{};
    };
    template <class Page> struct Pages {
        std::array<std::unique_ptr<Page>, 256> pages;
    };
    template <class Page> static Page& Open(std::unique_ptr<Page>& slot) {
        if (!slot)
            slot = std::make_unique<Page>();
        return *slot;
    }
    Pages<Pages<Pages<Leaf>>> root_;
    Leaf* last_ = nullptr; // pages are never freed before the table
    std::uint32_t lastPage_ = 0;
};

} // namespace sim
