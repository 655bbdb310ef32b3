#include "Trovehold/FoundList.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/Registry.h"
#include "Trovehold/StorageSync.h"
#include "Util/FormLists.h"
#include "Util/Inventory.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <vector>

namespace Trovehold {

std::uint32_t teamSignature = 0;

namespace {

// Form IDs as one sorted array. Bulk work asks about thousands of them; a flat
// array costs no allocation per ID and stays in the cache.
class FormIDs {
public:
    FormIDs() = default;
    explicit FormIDs(std::vector<RE::FormID> ids) : ids_(std::move(ids)) {
        std::sort(ids_.begin(), ids_.end());
        ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    }
    bool Contains(RE::FormID id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }

private:
    std::vector<RE::FormID> ids_;
};

// HasForm walks the whole list on every call, and the lists grow to tens of
// thousands of entries; bulk work asks the IDs of one walk instead. The IDs
// are all it needs, so none is looked up.
void CollectFormIDs(const RE::BGSListForm* list, std::vector<RE::FormID>& into) {
    if (!list)
        return;
    ForEachFormID(list, [&](RE::FormID id) {
        into.push_back(id);
        return RE::BSContainer::ForEachResult::kContinue;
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
    for (const auto& handle : processLists->highActorHandles) {
        auto actor = handle.get();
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
    auto* form = RE::TESForm::LookupByID(formID);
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
    if (oldID != kPlayerFormID || InList(listStored, item) || Carried(item))
        return;
    MarkLost(item);
}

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
    if (auto it = persistentStorageMap.find(oldID); it != persistentStorageMap.end()) {
        if (LastStoredCopyLeft(item, it->second)) {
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
            std::vector<RE::FormID> ids;
            CollectFormIDs(list_, ids);
            ids_ = FormIDs(std::move(ids));
            read_ = true;
        }
        return ids_.Contains(form.GetFormID());
    }

private:
    const RE::BGSListForm* list_;
    FormIDs ids_;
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

// The container itself, or each reference of a container list.
template <class Each> void ForEachContainer(RE::TESForm* container, RE::BGSListForm* list, Each each) {
    if (container && list) {
        if (auto* members = container->As<RE::BGSListForm>()) {
            // One level only: lists inside the list are not searched.
            members->ForEachForm([&](RE::TESForm* member) {
                if (auto* ref = member ? member->As<RE::TESObjectREFR>() : nullptr)
                    each(ref);
                return RE::BSContainer::ForEachResult::kContinue;
            });
            return;
        }
    }
    if (auto* ref = ContainerReference(container, list))
        each(ref);
}

void AddArtifactsOf(RE::TESForm* container, RE::BGSListForm* list, Exclusion& exclusion) {
    ForEachContainer(container, list,
                     [&](RE::TESObjectREFR* ref) { AddHeldArtifacts(ref, list, exclusion); });
}

// What a rescan puts into its list: each form once, sorted by form ID.
class Wanted {
public:
    explicit Wanted(const std::vector<RE::TESForm*>& forms) {
        entries_.reserve(forms.size());
        for (auto* form : forms)
            entries_.push_back({form->GetFormID(), form});
        std::sort(entries_.begin(), entries_.end(), [](auto& a, auto& b) { return a.id < b.id; });
        entries_.erase(
            std::unique(entries_.begin(), entries_.end(), [](auto& a, auto& b) { return a.id == b.id; }),
            entries_.end());
    }
    RE::TESForm* Find(RE::FormID id) const {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                   [](auto& entry, RE::FormID key) { return entry.id < key; });
        return it != entries_.end() && it->id == id ? it->form : nullptr;
    }
    template <class Each> void ForEach(Each each) const {
        for (auto& entry : entries_)
            each(entry.id, entry.form);
    }

private:
    struct Entry {
        RE::FormID id;
        RE::TESForm* form;
    };
    std::vector<Entry> entries_;
};

// The artifacts the container (or each reference of a container list) holds
// that AddRefArtifactsToList would add to `list`, repeats included.
void CollectArtifactsOf(RE::TESForm* container, RE::BGSListForm* list, Exclusion& exclusion,
                        std::vector<RE::TESForm*>& into) {
    ForEachContainer(container, list, [&](RE::TESObjectREFR* ref) {
        auto inventory = ref->GetInventory(
            [&](RE::TESBoundObject& object) { return IsArtifact(&object) && !exclusion.Excludes(object); });
        for (const auto& [object, entry] : inventory)
            if (entry.first > 0)
                into.push_back(object);
    });
}

// Leaves the list's run-time part as reverting the list and adding every
// wanted form would, with only the edits that change something: each add and
// remove searches the whole list. The two parts are read apart, straight from
// the list, because a wanted form that the data file lists is never added, and
// a run-time entry that repeats one (or repeats itself) does not survive a revert.
void SetAddedForms(RE::BGSListForm* list, const Wanted& wanted) {
    std::vector<RE::FormID> dataFileIDs;
    for (auto* form : list->forms)
        if (form)
            dataFileIDs.push_back(form->GetFormID());
    const FormIDs dataFile(std::move(dataFileIDs));
    auto added = AddedFormIDs(list);
    std::sort(added.begin(), added.end());

    std::vector<RE::FormID> keptIDs;
    std::vector<RE::TESForm*> removals;
    for (auto first = added.begin(); first != added.end();) {
        auto id = *first;
        auto last = std::upper_bound(first, added.end(), id);
        bool once = last - first == 1;
        first = last;
        auto* form = wanted.Find(id);
        if (form && once && !dataFile.Contains(id)) {
            keptIDs.push_back(id);
            continue;
        }
        if (!form)
            form = RE::TESForm::LookupByID(id);
        if (!form) {
            // A form that is gone can only go with a revert.
            RevertAddedForms(list);
            wanted.ForEach([&](RE::FormID wantedID, RE::TESForm* want) {
                if (!dataFile.Contains(wantedID))
                    list->AddForm(want);
            });
            return;
        }
        removals.push_back(form);
    }
    const FormIDs kept(std::move(keptIDs));
    for (auto* form : removals)
        RemoveAddedForm(list, form);
    wanted.ForEach([&](RE::FormID id, RE::TESForm* form) {
        if (!kept.Contains(id) && !dataFile.Contains(id))
            list->AddForm(form);
    });
}

// What joins a list by a rescan leaves listNew; only its run-time part can.
void RemoveFromNew(const Wanted& wanted) {
    const FormIDs isNew(AddedFormIDs(listNew));
    wanted.ForEach([&](RE::FormID id, RE::TESForm* form) {
        if (isNew.Contains(id))
            RemoveAddedForm(listNew, form);
    });
}

// The rescan's list then holds exactly the held forms, and listNew none of them.
void SetRescanned(RE::BGSListForm* list, const std::vector<RE::TESForm*>& held) {
    const Wanted wanted(held);
    SetAddedForms(list, wanted);
    RemoveFromNew(wanted);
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
    if (event->newContainer == kPlayerFormID)
        ArrivedAtPlayer(event->oldContainer, artifact);
    else if (event->newContainer != 0)
        WentIntoContainer(event->oldContainer, event->newContainer, artifact);
    else
        LeftContainer(event->oldContainer, static_cast<bool>(event->reference), artifact);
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
    for (const auto& handle : processLists->highActorHandles) {
        auto actor = handle.get();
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
    Exclusion none(nullptr);
    std::vector<RE::TESForm*> stored;
    CollectArtifactsOf(listPersistentStorage, listStored, none, stored);
    SetRescanned(listStored, stored);
}

void RescanFoundArtifacts() {
    if (!ListsBound("RescanFoundArtifacts"))
        return;
    // listStored does not change during the run, so one read serves everyone.
    Exclusion stored(listStored);
    std::vector<RE::TESForm*> found;
    CollectArtifactsOf(RE::PlayerCharacter::GetSingleton(), listFound, stored, found);
    for (auto* follower : GetPlayerFollowers())
        CollectArtifactsOf(follower, listFound, stored, found);
    SetRescanned(listFound, found);
}

void RescanNewArtifacts() {
    if (!ListsBound("RescanNewArtifacts"))
        return;
    std::vector<RE::FormID> ids;
    CollectFormIDs(listNew, ids);
    CollectFormIDs(listStored, ids);
    CollectFormIDs(listFound, ids);
    const FormIDs listed(std::move(ids));
    for (const auto& [formID, artifact] : artifactMap)
        if (artifact && !listed.Contains(formID))
            listNew->AddForm(artifact);
}

void RescanAfterTeamChange() {
    RE::DebugNotification("Team changed, rescanning the found list", nullptr, true);
    const bool bound = listNew && listStored && listFound && listPersistentStorage;
    std::vector<RE::FormID> wasFound;
    if (bound)
        CollectFormIDs(listFound, wasFound);
    RescanFoundArtifacts();
    if (!bound)
        return;
    // What the old team carried and the new one does not (left with a dismissed
    // follower, say) is lost again, as losing an artifact is anywhere else;
    // nothing tells the scripts that this rescan ran.
    std::vector<RE::FormID> ids;
    CollectFormIDs(listNew, ids);
    CollectFormIDs(listStored, ids);
    CollectFormIDs(listFound, ids);
    const FormIDs listed(std::move(ids));
    for (auto id : wasFound) {
        if (listed.Contains(id))
            continue;
        if (auto it = artifactMap.find(id); it != artifactMap.end() && it->second)
            listNew->AddForm(it->second);
    }
}

} // namespace Trovehold
