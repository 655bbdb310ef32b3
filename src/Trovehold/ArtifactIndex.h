#pragma once
// The registry's test in about one memory access, and a dense number for each
// artifact, so that bulk work keeps its per-run sets of artifacts as bits.
//
// Each plug-in file's artifacts are one bit per local form ID over the range
// they span, when they are dense enough that the bits take no more room than a
// hash table would; a load order's files number their forms one after another,
// so the bits stay about as many as the item forms and do not grow with the
// artifacts among them. Sparse files and light files are in one open-addressing
// table instead.

#include "Util/FormLists.h"

#include <RE/Skyrim.h>

#include <array>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

namespace Trovehold {

class ArtifactIndex {
public:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    void Assign(const std::unordered_map<RE::FormID, RE::TESForm*>& artifacts);

    // The artifact's number, below Ordinals(), or kNone for an ID that names none.
    std::size_t OrdinalOf(RE::FormID id) const {
        const auto& part = parts_[id >> 24];
        const std::uint32_t bit = (id & 0xFFFFFF) - part.first;
        if (bit < part.span) {
            const std::size_t at = part.offset + bit;
            return (words_[at >> 6] >> (at & 63) & 1) != 0 ? at : kNone;
        }
        if (!part.hashed)
            return kNone;
        auto slot = hashed_.SlotOf(id);
        return slot == FormIDs::kNoSlot ? kNone : bits_ + slot;
    }
    bool Contains(RE::FormID id) const { return OrdinalOf(id) != kNone; }
    // Every ordinal is below this.
    std::size_t Ordinals() const { return bits_ + hashed_.Slots(); }
    struct Entry {
        RE::FormID id;
        std::uint32_t ordinal;
        RE::TESForm* form;
    };
    // The artifacts as the registry held them when indexed, in its order.
    const std::vector<Entry>& Entries() const { return entries_; }

private:
    struct Part {
        std::uint32_t first = 0; // the lowest local ID the bits cover
        std::uint32_t span = 0;  // how many local IDs they cover; 0: no bits
        std::uint32_t offset = 0;
        bool hashed = false; // some of the file's artifacts are in the table
    };
    std::array<Part, 256> parts_{};
    std::vector<std::uint64_t> words_;
    std::size_t bits_ = 0;
    FormIDs hashed_;
    std::vector<Entry> entries_;
};

// A set of artifacts by their ordinals: one bit each, for one bulk run.
class ArtifactBits {
public:
    explicit ArtifactBits(const ArtifactIndex& index) : words_(WordsFor(index), 0) {}
    static std::size_t WordsFor(const ArtifactIndex& index) { return (index.Ordinals() + 63) / 64; }
    std::size_t size() const { return words_.size(); }
    bool Test(std::size_t ordinal) const { return (words_[ordinal >> 6] >> (ordinal & 63) & 1) != 0; }
    // False when it was set already.
    bool Set(std::size_t ordinal) {
        auto& word = words_[ordinal >> 6];
        const auto mask = std::uint64_t{1} << (ordinal & 63);
        const bool was = (word & mask) != 0;
        word |= mask;
        return !was;
    }
    void Clear(std::size_t ordinal) { words_[ordinal >> 6] &= ~(std::uint64_t{1} << (ordinal & 63)); }

private:
    std::vector<std::uint64_t> words_;
};

} // namespace Trovehold
