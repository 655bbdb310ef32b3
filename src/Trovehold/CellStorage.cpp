#include "Trovehold/CellStorage.h"

#include "Trovehold/EventListener.h"
#include "Trovehold/Registry.h"
#include "Trovehold/StorageSync.h"

#include <spdlog/spdlog.h>

namespace Trovehold {

RE::TESObjectREFR* currentCellStorage = nullptr;
std::unordered_set<RE::FormID> persistentStorageMap;
bool syncOnContainerClose = false;
bool delaySyncOnContainerClose = false;

namespace {

RE::BSTEventSource<RE::MenuOpenCloseEvent>* MenuSource() {
    auto* ui = RE::UI::GetSingleton();
    return ui ? ui->GetEventSource<RE::MenuOpenCloseEvent>() : nullptr;
}

template <class Event> RE::BSTEventSource<Event>* ScriptSource() {
    auto* holder = RE::ScriptEventSourceHolder::GetSingleton();
    return holder ? holder->GetEventSource<Event>() : nullptr;
}

bool IsHomeLocation(const RE::BGSLocation* location) {
    return location && location->HasKeyword(homeKeyword);
}

// The home cell the ID names, or none.
RE::TESObjectCELL* HomeCell(RE::FormID cellFormID) {
    auto* form = RE::TESForm::LookupByID(cellFormID);
    if (!form)
        return nullptr;
    auto* cell = form->As<RE::TESObjectCELL>();
    if (!cell)
        return nullptr;
    auto* location = cell->GetLocation();
    if (!location || !cell->IsInteriorCell())
        return nullptr;
    return IsHomeLocation(location) ? cell : nullptr;
}

bool IsHiddenStorage(const RE::TESObjectREFR& ref) {
    return IsStorageBase(ref.GetBaseObject());
}

// Only a hidden storage may become current: synchronising empties whatever the
// home does not hold, and a registered chest of its own must keep its contents.
RE::TESObjectREFR* FindListedStorage(RE::FormID cellFormID) {
    RE::TESObjectREFR* found = nullptr;
    if (!listPersistentStorage)
        return nullptr;
    listPersistentStorage->ForEachForm([&](RE::TESForm* form) {
        auto* ref = form ? form->As<RE::TESObjectREFR>() : nullptr;
        auto* cell = ref ? ref->GetParentCell() : nullptr;
        if (cell && cell->GetFormID() == cellFormID && IsHiddenStorage(*ref)) {
            found = ref;
            return RE::BSContainer::ForEachResult::kStop;
        }
        return RE::BSContainer::ForEachResult::kContinue;
    });
    return found;
}

void AddToStorages(RE::TESObjectREFR* ref) {
    listPersistentStorage->AddForm(ref);
    persistentStorageMap.insert(ref->GetFormID());
}

// hadStorage says whether a storage was current before; the pointer itself is
// never read here, since after a game load it may name a freed reference.
void EnterCell(RE::FormID cellFormID, bool hadStorage) {
    auto* home = HomeCell(cellFormID);
    if (!home) {
        if (!hadStorage)
            return;
        Unsubscribe(ScriptSource<RE::TESCellFullyLoadedEvent>());
        SetCellStorage(nullptr);
        return;
    }
    auto* storage = FindListedStorage(cellFormID);
    if (SetCellStorage(storage))
        return;
    // The game may send the cell's fully-loaded event before the player's
    // enter event: a cell that is attached already has sent it.
    if (home->IsAttached()) {
        OnCellEnter(home->GetLocation(), home);
        if (currentCellStorage)
            return;
    }
    // Found or created once the cell's references are all there.
    Subscribe(ScriptSource<RE::TESCellFullyLoadedEvent>());
}

void RebuildStorageMap() {
    persistentStorageMap.clear();
    if (!listPersistentStorage)
        return;
    listPersistentStorage->ForEachForm([](RE::TESForm* form) {
        if (form)
            persistentStorageMap.insert(form->GetFormID());
        return RE::BSContainer::ForEachResult::kContinue;
    });
}

} // namespace

bool IsStorageBase(const RE::TESBoundObject* base) {
    return base && cellStorageBase && base->GetFormID() == cellStorageBase->GetFormID();
}

void OnGameLoad() {
    RebuildStorageMap();

    // The load replaced every reference, so the storage from before may be
    // gone. Take the one of the cell the player stands in now, as entering it
    // would. Until the registry is built nothing follows the player's cells.
    if (!registryBuilt)
        return;
    LogListLayoutOnce();
    bool hadStorage = currentCellStorage != nullptr;
    SetCellStorage(nullptr);
    auto* player = RE::PlayerCharacter::GetSingleton();
    auto* cell = player ? player->GetParentCell() : nullptr;
    EnterCell(cell ? cell->GetFormID() : 0, hadStorage);
}

void OnCellEnter(RE::FormID cellFormID) {
    EnterCell(cellFormID, currentCellStorage != nullptr);
}

void OnCellEnter(RE::BGSLocation* location, RE::TESObjectCELL* cell) {
    auto* player = RE::PlayerCharacter::GetSingleton();
    if (!location || !cell || !cell->IsInteriorCell() || !player || player->GetParentCell() != cell ||
        !IsHomeLocation(location)) {
        SetCellStorage(nullptr);
        return;
    }

    RE::TESObjectREFR* placed = nullptr;
    cell->ForEachReference([&](RE::TESObjectREFR* ref) {
        if (ref && IsHiddenStorage(*ref)) {
            placed = ref;
            return RE::BSContainer::ForEachResult::kStop;
        }
        return RE::BSContainer::ForEachResult::kContinue;
    });
    if (placed) {
        if (!listPersistentStorage->HasForm(placed))
            AddToStorages(placed);
        SetCellStorage(placed);
        return;
    }

    // The placed reference is persistent, so the game keeps it once our hold goes.
    RE::TESObjectREFR* created = player->PlaceObjectAtMe(cellStorageBase, true).get();
    if (!created) {
        spdlog::error("Failed to create cell storage in OnCellEnter");
        SetCellStorage(nullptr);
        return;
    }
    created->Disable();
    AddToStorages(created);
    SetCellStorage(created);
    SyncCellStorage(nullptr);
}

bool SetCellStorage(RE::TESObjectREFR* storage) {
    if (storage) {
        syncOnContainerClose = false;
        currentCellStorage = storage;
        Subscribe(MenuSource());
        Subscribe(ScriptSource<RE::TESActivateEvent>());
        return true;
    }
    if (currentCellStorage) {
        syncOnContainerClose = false;
        currentCellStorage = nullptr;
        Unsubscribe(MenuSource());
        Unsubscribe(ScriptSource<RE::TESActivateEvent>());
    }
    return false;
}

void RegisterPersistentStorage(RE::TESObjectREFR* ref) {
    if (!ref)
        return;
    if (!listPersistentStorage) {
        spdlog::warn("RegisterPersistentStorage called before the mod's forms are bound");
        return;
    }
    AddToStorages(ref);
}

} // namespace Trovehold
