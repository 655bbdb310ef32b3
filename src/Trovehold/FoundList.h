#pragma once

#include <RE/Skyrim.h>

namespace Trovehold {

extern std::uint32_t teamSignature;

void OnContainerChanged(const RE::TESContainerChangedEvent* event, RE::TESForm* artifact);
void AddRefArtifactsToList(RE::TESForm* container, RE::BGSListForm* list, RE::BGSListForm* exclusion);
std::vector<RE::Actor*> GetPlayerFollowers();
// Sum of the followers' form IDs, wrapping at 32 bits.
std::uint32_t GetTeamSignature();
void RescanStoredArtifacts();
void RescanFoundArtifacts();
void RescanNewArtifacts();
void RescanAfterTeamChange();

} // namespace Trovehold
