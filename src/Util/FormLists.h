#pragma once
// Edits of a form list's run-time part that the game offers scripts but not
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
// The IDs added at run time.
std::vector<RE::FormID> AddedFormIDs(const RE::BGSListForm* list);
// Takes a run-time entry out; a form the data file lists stays.
void RemoveAddedForm(RE::BGSListForm* list, const RE::TESForm* form);
// Drops every run-time entry.
void RevertAddedForms(RE::BGSListForm* list);

} // namespace Trovehold
