#pragma once

#include "Trovehold/GameForms.h"

#include <RE/Skyrim.h>

#include <unordered_set>

namespace Trovehold {

using GameForms::kDisplayContainerBase;

extern RE::TESObjectREFR* currentCellStorage;
// The form IDs of the storages, whatever kind of form each names. Only IDs: a
// storage may be a temporary reference, which the game frees when its cell
// unloads and makes anew when it loads; it is looked up each time it is read.
extern std::unordered_set<RE::FormID> persistentStorageMap;
extern bool syncOnContainerClose;
extern bool delaySyncOnContainerClose;

// Whether the object is the mod's hidden storage container (cellStorageBase).
bool IsStorageBase(const RE::TESBoundObject* base);

void OnGameLoad();
void OnCellEnter(RE::FormID cellFormID);
void OnCellEnter(RE::BGSLocation* location, RE::TESObjectCELL* cell);
bool SetCellStorage(RE::TESObjectREFR* storage);
void RegisterPersistentStorage(RE::TESObjectREFR* ref);

} // namespace Trovehold
