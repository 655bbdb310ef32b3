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
