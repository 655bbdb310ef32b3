#pragma once

#include <RE/Skyrim.h>

namespace Trovehold {

// Moves an artifact between listNew, listFound and listStored as the game
// reports it moving between containers.
void OnContainerChanged(const RE::TESContainerChangedEvent* event, RE::TESForm* artifact);

} // namespace Trovehold
