#pragma once
// Reads and edits of form lists beyond the game's own calls: walks by ID, and
// the edits of a list's added entries that the game offers scripts (FormList's
// RemoveAddedForm and Revert) but not plug-ins, made on the list's own arrays
// in the game's layout.

#include <RE/Skyrim.h>

#include <vector>

namespace Trovehold {

// The game keeps a list in three sections: the data file's entries at the
// front of `forms`; forms that scripts added, at the end of `forms`, the last
// `scriptAddedFormCount` of them; and forms created during play (form ID
// 0xFF......) that scripts added, by ID, in `scriptAddedTempForms`. Only the two
// added sections can change at run time.
inline bool IsCreatedDuringPlay(RE::FormID formID) {
    return (formID >> 24) == 0xFF;
}
// How many of `forms` the data file gave.
inline std::size_t DataFileCount(const RE::BGSListForm* list) {
    if (!list)
        return 0;
    const std::size_t size = list->forms.size();
    return list->scriptAddedFormCount < size ? size - list->scriptAddedFormCount : 0;
}

// Every ID the list holds, `forms` first, then the temporary forms, until the
// callback stops it; nothing is looked up, so IDs whose form is gone are passed
// too. The callback must not change the list. Inline: bulk work walks lists of
// tens of thousands of IDs.
template <class Fn> void ForEachFormID(const RE::BGSListForm* list, Fn&& fn) {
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
// Appends every ID the list holds, as ForEachFormID walks them.
void CollectFormIDs(const RE::BGSListForm* list, std::vector<RE::FormID>& into);
// Keeps, in order, the script-added entries of `forms` that `keep` passes (it
// is given each entry's form pointer, which it need not read); one pass, the
// array shortened once at its end. Data-file entries stay.
template <class Keep> void KeepScriptAdded(RE::BGSListForm& list, Keep&& keep) {
    auto& forms = list.forms;
    const std::size_t size = forms.size();
    const std::size_t first = DataFileCount(&list);
    std::size_t kept = first;
    for (std::size_t i = first; i < size; ++i)
        if (keep(static_cast<const RE::TESForm*>(forms[i])))
            forms[kept++] = forms[i];
    if (kept != size) {
        forms.resize(kept);
        list.scriptAddedFormCount = static_cast<std::uint32_t>(kept - first);
    }
}
// The same for the temporary forms, by ID.
template <class Keep> void KeepTemporary(RE::BGSListForm& list, Keep&& keep) {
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
// Takes an added entry out, every repeat of it; a form the data file lists stays.
void RemoveAddedForm(RE::BGSListForm* list, const RE::TESForm* form);
// Drops every added entry.
void RevertAddedForms(RE::BGSListForm* list);

// How many entries each section holds.
struct ListSections {
    std::size_t dataFile = 0, scriptAdded = 0, temporary = 0;
};
ListSections SectionsOf(const RE::BGSListForm* list);

// A set of form IDs in one open-addressing table, so that a test costs about
// one memory access and a set of any size is made in one pass: bulk work asks
// about tens of thousands of IDs. Form ID 0 names no form and marks a free slot.
// RoomFor makes a set that takes the given IDs without growing.
class FormIDs {
public:
    FormIDs() = default;
    explicit FormIDs(const std::vector<RE::FormID>& ids);
    // Room for the given IDs, none of them in the set yet.
    static FormIDs RoomFor(const std::vector<RE::FormID>& ids) { return RoomFor(ids.size()); }
    static FormIDs RoomFor(std::size_t count);
    static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

    bool Contains(RE::FormID id) const { return SlotOf(id) != kNoSlot; }
    // Where the ID is, below Slots(), or kNoSlot; a slot stays until the set grows.
    std::size_t SlotOf(RE::FormID id) const {
        if (slots_.empty() || id == 0)
            return kNoSlot;
        for (auto i = Home(id);; i = (i + 1) & mask_) {
            if (slots_[i] == id)
                return i;
            if (slots_[i] == 0)
                return kNoSlot;
        }
    }
    std::size_t Slots() const { return slots_.size(); }
    std::size_t Size() const { return size_; }
    // Adds an ID (the set grows as it needs); false when it was there already.
    bool Insert(RE::FormID id) {
        if (id == 0)
            return false;
        if ((size_ + 1) * 2 > slots_.size())
            Grow();
        auto i = Home(id);
        for (; slots_[i] != 0; i = (i + 1) & mask_)
            if (slots_[i] == id)
                return false;
        slots_[i] = id;
        ++size_;
        return true;
    }

private:
    // Fibonacci hashing: the high bits of the product, where every bit of the ID counts.
    std::size_t Home(RE::FormID id) const { return static_cast<std::uint32_t>(id * 0x9E3779B1u) >> shift_; }
    void Reserve(std::size_t count);
    void Grow();

    std::vector<RE::FormID> slots_; // a power of two, at most half of them used
    std::size_t mask_ = 0;
    unsigned shift_ = 32;
    std::size_t size_ = 0;
};

// Forms by address, each with a number, in one open-addressing table: asking
// about an entry of a list's `forms` costs about one memory access and reads
// no form, where its ID would be one more (and, in a list of tens of thousands,
// a cache miss). Made for a known count; it grows past it.
class FormAddresses {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    explicit FormAddresses(std::size_t count) { Reserve(count); }
    void Insert(const RE::TESForm* form, std::size_t value);
    // The form's number, or kNone.
    std::size_t Find(const RE::TESForm* form) const {
        if (!form)
            return kNone;
        for (auto i = Home(form);; i = (i + 1) & mask_) {
            if (slots_[i].form == form)
                return slots_[i].value;
            if (!slots_[i].form)
                return kNone;
        }
    }

private:
    struct Slot {
        const RE::TESForm* form = nullptr;
        std::size_t value = 0;
    };
    std::size_t Home(const RE::TESForm* form) const {
        // Forms lie at least 8 bytes apart: the low bits say nothing.
        const auto address = reinterpret_cast<std::uintptr_t>(form) >> 3;
        return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    void Reserve(std::size_t count);

    std::vector<Slot> slots_; // a power of two, at most half of them used
    std::size_t mask_ = 0;
    unsigned shift_ = 64;
    std::size_t size_ = 0;
};

} // namespace Trovehold
