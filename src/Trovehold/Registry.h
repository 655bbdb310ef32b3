#pragma once

#include "Util/FormLists.h"

#include <RE/Skyrim.h>

#include <bitset>

#include <unordered_map>
#include <unordered_set>

namespace Trovehold {

// The player character, in every game.
inline constexpr RE::FormID kPlayerFormID = 0x14;

extern std::unordered_map<RE::FormID, RE::TESForm*> artifactMap;
extern std::unordered_set<std::uint32_t> artifactFormTypes;
extern bool registryBuilt;

extern RE::TESBoundObject* cellStorageBase;
extern RE::BGSListForm* listNew;
extern RE::BGSListForm* listStored;
extern RE::BGSListForm* listFound;
extern RE::BGSListForm* listPersistentStorage;
extern RE::BGSKeyword* homeKeyword;

// Builds the artifact registry once per process; true once it is built.
bool Init(bool keywordsDistributed);
// Makes IsArtifact answer from artifactMap as it stands; the scan ends with it.
void IndexArtifacts();

// The registry's test in one memory access: a rescan or a home's
// synchronisation tests every item it meets, and a hash map of 40,000 nodes no
// longer fits the cache. The form types are bits too.
struct ArtifactIndex {
    std::bitset<256> types;
    FormIDs ids;
};
extern ArtifactIndex artifactIndex;

inline bool IsArtifact(const RE::TESForm* form) {
    return form && artifactIndex.types.test(static_cast<std::uint8_t>(form->GetFormType())) &&
           artifactIndex.ids.Contains(form->GetFormID());
}

} // namespace Trovehold
