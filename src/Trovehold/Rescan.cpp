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
#include <initializer_list>
#include <optional>
#include <vector>

namespace Trovehold {

namespace {

// The artifacts of some lists, as bits by their ordinals.
ArtifactBits ListedArtifacts(std::initializer_list<const RE::BGSListForm*> lists) {
    ArtifactBits listed(artifactIndex);
    for (const auto* list : lists)
        ForEachFormID(list, [&](RE::FormID id) {
            if (auto ordinal = artifactIndex.OrdinalOf(id); ordinal != ArtifactIndex::kNone)
                listed.Set(ordinal);
            return RE::BSContainer::ForEachResult::kContinue;
        });
    return listed;
}

// The exclusion list, read once for a whole bulk run. That stays exact while the
// run edits lists: it only touches forms that were not excluded, and adding a
// form twice changes nothing. Only artifacts are ever asked about.
class Exclusion {
public:
    explicit Exclusion(const RE::BGSListForm* list) : list_(list) {}

    bool Excludes(std::size_t ordinal) {
        if (!list_)
            return false;
        if (!listed_)
            listed_.emplace(ListedArtifacts({list_}));
        return listed_->Test(ordinal);
    }

private:
    const RE::BGSListForm* list_;
    std::optional<ArtifactBits> listed_;
};

// An artifact met in an inventory, with what bulk work asks of it, so that the
// form need not be read again.
struct Held {
    RE::FormID id;
    std::size_t ordinal;
    RE::TESForm* form;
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

// What a rescan puts into its list: each artifact once, in the order met.
class Wanted {
public:
    explicit Wanted(const std::vector<Held>& held) : bits_(artifactIndex), byAddress_(held.size()) {
        entries_.reserve(held.size());
        for (const auto& h : held)
            if (bits_.Set(h.ordinal)) {
                entries_.push_back(h);
                byAddress_.Insert(h.form, h.ordinal);
            }
    }
    bool Contains(std::size_t ordinal) const {
        return ordinal != ArtifactIndex::kNone && bits_.Test(ordinal);
    }
    // Each wanted form's ordinal, by the form's address.
    const FormAddresses& ByAddress() const { return byAddress_; }
    template <class Each> void ForEach(Each each) const {
        for (const auto& h : entries_)
            each(h);
    }

private:
    ArtifactBits bits_;
    FormAddresses byAddress_;
    std::vector<Held> entries_;
};

// The artifacts the container (or each reference of a container list) holds
// that AddRefArtifactsToList would add to `list`, repeats included.
void CollectArtifactsOf(RE::TESForm* container, RE::BGSListForm* list, Exclusion& exclusion,
                        std::vector<Held>& into) {
    ForEachContainer(container, list, [&](RE::TESObjectREFR* ref) {
        auto inventory = ref->GetInventory([&](RE::TESBoundObject& object) {
            auto ordinal = artifactIndex.OrdinalOf(object.GetFormID());
            return ordinal != ArtifactIndex::kNone && !exclusion.Excludes(ordinal);
        });
        for (const auto& [object, entry] : inventory)
            if (entry.first > 0) {
                auto id = object->GetFormID();
                into.push_back({id, artifactIndex.OrdinalOf(id), object});
            }
    });
}

// Leaves the list's added entries as reverting the list and adding every
// wanted form would, with only the edits that change something: each add
// searches the whole list, and the removals go in one pass a section. A wanted
// form that the data file lists is never added, and an added entry that
// repeats one (or repeats itself) does not survive a revert. The entries of
// `forms` are told by address and the temporary forms by ID, so no entry's
// form is read; an entry whose form is gone goes too.
void SetAddedForms(RE::BGSListForm* list, const Wanted& wanted) {
    const auto& byAddress = wanted.ByAddress();
    const std::size_t dataFileCount = DataFileCount(list);
    // Artifacts met once among the added entries, and those met again; the
    // wanted that the data file lists.
    ArtifactBits once(artifactIndex), repeated(artifactIndex), inDataFile(artifactIndex);
    auto meet = [&](std::size_t ordinal) {
        if (ordinal != ArtifactIndex::kNone && !once.Set(ordinal))
            repeated.Set(ordinal);
    };
    std::size_t i = 0;
    for (auto* form : list->forms) {
        auto ordinal = byAddress.Find(form);
        if (i++ < dataFileCount) {
            if (ordinal != FormAddresses::kNone)
                inDataFile.Set(ordinal);
        } else {
            meet(ordinal);
        }
    }
    auto wantedOrdinal = [&](RE::FormID id) {
        auto ordinal = artifactIndex.OrdinalOf(id);
        return wanted.Contains(ordinal) ? ordinal : ArtifactIndex::kNone;
    };
    if (list->scriptAddedTempForms)
        for (auto id : *list->scriptAddedTempForms)
            meet(wantedOrdinal(id));
    auto kept = [&](std::size_t ordinal) {
        return ordinal != ArtifactIndex::kNone && !repeated.Test(ordinal) && !inDataFile.Test(ordinal);
    };
    KeepScriptAdded(*list, [&](const RE::TESForm* form) { return kept(byAddress.Find(form)); });
    KeepTemporary(*list, [&](RE::FormID id) { return kept(wantedOrdinal(id)); });
    wanted.ForEach([&](const Held& h) {
        if (!(once.Test(h.ordinal) && kept(h.ordinal)) && !inDataFile.Test(h.ordinal))
            list->AddForm(h.form);
    });
}

// What joins a list by a rescan leaves listNew; only its added entries can.
// One pass a section takes out whichever of the wanted are there.
void RemoveFromNew(const Wanted& wanted) {
    const auto& byAddress = wanted.ByAddress();
    KeepScriptAdded(*listNew,
                    [&](const RE::TESForm* form) { return byAddress.Find(form) == FormAddresses::kNone; });
    KeepTemporary(*listNew, [&](RE::FormID id) { return !wanted.Contains(artifactIndex.OrdinalOf(id)); });
}

// The rescan's list then holds exactly the held forms, and listNew none of them.
void SetRescanned(RE::BGSListForm* list, const std::vector<Held>& held) {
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
    std::vector<Held> held;
    CollectArtifactsOf(container, list, excluded, held);
    for (const auto& h : held) {
        list->AddForm(h.form);
        RemoveAddedForm(listNew, h.form);
    }
}

void RescanStoredArtifacts() {
    if (!ListsBound("RescanStoredArtifacts"))
        return;
    Exclusion none(nullptr);
    std::vector<Held> stored;
    CollectArtifactsOf(listPersistentStorage, listStored, none, stored);
    SetRescanned(listStored, stored);
}

void RescanFoundArtifacts() {
    if (!ListsBound("RescanFoundArtifacts"))
        return;
    // listStored does not change during the run, so one read serves everyone.
    Exclusion stored(listStored);
    std::vector<Held> found;
    CollectArtifactsOf(RE::PlayerCharacter::GetSingleton(), listFound, stored, found);
    for (auto* follower : GetPlayerFollowers())
        CollectArtifactsOf(follower, listFound, stored, found);
    SetRescanned(listFound, found);
}

void RescanNewArtifacts() {
    if (!ListsBound("RescanNewArtifacts"))
        return;
    const auto listed = ListedArtifacts({listNew, listStored, listFound});
    for (const auto& entry : artifactIndex.Entries())
        if (entry.form && !listed.Test(entry.ordinal))
            listNew->AddForm(entry.form);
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
