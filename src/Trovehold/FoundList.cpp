#include "Trovehold/FoundList.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/Registry.h"
#include "Trovehold/StorageSync.h"
#include "Util/FormLists.h"
#include "Util/Inventory.h"

namespace Trovehold {

namespace {

bool InList(const RE::BGSListForm* list, const RE::TESForm* form) {
    return list && list->HasForm(form);
}

void AddTo(RE::BGSListForm* list, RE::TESForm* form) {
    if (list)
        list->AddForm(form);
}

void RemoveFrom(RE::BGSListForm* list, RE::TESForm* form) {
    RemoveAddedForm(list, form);
}

bool Holds(RE::TESObjectREFR* ref, RE::TESForm* item) {
    return ref && GetItemCount(ref, item) != 0;
}

bool PlayerHolds(RE::TESForm* item) {
    return Holds(RE::PlayerCharacter::GetSingleton(), item);
}

bool Carried(RE::TESForm* item) {
    return PlayerHolds(item) || FollowerHasItem(item);
}

// None when the ID names no reference now: a storage in a cell that is not
// loaded is not in memory.
RE::TESObjectREFR* ResolveReference(RE::FormID formID) {
    auto* form = RE::TESForm::LookupByID(formID);
    return form ? form->As<RE::TESObjectREFR>() : nullptr;
}

// Whether a storage other than the one the item just left still has a copy.
// One that is not in memory is not asked.
bool AnotherStorageHolds(RE::TESForm* item, const RE::TESObjectREFR* except) {
    for (auto formID : persistentStorageMap) {
        if (except && formID == except->GetFormID())
            continue;
        if (Holds(ResolveReference(formID), item))
            return true;
    }
    return false;
}

// The variable is overwritten for each follower, so the walk has to stop at the first holder;
// going on would let a later follower without the item reset it to false.
bool AnotherFollowerHolds(RE::TESForm* item, RE::FormID except) {
    bool held = false;
    ForEachFollower([&](RE::Actor& follower) {
        held = follower.GetFormID() != except && GetItemCount(&follower, item) != 0;
        return !held;
    });
    return held;
}

// False when the player has no cell, so that a reference without a cell is not taken to share one
// with the player.
bool InPlayersCell(const RE::TESObjectREFR* ref) {
    auto* player = RE::PlayerCharacter::GetSingleton();
    auto* playerCell = player ? player->GetParentCell() : nullptr;
    return ref && playerCell && ref->GetParentCell() == playerCell;
}

bool IsCurrentCellStorage(RE::FormID formID) {
    return currentCellStorage && currentCellStorage->GetFormID() == formID;
}

// Stored outranks found: an item in listStored stays there even when the player picks up another
// copy.
void MarkFound(RE::TESForm* item) {
    if (InList(listStored, item) || InList(listFound, item))
        return;
    RemoveFrom(listNew, item);
    AddTo(listFound, item);
}

// Clears both other lists first, so the item ends up in listStored alone, whichever list it came
// from.
void MarkStored(RE::TESForm* item) {
    if (InList(listStored, item))
        return;
    RemoveFrom(listFound, item);
    RemoveFrom(listNew, item);
    AddTo(listStored, item);
}

// Does not touch listStored, so a caller has to rule out a stored copy itself where that matters.
void MarkLost(RE::TESForm* item) {
    RemoveFrom(listFound, item);
    AddTo(listNew, item);
}

// True when the item just left storage entry `entry` and no storage keeps a copy.
bool LastStoredCopyLeft(RE::TESForm* item, RE::TESObjectREFR* entry) {
    return entry && !Holds(entry, item) && !AnotherStorageHolds(item, entry);
}

void ArrivedAtPlayer(RE::FormID oldID, RE::TESForm* item) {
    if (oldID != 0) {
        if (persistentStorageMap.contains(oldID)) {
            if (LastStoredCopyLeft(item, ResolveReference(oldID))) {
                RemoveFrom(listStored, item);
                AddTo(listFound, item);
            }
            return;
        }
        if (currentCellStorage) {
            // Wherever in or outside the home it came from, the player carries it now.
            MarkFound(item);
            // An open container menu syncs the whole home when it closes.
            if (syncOnContainerClose)
                return;
            auto* from = ResolveReference(oldID);
            // The container no longer holds it, so nothing is left out of the
            // sync: the rest of its contents is still in the home.
            if (from && !Holds(from, item))
                SyncCellStorage(nullptr);
            return;
        }
    }
    MarkFound(item);
}

void WentIntoContainer(RE::FormID oldID, RE::FormID newID, RE::TESForm* item) {
    // Additions to the cell storage, such as the one PutIntoCellStorage makes, change no list
    // here; LeftContainer marks a dropped item itself.
    if (IsCurrentCellStorage(newID))
        return;
    if (persistentStorageMap.contains(newID)) {
        if (!InList(listStored, item)) {
            RemoveFrom(listFound, item);
            AddTo(listStored, item);
        }
        return;
    }
    auto* form = RE::TESForm::LookupByID(newID);
    if (!form)
        return;
    // Tested before the plain reference below, because an actor is a reference too: without this,
    // someone standing in the player's cell would pass for a container of the home.
    if (auto* actor = form->As<RE::Actor>()) {
        if (actor->IsPlayerTeammate())
            MarkFound(item);
        return;
    }
    auto* ref = form->As<RE::TESObjectREFR>();
    if (!ref)
        return;
    // Any other container in the player's cell counts as part of the home. While
    // syncOnContainerClose is set the item is left for the sync that follows the menu.
    if (currentCellStorage && InPlayersCell(ref)) {
        if (!syncOnContainerClose)
            MarkStored(item);
        return;
    }
    // Only an item leaving the player can be lost here. If the player had two and puts one in a
    // barrel outside the home, Carried is still true and the item stays found.
    if (oldID != kPlayerFormID || InList(listStored, item) || Carried(item))
        return;
    MarkLost(item);
}

// Keeps at most one copy per item: nothing is added when one is already there. The caller must
// have checked that currentCellStorage is set.
void PutIntoCellStorage(RE::TESForm* item) {
    if (Holds(currentCellStorage, item))
        return;
    if (auto* object = item->As<RE::TESBoundObject>())
        currentCellStorage->AddObjectToContainer(object, nullptr, 1, nullptr);
}

void LeftContainer(RE::FormID oldID, bool dropped, RE::TESForm* item) {
    if (oldID == 0)
        return;
    // Dropped into the home: the cell storage keeps one copy for it.
    if (currentCellStorage && dropped) {
        if (oldID != kPlayerFormID && !InPlayersCell(ResolveReference(oldID)))
            return;
        PutIntoCellStorage(item);
        MarkStored(item);
        return;
    }
    if (oldID == kPlayerFormID) {
        if (InList(listStored, item))
            return;
        if (Carried(item))
            MarkFound(item);
        else
            MarkLost(item);
        return;
    }
    if (IsCurrentCellStorage(oldID))
        return;
    if (persistentStorageMap.contains(oldID)) {
        if (LastStoredCopyLeft(item, ResolveReference(oldID))) {
            RemoveFrom(listStored, item);
            AddTo(Carried(item) ? listFound : listNew, item);
        }
        return;
    }
    auto* form = RE::TESForm::LookupByID(oldID);
    if (!form)
        return;
    if (auto* actor = form->As<RE::Actor>()) {
        if (!actor->IsPlayerTeammate() || Holds(actor, item) || !InList(listFound, item) ||
            PlayerHolds(item) || AnotherFollowerHolds(item, actor->GetFormID()))
            return;
        MarkLost(item);
        return;
    }
    auto* ref = form->As<RE::TESObjectREFR>();
    if (!ref || !currentCellStorage || !InPlayersCell(ref) || Holds(ref, item))
        return;
    SyncCellStorage(nullptr);
}

} // namespace

void OnContainerChanged(const RE::TESContainerChangedEvent* event, RE::TESForm* artifact) {
    if (!event || !artifact)
        return;
    // The destination is tested first, so a move from a storage to the player is handled once, as
    // an arrival. A form ID of 0 means no container on that side.
    if (event->newContainer == kPlayerFormID)
        ArrivedAtPlayer(event->oldContainer, artifact);
    else if (event->newContainer != 0)
        WentIntoContainer(event->oldContainer, event->newContainer, artifact);
    else
        LeftContainer(event->oldContainer, static_cast<bool>(event->reference), artifact);
}

} // namespace Trovehold
