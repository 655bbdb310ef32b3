#pragma once

#include <RE/Skyrim.h>

namespace Trovehold {
// Makes the current storage mirror the artifacts of its home.
void SyncCellStorage(const RE::TESObjectREFR* excludedRef);
} // namespace Trovehold
