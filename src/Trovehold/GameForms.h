#pragma once

// The game's and the mod's fixed forms: where each is defined and by which
// local ID. Everything that looks one up, makes one in a simulated game or
// writes one into a data file takes it from here.

#include <RE/Skyrim.h>

#include <array>
#include <string_view>

namespace Trovehold::GameForms {

// A form as a data file defines it: the file's name and the ID local to it.
struct FileForm {
    std::string_view file;
    RE::FormID localID;
};

inline constexpr std::string_view kSkyrimFile = "Skyrim.esm";
inline constexpr std::string_view kUpdateFile = "Update.esm";
inline constexpr std::string_view kModFile = "Trovehold.esp";

// The masters the game loads before any other file, in this order, whether a
// load order names them or not.
inline constexpr std::array<std::string_view, 5> kImplicitMasters = {
    "Skyrim.esm", "Update.esm", "Dawnguard.esm", "HearthFires.esm", "Dragonborn.esm"};

// The mod's own forms.
inline constexpr FileForm kCellStorageBase{kModFile, 0x800};
inline constexpr FileForm kListNew{kModFile, 0x803};
inline constexpr FileForm kListStored{kModFile, 0x805};
inline constexpr FileForm kListFound{kModFile, 0x806};
inline constexpr FileForm kListPersistentStorage{kModFile, 0x807};

// The game's keywords: the home location type, the armour race's actor type,
// and the two that steer the rules.
inline constexpr FileForm kHomeKeyword{kSkyrimFile, 0x0FC1A3};
inline constexpr FileForm kArmorRaceKeyword{kSkyrimFile, 0x013794};
inline constexpr FileForm kIncludeKeyword{kUpdateFile, 0xAFC11A};
inline constexpr FileForm kExcludeKeyword{kUpdateFile, 0xAFC11C};

// Forms of Skyrim.esm known by their full ID.
inline constexpr RE::FormID kPlayerFormID = 0x14;
inline constexpr RE::FormID kPlayerBaseFormID = 0x07;
inline constexpr RE::FormID kArmorRaceDefault = 0x00000019;
inline constexpr RE::FormID kFishMapPickupSound = 0x000C7A54;
// Display cases and the like: what they show is not kept, and the game settles
// their contents only some time after their menu closes.
inline constexpr RE::FormID kDisplayContainerBase = 0x000DC9E7;
// The race of the mannequins, whose items count as lying in their home.
inline constexpr RE::FormID kHolderRace = 0x0010760A;

// Game forms that pass their rules but never count, whatever their keywords.
inline constexpr std::array<RE::FormID, 1> kRemovedWeapons = {0x000001F4};
inline constexpr std::array<RE::FormID, 3> kRemovedArmor = {0x00000D64, 0x00069CE3, 0x000CDD86};
inline constexpr std::array<RE::FormID, 2> kRemovedMisc = {0x0000000A, 0x0000000F};

// The mod event a keyword-distribution plug-in sends once it is done.
inline constexpr std::string_view kKeywordsDistributedEvent = "KID_KeywordDistributionDone";

template <class T> T* Lookup(RE::TESDataHandler& dataHandler, const FileForm& form) {
    return dataHandler.LookupForm<T>(form.localID, form.file);
}

} // namespace Trovehold::GameForms
