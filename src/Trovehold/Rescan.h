#pragma once

#include <RE/Skyrim.h>

namespace Trovehold {

// Adds to `list` every artifact the container holds (each reference of it, when
// it is a form list), less those of `exclusion`, and takes them out of listNew.
void AddRefArtifactsToList(RE::TESForm* container, RE::BGSListForm* list, RE::BGSListForm* exclusion);
// Each rescan leaves its list as reverting it and calling AddRefArtifactsToList
// would: listStored from the storages, listFound from the player and the
// followers (less what is stored), listNew with every artifact in no list.
void RescanStoredArtifacts();
void RescanFoundArtifacts();
void RescanNewArtifacts();
// The found-list rescan after the team changed; what it drops is new again.
void RescanAfterTeamChange();

} // namespace Trovehold
