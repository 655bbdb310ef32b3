#pragma once

#include "Trovehold/ArtifactIndex.h"
#include "Trovehold/GameForms.h"

#include <RE/Skyrim.h>

#include <unordered_map>
#include <unordered_set>

namespace Trovehold {

using GameForms::kPlayerFormID;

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
// Logs how the game lays out the four lists, the first time a save is loaded
// with the registry built; later calls log nothing.
void LogListLayoutOnce();
// Makes IsArtifact answer from artifactMap as it stands; the scan ends with it.
void IndexArtifacts();

extern ArtifactIndex artifactIndex;

// The registry is keyed by form ID, and an ID names one form: the ID alone decides.
inline bool IsArtifact(const RE::TESForm* form) {
    return form && artifactIndex.Contains(form->GetFormID());
}

} // namespace Trovehold
