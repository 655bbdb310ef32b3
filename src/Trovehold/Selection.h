#pragma once

#include <RE/Skyrim.h>

namespace Trovehold {

void ScanArtifacts(RE::TESDataHandler* dataHandler, bool keywordsDistributed, RE::BGSKeyword* includeKeyword,
                   RE::BGSKeyword* excludeKeyword, RE::BGSKeyword* armorRaceKeyword);
bool CheckBookInventoryArt(const RE::TESObjectBOOK* book);

} // namespace Trovehold
