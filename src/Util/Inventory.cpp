/*
 * Tells how many copies of an item a reference holds, and whether a reference, a nest of form
 * lists or a follower holds one. Both GetItemCount overloads hand CountItem a test, by pointer or
 * by ID, and cap its 64-bit result to their own return type. RefListHasItem descends through lists
 * until a reference has a positive count; FollowerHasItem asks one follower after another in the
 * same way.
 */
#include "Util/Inventory.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>

namespace Trovehold {

namespace {

// The first change entry adds its delta to the first base-container entry; a
// leveled change entry is the whole count on its own.
template <class Matches> std::int64_t CountItem(RE::TESObjectREFR& ref, Matches matches) {
    // Wide enough that a 32-bit delta and a 32-bit base count cannot overflow when added.
    std::int64_t count = 0;
    if (auto* changes = ref.GetInventoryChanges();
        changes && changes->entryList && !changes->entryList->empty()) {
        for (auto* entry : *changes->entryList) {
            if (!entry || !matches(entry->GetObject()))
                continue;
            if (entry->IsLeveled())
                return std::max<std::int64_t>(entry->countDelta, 0);
            // The delta may be negative: 5 in the base container and a delta of -2 make 3.
            count = entry->countDelta;
            break;
        }
    }
    if (auto* container = ref.GetContainer()) {
        container->ForEachContainerObject([&](RE::ContainerObject& entry) {
            if (!matches(entry.obj))
                return RE::BSContainer::ForEachResult::kContinue;
            count += entry.count;
            return RE::BSContainer::ForEachResult::kStop;
        });
    }
    return std::max<std::int64_t>(count, 0);
}

// The lists being searched, innermost first; lives on the stack of the walk.
struct ListPath {
    const RE::BGSListForm* list;
    const ListPath* outer;
    bool Contains(const RE::BGSListForm* candidate) const {
        for (const auto* node = this; node; node = node->outer)
            if (node->list == candidate)
                return true;
        return false;
    }
};

// One instance is passed by reference through the whole recursion, so a search warns of a cycle
// once at most.
struct ListSearch {
    RE::FormID formID;
    bool warnedCycle = false;
};

bool HasItem(RE::TESForm& form, ListSearch& search, const ListPath* path) {
    if (auto* ref = form.As<RE::TESObjectREFR>())
        return GetItemCount(ref, search.formID) > 0;
    auto* list = form.As<RE::BGSListForm>();
    if (!list)
        return false;
    // A list met again on its own path adds nothing; walking it would never end.
    if (path && path->Contains(list)) {
        if (!search.warnedCycle) {
            spdlog::warn("Form list {:08X} contains itself; its repeat is skipped", list->GetFormID());
            search.warnedCycle = true;
        }
        return false;
    }
    // This node leaves the path when the call returns, so a list reached by two separate branches
    // is searched in both, and only a list inside itself is skipped.
    const ListPath inner{list, path};
    bool found = false;
    list->ForEachForm([&](RE::TESForm* member) {
        found = member && HasItem(*member, search, &inner);
        return found ? RE::BSContainer::ForEachResult::kStop : RE::BSContainer::ForEachResult::kContinue;
    });
    return found;
}

} // namespace

std::uint32_t GetItemCount(RE::TESObjectREFR* ref, RE::TESForm* form) {
    if (!ref || !form)
        return 0;
    auto count = CountItem(*ref, [form](const RE::TESBoundObject* object) { return object == form; });
    // CountItem returns nothing below 0, so only the upper end needs a cap before the cast.
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

std::int32_t GetItemCount(RE::TESObjectREFR* ref, RE::FormID formID) {
    if (!ref)
        return 0;
    auto count = CountItem(
        *ref, [formID](const RE::TESBoundObject* object) { return object && object->GetFormID() == formID; });
    return static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
}

bool RefListHasItem(RE::TESForm* form, RE::FormID formID) {
    if (!form || formID == 0) {
        spdlog::warn("Invalid arguments in RefHasItem");
        return false;
    }
    ListSearch search{formID};
    return HasItem(*form, search, nullptr);
}

void ForEachFollower(const std::function<bool(RE::Actor&)>& each) {
    auto* processLists = RE::ProcessLists::GetSingleton();
    if (!processLists)
        return;
    for (const auto& handle : processLists->highActorHandles) {
        // Held only while it is asked about.
        auto actor = handle.get();
        // The callback runs for teammates only, and its false ends the walk.
        if (actor && actor->IsPlayerTeammate() && !each(*actor))
            return;
    }
}

bool FollowerHasItem(RE::TESForm* form) {
    bool held = false;
    ForEachFollower([&](RE::Actor& follower) {
        // Each follower overwrites the last answer; stopping at the first holder is what keeps a
        // true from being lost.
        held = GetItemCount(&follower, form) != 0;
        return !held;
    });
    return held;
}

} // namespace Trovehold
