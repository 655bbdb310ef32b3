#include "Trovehold/Selection.h"

#include "Trovehold/Registry.h"

#include <algorithm>
#include <span>
#include <string_view>

namespace Trovehold {

namespace {

using GameForms::kRemovedArmor;
using GameForms::kRemovedMisc;
using GameForms::kRemovedWeapons;

bool IsNamed(const RE::TESForm& form) {
    const char* name = form.GetName();
    return name && *name;
}

// The rules are inline: the scan runs them for every loaded form and must keep
// them in its loop, though one form is also judged alone.

// Rejects only forms marked for exclusion that are not also marked for inclusion.
inline Verdict IncludeWins(const RE::BGSKeywordForm& form, const SelectionKeywords& k) {
    return !form.HasKeyword(k.exclude) || form.HasKeyword(k.include) ? Verdict::Accepted : Verdict::Excluded;
}

template <class T> inline Verdict JudgeIncludeRequired(const T& form, const SelectionKeywords& k) {
    if (!form.HasKeyword(k.include))
        return Verdict::IncludeMissing;
    return form.HasKeyword(k.exclude) ? Verdict::Excluded : Verdict::Accepted;
}

inline Verdict JudgeWeapon(const RE::TESObjectWEAP& weapon, const SelectionKeywords& k) {
    if (!weapon.GetPlayable())
        return Verdict::NotPlayable;
    if (weapon.IsBound())
        return Verdict::Bound;
    if (weapon.weaponData.flags.any(RE::TESObjectWEAP::Data::Flag::kCantDrop))
        return Verdict::CantDrop;
    if (auto v = IncludeWins(weapon, k); v != Verdict::Accepted)
        return v;
    return IsNamed(weapon) ? Verdict::Accepted : Verdict::Unnamed;
}

inline Verdict JudgeArmor(const RE::TESObjectARMO& armor, const SelectionKeywords& k) {
    if (!armor.GetPlayable())
        return Verdict::NotPlayable;
    const auto* race = armor.race;
    if (!race)
        return Verdict::NoRace;
    if (race->GetFormID() != kArmorRaceDefault && !race->HasKeyword(k.armorRace))
        return Verdict::RaceNotAdmitted;
    if (auto v = IncludeWins(armor, k); v != Verdict::Accepted)
        return v;
    return IsNamed(armor) ? Verdict::Accepted : Verdict::Unnamed;
}

bool IsLowerAscii(std::string_view text, std::size_t pos) {
    return pos < text.size() && text[pos] >= 'a' && text[pos] <= 'z';
}

Verdict JudgeBookInventoryArt(const RE::TESObjectBOOK& book) {
    if (!book.inventoryModel)
        return Verdict::NoInventoryArt;
    const char* model = book.inventoryModel->GetModel();
    if (!model)
        return Verdict::NoInventoryArt;

    std::string_view path = model;
    auto slash = path.find_last_of("\\/");
    std::string_view fileName = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (fileName.empty())
        return Verdict::NoInventoryArt;

    // Books with this pick-up sound count only as fish maps.
    if (book.pickupSound && book.pickupSound->GetFormID() == kFishMapPickupSound)
        return fileName.size() >= 11 && fileName.starts_with("FishMap") ? Verdict::Accepted
                                                                        : Verdict::NotFishMap;

    // Only the first "Note" and "Journal" count; a lower-case letter after one
    // makes it part of a longer word.
    if (auto note = fileName.find("Note");
        note != std::string_view::npos && !IsLowerAscii(fileName, note + 4))
        return Verdict::Note;
    if (auto journal = fileName.find("Journal"); journal != std::string_view::npos)
        return IsLowerAscii(fileName, journal + 7) ? Verdict::Accepted : Verdict::Journal;
    return Verdict::Accepted;
}

inline Verdict JudgeBook(const RE::TESObjectBOOK& book, const SelectionKeywords& k) {
    if (!book.HasKeyword(k.include)) {
        if (book.TeachesSpell())
            return Verdict::TeachesSpell;
        if (auto v = JudgeBookInventoryArt(book); v != Verdict::Accepted)
            return v;
    }
    return book.HasKeyword(k.exclude) ? Verdict::Excluded : Verdict::Accepted;
}

inline Verdict JudgeMisc(const RE::TESObjectMISC& misc, const SelectionKeywords& k) {
    if (!misc.GetPlayable())
        return Verdict::NotPlayable;
    if (misc.GetNumKeywords() != 0) {
        // Before keywords are distributed, an item's own keywords say nothing
        // about it being a collectible unless it is marked for inclusion.
        if (!k.keywordsDistributed) {
            if (!misc.HasKeyword(k.include))
                return Verdict::OwnKeywords;
        } else if (auto v = IncludeWins(misc, k); v != Verdict::Accepted) {
            return v;
        }
    }
    return IsNamed(misc) ? Verdict::Accepted : Verdict::Unnamed;
}

bool Holds(std::span<const RE::FormID> formIDs, RE::FormID formID) {
    return std::find(formIDs.begin(), formIDs.end(), formID) != formIDs.end();
}

// Each removal follows the scan of its own kind and takes out a form of that
// ID whichever kind entered it, so a kind is subject to the removals that come
// after its own scan.
bool RemovedAfterScan(RE::FormType type, RE::FormID formID) {
    switch (type) {
    case RE::TESObjectWEAP::FORMTYPE:
        return Holds(kRemovedWeapons, formID) || Holds(kRemovedArmor, formID) || Holds(kRemovedMisc, formID);
    case RE::TESObjectARMO::FORMTYPE:
        return Holds(kRemovedArmor, formID) || Holds(kRemovedMisc, formID);
    case RE::TESObjectBOOK::FORMTYPE:
    case RE::TESObjectMISC::FORMTYPE:
        return Holds(kRemovedMisc, formID);
    default:
        return false;
    }
}

template <class T, class Rule>
void ScanType(RE::TESDataHandler& dataHandler, const SelectionKeywords& k, Rule judge) {
    bool entered = false;
    for (T* form : dataHandler.GetFormArray<T>()) {
        if (!form || judge(*form, k) != Verdict::Accepted)
            continue;
        artifactMap.insert_or_assign(form->GetFormID(), form);
        entered = true;
    }
    if (entered)
        artifactFormTypes.insert(static_cast<std::uint32_t>(T::FORMTYPE));
}

void RemoveAll(std::span<const RE::FormID> formIDs) {
    for (auto formID : formIDs)
        artifactMap.erase(formID);
}

} // namespace

SelectionKeywords FindSelectionKeywords(RE::TESDataHandler& dataHandler, bool keywordsDistributed) {
    SelectionKeywords k;
    k.keywordsDistributed = keywordsDistributed;
    k.include = GameForms::Lookup<RE::BGSKeyword>(dataHandler, GameForms::kIncludeKeyword);
    k.exclude = GameForms::Lookup<RE::BGSKeyword>(dataHandler, GameForms::kExcludeKeyword);
    k.armorRace = GameForms::Lookup<RE::BGSKeyword>(dataHandler, GameForms::kArmorRaceKeyword);
    return k;
}

void ScanArtifacts(RE::TESDataHandler* dataHandler, const SelectionKeywords& k) {
    if (!dataHandler)
        return;
    auto& data = *dataHandler;

    ScanType<RE::TESObjectWEAP>(data, k, JudgeWeapon);
    RemoveAll(kRemovedWeapons);
    ScanType<RE::TESObjectARMO>(data, k, JudgeArmor);
    RemoveAll(kRemovedArmor);
    ScanType<RE::TESObjectBOOK>(data, k, JudgeBook);
    ScanType<RE::TESObjectMISC>(data, k, JudgeMisc);
    RemoveAll(kRemovedMisc);
    ScanType<RE::AlchemyItem>(data, k, JudgeIncludeRequired<RE::AlchemyItem>);
    ScanType<RE::IngredientItem>(data, k, JudgeIncludeRequired<RE::IngredientItem>);
    ScanType<RE::TESSoulGem>(data, k, JudgeIncludeRequired<RE::TESSoulGem>);
    IndexArtifacts();
}

void ScanArtifacts(RE::TESDataHandler* dataHandler, bool keywordsDistributed, RE::BGSKeyword* includeKeyword,
                   RE::BGSKeyword* excludeKeyword, RE::BGSKeyword* armorRaceKeyword) {
    ScanArtifacts(dataHandler, {keywordsDistributed, includeKeyword, excludeKeyword, armorRaceKeyword});
}

Verdict JudgeArtifact(const RE::TESForm* form, const SelectionKeywords& k) {
    if (!form)
        return Verdict::NotItem;
    Verdict v = Verdict::NotItem;
    switch (form->GetFormType()) {
    case RE::TESObjectWEAP::FORMTYPE:
        v = JudgeWeapon(*form->As<RE::TESObjectWEAP>(), k);
        break;
    case RE::TESObjectARMO::FORMTYPE:
        v = JudgeArmor(*form->As<RE::TESObjectARMO>(), k);
        break;
    case RE::TESObjectBOOK::FORMTYPE:
        v = JudgeBook(*form->As<RE::TESObjectBOOK>(), k);
        break;
    case RE::TESObjectMISC::FORMTYPE:
        v = JudgeMisc(*form->As<RE::TESObjectMISC>(), k);
        break;
    case RE::AlchemyItem::FORMTYPE:
        v = JudgeIncludeRequired(*form->As<RE::AlchemyItem>(), k);
        break;
    case RE::IngredientItem::FORMTYPE:
        v = JudgeIncludeRequired(*form->As<RE::IngredientItem>(), k);
        break;
    case RE::TESSoulGem::FORMTYPE:
        v = JudgeIncludeRequired(*form->As<RE::TESSoulGem>(), k);
        break;
    default:
        return Verdict::NotItem;
    }
    if (v == Verdict::Accepted && RemovedAfterScan(form->GetFormType(), form->GetFormID()))
        return Verdict::RemovedID;
    return v;
}

bool CheckBookInventoryArt(const RE::TESObjectBOOK* book) {
    return book && JudgeBookInventoryArt(*book) == Verdict::Accepted;
}

} // namespace Trovehold
