#include "Trovehold/StorageSync.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/Registry.h"
#include "Util/FormLists.h"
#include "Util/Inventory.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace Trovehold {

namespace {

using GameForms::kHolderRace;

bool IsHolder(const RE::TESObjectREFR& ref, const RE::TESBoundObject& base) {
    if (base.Is(RE::FormType::Container))
        return true;
    auto* npc = base.As<RE::TESNPC>();
    if (!npc || ref.IsDisabled())
        return false;
    return npc->race && npc->race->GetFormID() == kHolderRace;
}

bool IsUnreadHolder(const RE::TESObjectREFR& ref, const RE::TESBoundObject& base) {
    return IsStorageBase(&base) || base.GetFormID() == kDisplayContainerBase ||
           persistentStorageMap.contains(ref.GetFormID());
}

// Scratch lent to one synchronisation at a time and given back cleared: a run
// sets a few hundred entries and clears those again, which costs less than
// zeroing an entry for every artifact each time.
template <class T> class Spares {
public:
    template <class Make> T Take(std::size_t size, Make make) {
        while (!items_.empty()) {
            T item = std::move(items_.back());
            items_.pop_back();
            if (item.size() == size)
                return item;
        }
        return make();
    }
    void Give(T&& item) noexcept {
        try {
            items_.push_back(std::move(item));
        } catch (...) {
            // Not kept; the next run makes one.
        }
    }

private:
    std::vector<T> items_;
};

Spares<ArtifactBits> spareBits;
Spares<std::vector<std::uint8_t>> spareBytes;

ArtifactBits TakeBits() {
    return spareBits.Take(ArtifactBits::WordsFor(artifactIndex), [] { return ArtifactBits(artifactIndex); });
}

class Sync {
public:
    explicit Sync(RE::TESObjectREFR& storage)
        : storage_(storage), snapshot_(storage.GetInventory()), seen_(TakeBits()), held_(TakeBits()) {
        for (const auto& [item, entry] : snapshot_) {
            if (entry.first <= 0 || !item)
                continue;
            if (auto ordinal = artifactIndex.OrdinalOf(item->GetFormID()); ordinal != ArtifactIndex::kNone) {
                held_.Set(ordinal);
                heldArtifacts_.push_back({item, entry.first, ordinal});
            }
        }
    }
    Sync(const Sync&) = delete;
    Sync& operator=(const Sync&) = delete;
    ~Sync() {
        // Cut short, the bits may be left set: they are not lent again.
        if (std::uncaught_exceptions() > exceptions_)
            return;
        for (const auto& [item, ordinal] : recorded_)
            seen_.Clear(ordinal);
        for (const auto& held : heldArtifacts_)
            held_.Clear(held.ordinal);
        spareBits.Give(std::move(seen_));
        spareBits.Give(std::move(held_));
    }

    void Scan(RE::TESObjectCELL& cell, const RE::TESObjectREFR* excludedRef) {
        // The walk only picks out what to read: the game holds the cell's lock
        // throughout it, a holder's first read may make its inventory, and
        // every copy added to the storage sends its events to every other
        // plug-in. The holds keep each holder while it is read.
        std::vector<Pick> picks;
        cell.ForEachReference([&](RE::TESObjectREFR* ref) {
            if (ref)
                PickOut(*ref, excludedRef, picks);
            return RE::BSContainer::ForEachResult::kContinue;
        });
        for (const auto& pick : picks) {
            if (pick.holder)
                ScanHolder(*pick.holder);
            else if (seen_.Set(pick.ordinal))
                Record(*pick.loose, pick.ordinal);
        }
    }

    // Moves what the scan met into listStored. Asking listStored about each
    // item searches the whole list every time; one walk after the scan serves
    // them all. It answers as the ask at each item's turn would have: since
    // then the list has only gained other items met, and whatever the event of
    // the item's own copy did came before its turn.
    void MarkRecordedStored() {
        if (recorded_.empty())
            return;
        // Most entries are none of the items met: one byte per hash of an
        // entry turns those away before the form is read or the index asked.
        // The entries of `forms` are told by the form's address, the temporary
        // forms by ID.
        auto maybeMet = spareBytes.Take(kHashes, [] { return std::vector<std::uint8_t>(kHashes, 0); });
        for (const auto& [item, ordinal] : recorded_) {
            maybeMet[HashOf(item)] = 1;
            maybeMet[HashOf(item->GetFormID())] = 1;
        }
        // The items met that are listed: a few, where bits would be as many as the artifacts.
        auto stored = FormIDs::RoomFor(recorded_.size());
        auto check = [&](RE::FormID id) {
            if (auto ordinal = artifactIndex.OrdinalOf(id);
                ordinal != ArtifactIndex::kNone && seen_.Test(ordinal))
                stored.Insert(id);
        };
        // Four at a time: the list holds tens of thousands of entries.
        auto scan = [&](const auto& array, auto idOf) {
            const std::size_t n = array.size();
            const auto entries = array.begin();
            std::size_t i = 0;
            for (; i + 4 <= n; i += 4) {
                if ((maybeMet[HashOf(entries[i])] | maybeMet[HashOf(entries[i + 1])] |
                     maybeMet[HashOf(entries[i + 2])] | maybeMet[HashOf(entries[i + 3])]) == 0)
                    continue;
                for (std::size_t j = i; j < i + 4; ++j)
                    if (maybeMet[HashOf(entries[j])] && entries[j])
                        check(idOf(entries[j]));
            }
            for (; i < n; ++i)
                if (maybeMet[HashOf(entries[i])] && entries[i])
                    check(idOf(entries[i]));
        };
        scan(listStored->forms, [](const RE::TESForm* form) { return form->GetFormID(); });
        if (const auto* temp = listStored->scriptAddedTempForms)
            scan(*temp, [](RE::FormID id) { return id; });
        for (const auto& [item, ordinal] : recorded_) {
            maybeMet[HashOf(item)] = 0;
            maybeMet[HashOf(item->GetFormID())] = 0;
        }
        spareBytes.Give(std::move(maybeMet));
        for (const auto& [item, ordinal] : recorded_) {
            if (stored.Contains(item->GetFormID()))
                continue;
            RemoveAddedForm(listNew, item);
            RemoveAddedForm(listFound, item);
            listStored->AddForm(item);
        }
    }

    // Copies whose artifact the home no longer holds go, all of them.
    void DropGone() {
        // What is no artifact (gold a player put there) is not the sync's to move.
        for (const auto& [item, count, ordinal] : heldArtifacts_) {
            if (seen_.Test(ordinal))
                continue;
            storage_.RemoveItem(item, count, RE::ITEM_REMOVE_REASON::kRemove, nullptr, nullptr);
            if (RefListHasItem(listPersistentStorage, item->GetFormID()))
                continue;
            RemoveAddedForm(listStored, item);
            if (GetItemCount(RE::PlayerCharacter::GetSingleton(), item) > 0 || FollowerHasItem(item)) {
                RemoveAddedForm(listNew, item);
                listFound->AddForm(item);
            } else {
                RemoveAddedForm(listFound, item);
                listNew->AddForm(item);
            }
        }
    }

private:
    static constexpr unsigned kHashBits = 15;
    static constexpr std::size_t kHashes = std::size_t{1} << kHashBits;
    static std::uint32_t HashOf(RE::FormID id) {
        return static_cast<std::uint32_t>(id * 0x9E3779B1u) >> (32 - kHashBits);
    }
    static std::uint32_t HashOf(const RE::TESForm* form) {
        // Forms lie at least 8 bytes apart: the low bits say nothing.
        const auto address = reinterpret_cast<std::uintptr_t>(form) >> 3;
        return static_cast<std::uint32_t>((address * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
    }

    // A holder to read, or an artifact lying loose, in the walk's order.
    struct Pick {
        RE::NiPointer<RE::TESObjectREFR> holder;
        RE::TESBoundObject* loose = nullptr;
        std::size_t ordinal = ArtifactIndex::kNone;
    };

    static void PickOut(RE::TESObjectREFR& ref, const RE::TESObjectREFR* excludedRef,
                        std::vector<Pick>& picks) {
        if (excludedRef && ref.GetFormID() == excludedRef->GetFormID())
            return;
        auto* base = ref.GetBaseObject();
        if (!base)
            return;
        if (IsHolder(ref, *base)) {
            if (!IsUnreadHolder(ref, *base))
                picks.push_back({RE::NiPointer<RE::TESObjectREFR>(&ref)});
        } else if (!ref.IsDisabled() && !ref.IsDeleted()) {
            if (auto ordinal = artifactIndex.OrdinalOf(base->GetFormID()); ordinal != ArtifactIndex::kNone)
                picks.push_back({nullptr, base, ordinal});
        }
    }

    void ScanHolder(RE::TESObjectREFR& holder) {
        // What is no artifact, or was met already, goes at the filter.
        auto inventory = holder.GetInventory([&](RE::TESBoundObject& item) {
            auto ordinal = artifactIndex.OrdinalOf(item.GetFormID());
            return ordinal != ArtifactIndex::kNone && !seen_.Test(ordinal);
        });
        for (const auto& [item, entry] : inventory) {
            if (entry.first <= 0)
                continue;
            auto ordinal = artifactIndex.OrdinalOf(item->GetFormID());
            seen_.Set(ordinal);
            Record(*item, ordinal);
        }
    }

    void Record(RE::TESBoundObject& item, std::size_t ordinal) {
        // The game keeps an entry at 0 once the last copy went out; that is no copy.
        if (!held_.Test(ordinal)) {
            auto it = snapshot_.find(&item);
            auto held = it == snapshot_.end() ? 0 : it->second.first;
            storage_.AddObjectToContainer(&item, nullptr, 1 - held, nullptr);
        }
        recorded_.emplace_back(&item, ordinal);
    }

    struct Held {
        RE::TESBoundObject* item;
        std::int32_t count;
        std::size_t ordinal;
    };

    const int exceptions_ = std::uncaught_exceptions();
    RE::TESObjectREFR& storage_;
    const RE::TESObjectREFR::InventoryItemMap snapshot_;
    // The artifacts met, and those the storage holds a copy of, by their ordinals.
    ArtifactBits seen_, held_;
    // The storage's copies of artifacts, in the snapshot's order.
    std::vector<Held> heldArtifacts_;
    // Met in the scan, each once, in the order met.
    std::vector<std::pair<RE::TESBoundObject*, std::size_t>> recorded_;
};

} // namespace

void SyncCellStorage(const RE::TESObjectREFR* excludedRef) {
    // The run stays with the storage its snapshot came from.
    auto* storage = currentCellStorage;
    if (!storage)
        return;
    auto* cell = storage->GetParentCell();
    if (!cell) {
        // Without its home nothing could be found, and every copy would go.
        spdlog::warn("Cell storage {:08X} has no parent cell, not synchronised", storage->GetFormID());
        return;
    }
    Sync sync(*storage);
    sync.Scan(*cell, excludedRef);
    // The two touch different items: DropGone only those the scan did not meet.
    sync.MarkRecordedStored();
    sync.DropGone();
}

} // namespace Trovehold
