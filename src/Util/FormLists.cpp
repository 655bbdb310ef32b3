#include "Util/FormLists.h"

#include <algorithm>

namespace Trovehold {

void ForEachFormID(const RE::BGSListForm* list,
                   const std::function<RE::BSContainer::ForEachResult(RE::FormID)>& fn) {
    if (!list)
        return;
    for (auto* form : list->forms)
        if (form && fn(form->GetFormID()) == RE::BSContainer::ForEachResult::kStop)
            return;
    if (!list->scriptAddedTempForms)
        return;
    for (auto id : *list->scriptAddedTempForms)
        if (fn(id) == RE::BSContainer::ForEachResult::kStop)
            return;
}

void CollectFormIDs(const RE::BGSListForm* list, std::vector<RE::FormID>& into) {
    ForEachFormID(list, [&](RE::FormID id) {
        into.push_back(id);
        return RE::BSContainer::ForEachResult::kContinue;
    });
}

std::vector<RE::FormID> AddedFormIDs(const RE::BGSListForm* list) {
    std::vector<RE::FormID> ids;
    if (list && list->scriptAddedTempForms)
        ids.assign(list->scriptAddedTempForms->begin(), list->scriptAddedTempForms->end());
    return ids;
}

void RemoveAddedForm(RE::BGSListForm* list, const RE::TESForm* form) {
    if (!list || !form || !list->scriptAddedTempForms)
        return;
    auto& added = *list->scriptAddedTempForms;
    // Repeats go too: a list read from an old save may hold one twice.
    const auto id = form->GetFormID();
    bool removed = false;
    for (auto it = std::find(added.begin(), added.end(), id); it != added.end();
         it = std::find(it, added.end(), id)) {
        it = added.erase(it);
        removed = true;
    }
    if (removed)
        list->scriptAddedFormCount = static_cast<std::uint32_t>(added.size());
}

void RevertAddedForms(RE::BGSListForm* list) {
    if (!list || !list->scriptAddedTempForms)
        return;
    list->scriptAddedTempForms->clear();
    list->scriptAddedFormCount = 0;
}

FormIDs::FormIDs(std::vector<RE::FormID> ids) : ids_(std::move(ids)) {
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
}

bool FormIDs::Contains(RE::FormID id) const {
    return std::binary_search(ids_.begin(), ids_.end(), id);
}

} // namespace Trovehold
