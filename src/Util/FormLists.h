#pragma once
// Reads and edits of form lists beyond the game's own calls: walks by ID, and
// the edits of a list's run-time part that the game offers scripts but not
// plug-ins, made on the list's own arrays.

#include <RE/Skyrim.h>

#include <functional>
#include <vector>

namespace Trovehold {

// Every ID the list holds, data-file forms first, then run-time IDs, until the
// callback stops it; nothing is looked up, so IDs whose form is gone are passed
// too. The callback must not change the list.
void ForEachFormID(const RE::BGSListForm* list,
                   const std::function<RE::BSContainer::ForEachResult(RE::FormID)>& fn);
// Appends every ID the list holds, as ForEachFormID walks them.
void CollectFormIDs(const RE::BGSListForm* list, std::vector<RE::FormID>& into);
// The IDs added at run time.
std::vector<RE::FormID> AddedFormIDs(const RE::BGSListForm* list);
// Takes a run-time entry out; a form the data file lists stays.
void RemoveAddedForm(RE::BGSListForm* list, const RE::TESForm* form);
// Drops every run-time entry.
void RevertAddedForms(RE::BGSListForm* list);

// Form IDs as one sorted array. Bulk work asks about thousands of them; a flat
// array costs no allocation per ID and stays in the cache.
class FormIDs {
public:
    FormIDs() = default;
    explicit FormIDs(std::vector<RE::FormID> ids);
    bool Contains(RE::FormID id) const;

private:
    std::vector<RE::FormID> ids_;
};

} // namespace Trovehold
