/*
 * Rebuilds the index in passes that depend on each other: measure each file's ID range, choose
 * bits or the hash table for it, fill both, then look up the number each artifact got.
 */
#include "Trovehold/ArtifactIndex.h"

#include <algorithm>

namespace Trovehold {

namespace {
constexpr std::uint32_t kLightFile = 0xFE;
} // namespace

void ArtifactIndex::Assign(const std::unordered_map<RE::FormID, RE::TESForm*>& artifacts) {
    struct Range {
        // Starts inverted, so that the first ID sets both ends.
        std::uint32_t lowest = 0xFFFFFF, highest = 0;
        std::size_t count = 0;
    };
    std::array<Range, 256> ranges{};
    // Made anew, so that a smaller registry gives the room back.
    std::vector<Entry> entries;
    entries.reserve(artifacts.size());
    for (const auto& [formID, form] : artifacts) {
        entries.push_back({formID, 0, form});
        auto& range = ranges[formID >> 24];
        range.lowest = std::min(range.lowest, formID & 0xFFFFFF);
        range.highest = std::max(range.highest, formID & 0xFFFFFF);
        ++range.count;
    }

    // Bits where they take no more room than the table's two slots of four bytes an ID.
    parts_.fill({});
    bits_ = 0;
    std::vector<RE::FormID> sparse;
    for (std::uint32_t file = 0; file < ranges.size(); ++file) {
        const auto& range = ranges[file];
        if (range.count == 0)
            continue;
        const std::size_t span = range.highest - range.lowest + 1;
        // Four artifacts from 0x800 to 0x8C7 span 200 IDs, within 64 * 4 = 256, so they get bits;
        // three over the same span allow only 192 and are hashed.
        if (file != kLightFile && span <= 64 * range.count) {
            parts_[file] = {range.lowest, static_cast<std::uint32_t>(span),
                            static_cast<std::uint32_t>(bits_)};
            // Rounded up to whole words, 200 to 256, so no two files share a word and hashed
            // ordinals start after the last one.
            bits_ += (span + 63) / 64 * 64;
        } else {
            parts_[file].hashed = true;
        }
    }
    words_ = std::vector<std::uint64_t>(bits_ / 64, 0);
    for (const auto& [formID, ordinal, form] : entries) {
        const auto& part = parts_[formID >> 24];
        if (part.hashed) {
            sparse.push_back(formID);
            continue;
        }
        const std::size_t at = part.offset + ((formID & 0xFFFFFF) - part.first);
        words_[at >> 6] |= std::uint64_t{1} << (at & 63);
    }
    hashed_ = FormIDs(sparse);
    // OrdinalOf reads words_, bits_ and hashed_, so all three must be final by now.
    for (auto& entry : entries)
        entry.ordinal = static_cast<std::uint32_t>(OrdinalOf(entry.id));
    entries_ = std::move(entries);
}

} // namespace Trovehold
