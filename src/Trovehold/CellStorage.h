#pragma once

#include <RE/Skyrim.h>

#include <unordered_map>

namespace Trovehold {

extern RE::TESObjectREFR* currentCellStorage;
extern std::unordered_map<RE::FormID, RE::TESObjectREFR*> persistentStorageMap;
extern bool syncOnContainerClose;
extern bool delaySyncOnContainerClose;

void OnGameLoad();
void OnCellEnter(RE::FormID cellFormID);
void OnCellEnter(RE::BGSLocation* location, RE::TESObjectCELL* cell);
bool SetCellStorage(RE::TESObjectREFR* storage);
void RegisterPersistentStorage(RE::TESObjectREFR* ref);

} // namespace Trovehold
