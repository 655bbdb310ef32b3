#include "Trovehold/StorageSync.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/Registry.h"
#include "Util/FormLists.h"
#include "Util/Inventory.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <vector>

namespace Trovehold {

namespace {

constexpr RE::FormID kHolderRaceID = 0x0010760A;

bool IsHolder(const RE::TESObjectREFR& ref, const RE::TESBoundObject& base) {
    if (base.Is(RE::FormType::Container))
        return true;
    auto* npc = base.As<RE::TESNPC>();
    if (!npc || ref.IsDisabled())
        return false;
    return npc->race && npc->race->GetFormID() == kHolderRaceID;
}

bool IsUnreadHolder(const RE::TESObjectREFR& ref, const RE::TESBoundObject& base) {
    return IsStorageBase(&base) || base.GetFormID() == kDisplayContainerBase ||
           persistentStorageMap.contains(ref.GetFormID());
}

class Sync {
public:
    explicit Sync(RE::TESObjectREFR& storage) : storage_(storage), snapshot_(storage.GetInventory()) {}

    void Scan(RE::TESObjectCELL& cell, const RE::TESObjectREFR* excludedRef) {
        cell.ForEachReference([&](RE::TESObjectREFR* ref) {
            if (ref)
                Visit(*ref, excludedRef);
            return RE::BSContainer::ForEachResult::kContinue;
        });
    }

    // Moves what the scan met into listStored. Asking listStored about each
    // item searches the whole list every time; one walk after the scan serves
    // them all. It answers as the ask at each item's turn would have: since
    // then the list has only gained other items met, and whatever the event of
    // the item's own copy did came before its turn.
    void MarkRecordedStored() {
        if (recorded_.empty())
            return;
        // seenItems_ holds exactly the recorded items. Most listed IDs are none
        // of them: one bit per hash of an ID turns those away first.
        std::vector<std::uint64_t> maybeSeen(1024);
        auto bit = [](RE::FormID id) { return static_cast<std::uint32_t>(id * 0x9E3779B1u) >> 16; };
        for (auto* item : recorded_) {
            auto b = bit(item->GetFormID());
            maybeSeen[b >> 6] |= std::uint64_t{1} << (b & 63);
        }
        std::vector<RE::FormID> storedIDs;
        ForEachFormID(listStored, [&](RE::FormID id) {
            auto b = bit(id);
            if ((maybeSeen[b >> 6] >> (b & 63) & 1) != 0 && seenItems_.Contains(id))
                storedIDs.push_back(id);
            return RE::BSContainer::ForEachResult::kContinue;
        });
        const FormIDs stored(std::move(storedIDs));
        for (auto* item : recorded_) {
            if (stored.Contains(item->GetFormID()))
                continue;
            RemoveAddedForm(listNew, item);
            RemoveAddedForm(listFound, item);
            listStored->AddForm(item);
        }
    }

    // Copies whose artifact the home no longer holds go, all of them.
    void DropGone() {
        for (const auto& [item, entry] : snapshot_) {
            auto count = entry.first;
            // What is no artifact (gold a player put there) is not the sync's to move.
            if (count <= 0 || seenItems_.Contains(item->GetFormID()) || !IsArtifact(item))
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
    void Visit(RE::TESObjectREFR& ref, const RE::TESObjectREFR* excludedRef) {
        if (excludedRef && ref.GetFormID() == excludedRef->GetFormID())
            return;
        auto* base = ref.GetBaseObject();
        if (!base)
            return;
        if (IsHolder(ref, *base)) {
            if (!IsUnreadHolder(ref, *base))
                ScanHolder(ref);
        } else if (!ref.IsDisabled() && !ref.IsDeleted()) {
            if (IsArtifact(base) && seenItems_.Insert(base->GetFormID()))
                Record(*base);
        }
    }

    void ScanHolder(RE::TESObjectREFR& holder) {
        // What is no artifact goes at the registry's test, without a look at seenItems_.
        auto inventory = holder.GetInventory([&](RE::TESBoundObject& item) {
            return IsArtifact(&item) && !seenItems_.Contains(item.GetFormID());
        });
        for (const auto& [item, entry] : inventory) {
            if (entry.first <= 0)
                continue;
            seenItems_.Insert(item->GetFormID());
            Record(*item);
        }
    }

    void Record(RE::TESBoundObject& item) {
        // The game keeps an entry at 0 once the last copy went out; that is no copy.
        auto it = snapshot_.find(&item);
        auto held = it == snapshot_.end() ? 0 : it->second.first;
        if (held <= 0)
            storage_.AddObjectToContainer(&item, nullptr, 1 - held, nullptr);
        recorded_.push_back(&item);
    }

    RE::TESObjectREFR& storage_;
    const RE::TESObjectREFR::InventoryItemMap snapshot_;
    FormIDs seenItems_;
    // Met in the scan, each once, in the order met.
    std::vector<RE::TESBoundObject*> recorded_;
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
