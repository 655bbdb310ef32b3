#include "Util/FormLists.h"

#include <algorithm>

namespace Trovehold {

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
    if (form)
        RemoveAddedFormID(list, form->GetFormID());
}

void RemoveAddedFormID(RE::BGSListForm* list, RE::FormID id) {
    if (!list || !list->scriptAddedTempForms)
        return;
    auto& added = *list->scriptAddedTempForms;
    // Repeats go too: a list read from an old save may hold one twice.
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

FormIDs::FormIDs(const std::vector<RE::FormID>& ids) {
    Reserve(ids.size());
    for (auto id : ids)
        Insert(id);
}

FormIDs FormIDs::RoomFor(std::size_t count) {
    FormIDs set;
    set.Reserve(count);
    return set;
}

void FormIDs::Grow() {
    auto old = std::move(slots_);
    Reserve(std::max<std::size_t>(old.size(), 8));
    for (auto id : old)
        if (id != 0)
            Insert(id);
}

void FormIDs::Reserve(std::size_t count) {
    std::size_t slots = 16;
    unsigned bits = 4;
    while (slots < count * 2 + 2) {
        slots *= 2;
        ++bits;
    }
    slots_.assign(slots, 0);
    mask_ = slots - 1;
    shift_ = 32 - bits;
    size_ = 0;
}

} // namespace Trovehold
