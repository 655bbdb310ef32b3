#include "Util/FormLists.h"

#include <algorithm>

namespace Trovehold {

void CollectFormIDs(const RE::BGSListForm* list, std::vector<RE::FormID>& into) {
    ForEachFormID(list, [&](RE::FormID id) {
        into.push_back(id);
        return RE::BSContainer::ForEachResult::kContinue;
    });
}

namespace {

// Keeps, in order, the script-added entries of `forms` that pass; one pass,
// the array shortened once at its end.
template <class Keep> void KeepScriptAdded(RE::BGSListForm& list, Keep keep) {
    auto& forms = list.forms;
    const std::size_t size = forms.size();
    const std::size_t first = DataFileCount(&list);
    std::size_t kept = first;
    for (std::size_t i = first; i < size; ++i)
        if (keep(forms[i]))
            forms[kept++] = forms[i];
    if (kept != size) {
        forms.resize(kept);
        list.scriptAddedFormCount = static_cast<std::uint32_t>(kept - first);
    }
}

// The same for the temporary forms.
template <class Keep> void KeepTemporary(RE::BGSListForm& list, Keep keep) {
    if (!list.scriptAddedTempForms)
        return;
    auto& temp = *list.scriptAddedTempForms;
    const std::size_t size = temp.size();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size; ++i)
        if (keep(temp[i]))
            temp[kept++] = temp[i];
    if (kept != size)
        temp.resize(kept);
}

} // namespace

ListEntries ReadEntries(const RE::BGSListForm* list) {
    ListEntries entries;
    if (!list)
        return entries;
    const std::size_t dataFile = DataFileCount(list);
    entries.dataFile.reserve(dataFile);
    std::size_t i = 0;
    for (auto* form : list->forms) {
        if (form && i < dataFile) {
            entries.dataFile.push_back(form->GetFormID());
        } else if (form) {
            entries.added.push_back(form->GetFormID());
            entries.addedForms.push_back(form);
        }
        ++i;
    }
    if (list->scriptAddedTempForms)
        for (auto id : *list->scriptAddedTempForms) {
            entries.added.push_back(id);
            entries.addedForms.push_back(nullptr);
        }
    return entries;
}

// Repeats go too: a list read from an old save may hold one twice.
void RemoveAddedForm(RE::BGSListForm* list, const RE::TESForm* form) {
    if (!list || !form)
        return;
    if (const auto id = form->GetFormID(); IsCreatedDuringPlay(id))
        KeepTemporary(*list, [&](RE::FormID e) { return e != id; });
    else
        KeepScriptAdded(*list, [&](const RE::TESForm* e) { return e != form; });
}

void RemoveAddedForms(RE::BGSListForm* list, std::vector<const RE::TESForm*> forms, const FormIDs& tempIDs) {
    if (!list)
        return;
    if (!forms.empty()) {
        std::sort(forms.begin(), forms.end());
        KeepScriptAdded(
            *list, [&](const RE::TESForm* e) { return !std::binary_search(forms.begin(), forms.end(), e); });
    }
    if (tempIDs.Size() != 0)
        KeepTemporary(*list, [&](RE::FormID e) { return !tempIDs.Contains(e); });
}

void RevertAddedForms(RE::BGSListForm* list) {
    if (!list)
        return;
    if (list->scriptAddedFormCount != 0) {
        list->forms.resize(DataFileCount(list));
        list->scriptAddedFormCount = 0;
    }
    if (list->scriptAddedTempForms && !list->scriptAddedTempForms->empty())
        list->scriptAddedTempForms->clear();
}

ListSections SectionsOf(const RE::BGSListForm* list) {
    ListSections sections;
    if (!list)
        return sections;
    sections.dataFile = DataFileCount(list);
    sections.scriptAdded = list->forms.size() - sections.dataFile;
    sections.temporary = list->scriptAddedTempForms ? list->scriptAddedTempForms->size() : 0;
    return sections;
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
