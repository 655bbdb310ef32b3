#include "Util/FormLists.h"

#include <algorithm>
#include <utility>

namespace Trovehold {

void CollectFormIDs(const RE::BGSListForm* list, std::vector<RE::FormID>& into) {
    ForEachFormID(list, [&](RE::FormID id) {
        into.push_back(id);
        return RE::BSContainer::ForEachResult::kContinue;
    });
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

void FormAddresses::Insert(const RE::TESForm* form, std::size_t value) {
    if (!form)
        return;
    if ((size_ + 1) * 2 > slots_.size()) {
        auto old = std::move(slots_);
        Reserve(old.size());
        for (const auto& slot : old)
            if (slot.form)
                Insert(slot.form, slot.value);
    }
    auto i = Home(form);
    for (; slots_[i].form; i = (i + 1) & mask_)
        if (slots_[i].form == form) {
            slots_[i].value = value;
            return;
        }
    slots_[i] = {form, value};
    ++size_;
}

namespace {
// Room for `count` entries with at most half the slots used: a power of two,
// and its number of bits.
std::pair<std::size_t, unsigned> SlotsFor(std::size_t count) {
    std::size_t slots = 16;
    unsigned bits = 4;
    while (slots < count * 2 + 2) {
        slots *= 2;
        ++bits;
    }
    return {slots, bits};
}
} // namespace

void FormAddresses::Reserve(std::size_t count) {
    const auto [slots, bits] = SlotsFor(count);
    slots_.assign(slots, Slot{});
    mask_ = slots - 1;
    shift_ = 64 - bits;
    size_ = 0;
}

void FormIDs::Reserve(std::size_t count) {
    const auto [slots, bits] = SlotsFor(count);
    slots_.assign(slots, 0);
    mask_ = slots - 1;
    shift_ = 32 - bits;
    size_ = 0;
}

} // namespace Trovehold
