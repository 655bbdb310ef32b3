// The rescans do in bulk what reverting a list and calling AddRefArtifactsToList
// would do: they gather what AddRefArtifactsToList would add (so they log its
// warnings), then edit only the entries that differ, since each add and remove
// searches the whole list.

#include "Trovehold/Rescan.h"

#include "Trovehold/Followers.h"
#include "Trovehold/Registry.h"
#include "Util/FormLists.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <vector>

namespace Trovehold {

namespace {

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
            ids_ = FormIDs(ids);
            read_ = true;
        }
        return ids_.Contains(form.GetFormID());
    }

private:
    const RE::BGSListForm* list_;
    FormIDs ids_;
    bool read_ = false;
};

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

// What a rescan puts into its list: each form once, in the order met.
class Wanted {
public:
    explicit Wanted(const std::vector<RE::TESForm*>& forms) {
        std::vector<RE::FormID> ids;
        ids.reserve(forms.size());
        for (auto* form : forms)
            ids.push_back(form->GetFormID());
        ids_ = FormIDs::RoomFor(ids);
        for (auto* form : forms)
            if (ids_.Insert(form->GetFormID()))
                entries_.push_back(form);
    }
    bool Contains(RE::FormID id) const { return ids_.Contains(id); }
    template <class Each> void ForEach(Each each) const {
        for (auto* form : entries_)
            each(form->GetFormID(), form);
    }

private:
    FormIDs ids_;
    std::vector<RE::TESForm*> entries_;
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
// a run-time entry that repeats one (or repeats itself) does not survive a
// revert. An entry whose form is gone goes by its ID.
void SetAddedForms(RE::BGSListForm* list, const Wanted& wanted) {
    std::vector<RE::FormID> dataFileIDs;
    for (auto* form : list->forms)
        if (form)
            dataFileIDs.push_back(form->GetFormID());
    const FormIDs dataFile(dataFileIDs);
    const auto added = AddedFormIDs(list);
    auto once = FormIDs::RoomFor(added);
    auto repeated = FormIDs::RoomFor(added);
    for (auto id : added)
        if (!once.Insert(id))
            repeated.Insert(id);
    auto kept = [&](RE::FormID id) {
        return once.Contains(id) && !repeated.Contains(id) && !dataFile.Contains(id) && wanted.Contains(id);
    };
    auto removed = FormIDs::RoomFor(added);
    for (auto id : added)
        if (!kept(id) && removed.Insert(id))
            RemoveAddedFormID(list, id);
    wanted.ForEach([&](RE::FormID id, RE::TESForm* form) {
        if (!kept(id) && !dataFile.Contains(id))
            list->AddForm(form);
    });
}

// What joins a list by a rescan leaves listNew; only its run-time part can.
void RemoveFromNew(const Wanted& wanted) {
    const FormIDs isNew(AddedFormIDs(listNew));
    wanted.ForEach([&](RE::FormID id, RE::TESForm*) {
        if (isNew.Contains(id))
            RemoveAddedFormID(listNew, id);
    });
}

// The rescan's list then holds exactly the held forms, and listNew none of them.
void SetRescanned(RE::BGSListForm* list, const std::vector<RE::TESForm*>& held) {
    const Wanted wanted(held);
    SetAddedForms(list, wanted);
    RemoveFromNew(wanted);
}

bool ListsLoaded() {
    return listNew && listStored && listFound && listPersistentStorage;
}

bool ListsBound(const char* operation) {
    if (ListsLoaded())
        return true;
    spdlog::warn("{}: the lists of Trovehold.esp are not loaded", operation);
    return false;
}

} // namespace

void AddRefArtifactsToList(RE::TESForm* container, RE::BGSListForm* list, RE::BGSListForm* exclusion) {
    Exclusion excluded(exclusion);
    std::vector<RE::TESForm*> held;
    CollectArtifactsOf(container, list, excluded, held);
    for (auto* form : held) {
        list->AddForm(form);
        RemoveAddedForm(listNew, form);
    }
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
    const bool bound = ListsLoaded();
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
