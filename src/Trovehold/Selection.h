#pragma once

#include "Trovehold/GameForms.h"

#include <RE/Skyrim.h>

#include <cstdint>

namespace Trovehold {

// The test of a kind's rule that decided about a form; the first failing test
// rejects it, so a rejected form names one reason.
enum class Verdict : std::uint8_t {
    Accepted,
    NotItem,         // none of the seven kinds
    NotPlayable,     // weapon, armour, misc
    Bound,           // weapon
    CantDrop,        // weapon
    Unnamed,         // weapon, armour, misc
    NoRace,          // armour that names no race
    RaceNotAdmitted, // armour of a race neither default nor keyworded
    TeachesSpell,    // book without the include keyword
    NoInventoryArt,  // book: no art, no model path or an empty file name
    NotFishMap,      // book with the fish-map sound whose art is no fish map
    Note,            // book whose art is a note
    Journal,         // book whose art is a journal
    Excluded,        // the exclude keyword, and the rule lets it win
    IncludeMissing,  // potion, ingredient, soul gem without the include keyword
    OwnKeywords,     // misc with keywords of its own before keywords are distributed
    RemovedID,       // one of the fixed form IDs the pass takes out again
};

// The race whose armour always passes the race test, and the pick-up sound
// that makes a book a fish map.
using GameForms::kArmorRaceDefault;
using GameForms::kFishMapPickupSound;

// What the rules are judged under.
struct SelectionKeywords {
    bool keywordsDistributed = false;
    const RE::BGSKeyword* include = nullptr;
    const RE::BGSKeyword* exclude = nullptr;
    const RE::BGSKeyword* armorRace = nullptr;
};

// The three build keywords as the registry build finds them, each null when
// the loaded game data lacks it.
SelectionKeywords FindSelectionKeywords(RE::TESDataHandler& dataHandler, bool keywordsDistributed);

void ScanArtifacts(RE::TESDataHandler* dataHandler, const SelectionKeywords& keywords);
void ScanArtifacts(RE::TESDataHandler* dataHandler, bool keywordsDistributed, RE::BGSKeyword* includeKeyword,
                   RE::BGSKeyword* excludeKeyword, RE::BGSKeyword* armorRaceKeyword);

// What the pass decides about one form, fixed IDs included, without touching
// the registry.
Verdict JudgeArtifact(const RE::TESForm* form, const SelectionKeywords& keywords);

bool CheckBookInventoryArt(const RE::TESObjectBOOK* book);

} // namespace Trovehold
