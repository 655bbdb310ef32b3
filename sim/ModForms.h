#pragma once
// The forms the mod's data file defines and the game's keywords it binds.

#include "World.h"

namespace sim {

struct ModForms {
    RE::TESObjectCONT* cellStorageBase = nullptr;
    RE::BGSListForm* listNew = nullptr;
    RE::BGSListForm* listStored = nullptr;
    RE::BGSListForm* listFound = nullptr;
    RE::BGSListForm* listPersistentStorage = nullptr;
    RE::BGSKeyword* homeKeyword = nullptr;
    RE::BGSKeyword* includeKeyword = nullptr;
    RE::BGSKeyword* excludeKeyword = nullptr;
    RE::BGSKeyword* armorRaceKeyword = nullptr;
};

// Creates each of them in its file ("Skyrim.esm", "Update.esm",
// "Trovehold.esp"); a file that is not loaded gets none of its forms.
ModForms CreateModForms(World& world);

// What the plug-in looks up at its start besides the rules' keywords (which
// explain::Warnings tells of): the mod's five forms and the home keyword.
// Each one the load order lacks, or holds as another kind of form, as
// "Trovehold.esp 0x806 (the found list, a form list)"; empty when all are there.
std::vector<std::string> MissingModForms(const RE::TESDataHandler& data);

} // namespace sim
