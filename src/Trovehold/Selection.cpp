#include "Trovehold/Selection.h"

#include "Trovehold/Registry.h"

#include <initializer_list>
#include <string_view>

namespace Trovehold {

namespace {

// Game forms that pass their rules but never count, whatever their keywords.
constexpr std::initializer_list<RE::FormID> kExcludedWeapons = {0x000001F4};
constexpr std::initializer_list<RE::FormID> kExcludedArmor = {0x00000D64, 0x00069CE3, 0x000CDD86};
constexpr std::initializer_list<RE::FormID> kExcludedMisc = {0x0000000A, 0x0000000F};

constexpr RE::FormID kArmorRaceDefault = 0x00000019;
constexpr RE::FormID kFishMapPickupSound = 0x000C7A54;

struct Keywords {
    bool keywordsDistributed;
    const RE::BGSKeyword* include;
    const RE::BGSKeyword* exclude;
    const RE::BGSKeyword* armorRace;
};

bool IsNamed(const RE::TESForm& form) {
    const char* name = form.GetName();
    return name && *name;
}

// Rejects only forms marked for exclusion that are not also marked for inclusion.
bool PassesIncludeWins(const RE::BGSKeywordForm& form, const Keywords& k) {
    return !form.HasKeyword(k.exclude) || form.HasKeyword(k.include);
}

bool PassesIncludeRequired(const RE::BGSKeywordForm& form, const Keywords& k) {
    return form.HasKeyword(k.include) && !form.HasKeyword(k.exclude);
}

bool AcceptWeapon(const RE::TESObjectWEAP& weapon, const Keywords& k) {
    return weapon.GetPlayable() && !weapon.IsBound() &&
           !weapon.weaponData.flags.any(RE::TESObjectWEAP::Data::Flag::kCantDrop) &&
           PassesIncludeWins(weapon, k) && IsNamed(weapon);
}

bool AcceptArmor(const RE::TESObjectARMO& armor, const Keywords& k) {
    if (!armor.GetPlayable())
        return false;
    const auto* race = armor.race;
    if (!race || (race->GetFormID() != kArmorRaceDefault && !race->HasKeyword(k.armorRace)))
        return false;
    return PassesIncludeWins(armor, k) && IsNamed(armor);
}

bool AcceptBook(const RE::TESObjectBOOK& book, const Keywords& k) {
    bool candidate = book.HasKeyword(k.include) || (!book.TeachesSpell() && CheckBookInventoryArt(&book));
    return candidate && !book.HasKeyword(k.exclude);
}

bool AcceptMisc(const RE::TESObjectMISC& misc, const Keywords& k) {
    if (!misc.GetPlayable())
        return false;
    if (misc.GetNumKeywords() != 0) {
        // Before keywords are distributed, an item's own keywords say nothing
        // about it being a collectible unless it is marked for inclusion.
        bool passes = k.keywordsDistributed ? PassesIncludeWins(misc, k) : misc.HasKeyword(k.include);
        if (!passes)
            return false;
    }
    return IsNamed(misc);
}

template <class T, class Rule>
void ScanType(RE::TESDataHandler& dataHandler, const Keywords& k, Rule accept) {
    bool entered = false;
    for (T* form : dataHandler.GetFormArray<T>()) {
        if (!form || !accept(*form, k))
            continue;
        artifactMap.insert_or_assign(form->GetFormID(), form);
        entered = true;
    }
    if (entered)
        artifactFormTypes.insert(static_cast<std::uint32_t>(T::FORMTYPE));
}

void RemoveAll(std::initializer_list<RE::FormID> formIDs) {
    for (auto formID : formIDs)
        artifactMap.erase(formID);
}

bool IsLowerAscii(std::string_view text, std::size_t pos) {
    return pos < text.size() && text[pos] >= 'a' && text[pos] <= 'z';
}

} // namespace

void ScanArtifacts(RE::TESDataHandler* dataHandler, bool keywordsDistributed, RE::BGSKeyword* includeKeyword,
                   RE::BGSKeyword* excludeKeyword, RE::BGSKeyword* armorRaceKeyword) {
    if (!dataHandler)
        return;
    const Keywords k{keywordsDistributed, includeKeyword, excludeKeyword, armorRaceKeyword};
    auto& data = *dataHandler;

    ScanType<RE::TESObjectWEAP>(data, k, AcceptWeapon);
    RemoveAll(kExcludedWeapons);
    ScanType<RE::TESObjectARMO>(data, k, AcceptArmor);
    RemoveAll(kExcludedArmor);
    ScanType<RE::TESObjectBOOK>(data, k, AcceptBook);
    ScanType<RE::TESObjectMISC>(data, k, AcceptMisc);
    RemoveAll(kExcludedMisc);
    ScanType<RE::AlchemyItem>(data, k, PassesIncludeRequired);
    ScanType<RE::IngredientItem>(data, k, PassesIncludeRequired);
    ScanType<RE::TESSoulGem>(data, k, PassesIncludeRequired);
    IndexArtifacts();
}

bool CheckBookInventoryArt(const RE::TESObjectBOOK* book) {
    if (!book || !book->inventoryModel)
        return false;
    const char* model = book->inventoryModel->GetModel();
    if (!model)
        return false;

    std::string_view path = model;
    auto slash = path.find_last_of("\\/");
    std::string_view fileName = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (fileName.empty())
        return false;

    // Books with this pick-up sound count only as fish maps.
    if (book->pickupSound && book->pickupSound->GetFormID() == kFishMapPickupSound)
        return fileName.size() >= 11 && fileName.starts_with("FishMap");

    // Only the first "Note" and "Journal" count; a lower-case letter after one
    // makes it part of a longer word.
    if (auto note = fileName.find("Note");
        note != std::string_view::npos && !IsLowerAscii(fileName, note + 4))
        return false;
    if (auto journal = fileName.find("Journal"); journal != std::string_view::npos)
        return IsLowerAscii(fileName, journal + 7);
    return true;
}

} // namespace Trovehold
