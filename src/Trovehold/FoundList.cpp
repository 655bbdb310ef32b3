#include "Trovehold/FoundList.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/Registry.h"
#include "Trovehold/StorageSync.h"
#include "Util/Inventory.h"

#include <spdlog/spdlog.h>

#include <unordered_set>

namespace Trovehold {

std::uint32_t teamSignature = 0;

namespace {

using FormIDSet = std::unordered_set<RE::FormID>;

// HasForm walks the whole list on every call, and the lists grow to tens of
// thousands of entries; bulk work asks a set made from one walk instead.
void CollectFormIDs(const RE::BGSListForm* list, FormIDSet& into) {
    if (!list)
        return;
    list->ForEachForm([&](RE::TESForm& form) {
        into.insert(form.GetFormID());
        return RE::BSContainerForEachResult::kContinue;
    });
}

bool InList(const RE::BGSListForm* list, const RE::TESForm* form) {
    return list && list->HasForm(form);
}

void AddTo(RE::BGSListForm* list, RE::TESForm* form) {
    if (list)
        list->AddForm(form);
}

void RemoveFrom(RE::BGSListForm* list, RE::TESForm* form) {
    if (list)
        list->RemoveAddedForm(form);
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

// Whether a storage other than the one the item just left still has a copy.
bool AnotherStorageHolds(RE::TESForm* item, const RE::TESObjectREFR* except) {
    for (const auto& [formID, ref] : persistentStorageMap) {
        if (!ref || ref == except)
            continue;
        if (Holds(ref, item))
            return true;
    }
    return false;
}

bool AnotherFollowerHolds(RE::TESForm* item, RE::FormID except) {
    auto* processLists = RE::ProcessLists::GetSingleton();
    if (!processLists)
        return false;
    for (auto handle : processLists->highActorHandles) {
        auto actor = RE::LookupActorByHandle(handle);
        if (!actor || actor->GetFormID() == except || !actor->IsPlayerTeammate())
            continue;
        if (GetItemCount(actor.get(), item) != 0)
            return true;
    }
    return false;
}

bool InPlayersCell(const RE::TESObjectREFR* ref) {
    auto* player = RE::PlayerCharacter::GetSingleton();
    auto* playerCell = player ? player->GetParentCell() : nullptr;
    return ref && playerCell && ref->GetParentCell() == playerCell;
}

RE::TESObjectREFR* ResolveReference(RE::FormID formID) {
    auto* form = RE::LookupFormByID(formID);
    return form ? form->As<RE::TESObjectREFR>() : nullptr;
}

bool IsCurrentCellStorage(RE::FormID formID) {
    return currentCellStorage && currentCellStorage->GetFormID() == formID;
}

void MarkFound(RE::TESForm* item) {
    if (InList(listStored, item) || InList(listFound, item))
        return;
    RemoveFrom(listNew, item);
    AddTo(listFound, item);
}

void MarkStored(RE::TESForm* item) {
    if (InList(listStored, item))
        return;
    RemoveFrom(listFound, item);
    RemoveFrom(listNew, item);
    AddTo(listStored, item);
}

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
        if (auto it = persistentStorageMap.find(oldID); it != persistentStorageMap.end()) {
            if (LastStoredCopyLeft(item, it->second)) {
                RemoveFrom(listStored, item);
                AddTo(listFound, item);
            }
            return;
        }
        if (currentCellStorage) {
            // An open container menu syncs the whole home when it closes.
            if (syncOnContainerClose)
                return;
            auto* from = ResolveReference(oldID);
            if (from && !Holds(from, item))
                SyncCellStorage(from);
            return;
        }
    }
    MarkFound(item);
}

void WentIntoContainer(RE::FormID oldID, RE::FormID newID, RE::TESForm* item) {
    if (IsCurrentCellStorage(newID))
        return;
    if (persistentStorageMap.contains(newID)) {
        if (!InList(listStored, item)) {
            RemoveFrom(listFound, item);
            AddTo(listStored, item);
        }
        return;
    }
    auto* form = RE::LookupFormByID(newID);
    if (!form)
        return;
    if (auto* actor = form->As<RE::Actor>()) {
        if (actor->IsPlayerTeammate())
            MarkFound(item);
        return;
    }
    auto* ref = form->As<RE::TESObjectREFR>();
    if (!ref)
        return;
    if (currentCellStorage && InPlayersCell(ref)) {
        if (!syncOnContainerClose)
            MarkStored(item);
        return;
    }
    if (oldID != RE::kPlayerFormID || InList(listStored, item) || Carried(item))
        return;
    MarkLost(item);
}

void PutIntoCellStorage(RE::TESForm* item) {
    if (Holds(currentCellStorage, item))
        return;
    if (auto* object = item->As<RE::TESBoundObject>())
        currentCellStorage->AddObjectToContainer(object, nullptr, 1, nullptr);
}

void LeftContainer(RE::FormID oldID, RE::FormID looseRef, RE::TESForm* item) {
    if (oldID == 0)
        return;
    // Dropped into the home: the cell storage keeps one copy for it.
    if (currentCellStorage && looseRef != 0) {
        if (oldID != RE::kPlayerFormID && !InPlayersCell(ResolveReference(oldID)))
            return;
        PutIntoCellStorage(item);
        MarkStored(item);
        return;
    }
    if (oldID == RE::kPlayerFormID) {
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
    if (auto it = persistentStorageMap.find(oldID); it != persistentStorageMap.end()) {
        if (LastStoredCopyLeft(item, it->second)) {
            RemoveFrom(listStored, item);
            AddTo(Carried(item) ? listFound : listNew, item);
        }
        return;
    }
    auto* form = RE::LookupFormByID(oldID);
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
    SyncCellStorage(ref);
}

// The exclusion list, read once for a whole bulk run. That stays exact while the
// run edits lists: it only touches forms that were not excluded, and adding a
// form twice changes nothing.
class Exclusion {
public:
    explicit Exclusion(const RE::BGSListForm* list) : list_(list) {}

    bool Excludes(const RE::TESForm& form) {
        if (!list_)
            return false;
        if (!read_) {
            CollectFormIDs(list_, ids_);
            read_ = true;
        }
        return ids_.contains(form.GetFormID());
    }

private:
    const RE::BGSListForm* list_;
    FormIDSet ids_;
    bool read_ = false;
};

void AddHeldArtifacts(RE::TESObjectREFR* ref, RE::BGSListForm* list, Exclusion& exclusion) {
    auto inventory = ref->GetInventory(
        [&](RE::TESBoundObject& object) { return IsArtifact(&object) && !exclusion.Excludes(object); });
    for (const auto& [object, entry] : inventory) {
        if (entry.first <= 0)
            continue;
        list->AddForm(object);
        RemoveFrom(listNew, object);
    }
}

// Whether the container and target are usable; warns when they are not.
RE::TESObjectREFR* ContainerReference(RE::TESForm* container, RE::BGSListForm* list) {
    if (!container || !list) {
        spdlog::warn("Invalid arguments in AddRefArtifactsToList");
        return nullptr;
    }
    auto* ref = container->As<RE::TESObjectREFR>();
    if (!ref)
        spdlog::warn("containerRef in AddRefArtifactsToList is not a reference");
    return ref;
}

void AddArtifactsOf(RE::TESForm* container, RE::BGSListForm* list, Exclusion& exclusion) {
    if (container && list) {
        if (auto* members = container->As<RE::BGSListForm>()) {
            // One level only: lists inside the list are not searched.
            members->ForEachForm([&](RE::TESForm& member) {
                if (auto* ref = member.As<RE::TESObjectREFR>())
                    AddHeldArtifacts(ref, list, exclusion);
                return RE::BSContainerForEachResult::kContinue;
            });
            return;
        }
    }
    if (auto* ref = ContainerReference(container, list))
        AddHeldArtifacts(ref, list, exclusion);
}

bool ListsBound(const char* operation) {
    if (listNew && listStored && listFound && listPersistentStorage)
        return true;
    spdlog::warn("{}: the lists of Trovehold.esp are not loaded", operation);
    return false;
}

} // namespace

void OnContainerChanged(const RE::TESContainerChangedEvent* event, RE::TESForm* artifact) {
    if (!event || !artifact)
        return;
    if (event->newContainer == RE::kPlayerFormID)
        ArrivedAtPlayer(event->oldContainer, artifact);
    else if (event->newContainer != 0)
        WentIntoContainer(event->oldContainer, event->newContainer, artifact);
    else
        LeftContainer(event->oldContainer, event->reference, artifact);
}

void AddRefArtifactsToList(RE::TESForm* container, RE::BGSListForm* list, RE::BGSListForm* exclusion) {
    Exclusion excluded(exclusion);
    AddArtifactsOf(container, list, excluded);
}

std::vector<RE::Actor*> GetPlayerFollowers() {
    std::vector<RE::Actor*> followers;
    auto* processLists = RE::ProcessLists::GetSingleton();
    if (!processLists)
        return followers;
    for (auto handle : processLists->highActorHandles) {
        auto actor = RE::LookupActorByHandle(handle);
        if (actor && actor->IsPlayerTeammate())
            followers.push_back(actor.get());
    }
    return followers;
}

std::uint32_t GetTeamSignature() {
    std::uint32_t signature = 0;
    for (auto* follower : GetPlayerFollowers())
        signature += follower->GetFormID();
    return signature;
}

void RescanStoredArtifacts() {
    if (!ListsBound("RescanStoredArtifacts"))
        return;
    listStored->Revert();
    AddRefArtifactsToList(listPersistentStorage, listStored, nullptr);
}

void RescanFoundArtifacts() {
    if (!ListsBound("RescanFoundArtifacts"))
        return;
    listFound->Revert();
    // listStored does not change during the run, so one read serves everyone.
    Exclusion stored(listStored);
    AddArtifactsOf(RE::PlayerCharacter::GetSingleton(), listFound, stored);
    for (auto* follower : GetPlayerFollowers())
        AddArtifactsOf(follower, listFound, stored);
}

void RescanNewArtifacts() {
    if (!ListsBound("RescanNewArtifacts"))
        return;
    FormIDSet listed;
    CollectFormIDs(listNew, listed);
    CollectFormIDs(listStored, listed);
    CollectFormIDs(listFound, listed);
    for (const auto& [formID, artifact] : artifactMap) {
        if (!artifact || !listed.insert(formID).second)
            continue;
        listNew->AddForm(artifact);
    }
}

void RescanAfterTeamChange() {
    RE::DebugNotification("Team changed, rescanning the found list", nullptr, true);
    RescanFoundArtifacts();
}

} // namespace Trovehold
