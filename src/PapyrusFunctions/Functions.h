#pragma once

#include <RE/Skyrim.h>

namespace Trovehold::PapyrusFunctions {
inline constexpr const char* kScriptName = "TroveholdPlayer";
// Binds the ten natives of the mod's script.
void Bind(RE::BSScript::IVirtualMachine* vm);
} // namespace Trovehold::PapyrusFunctions
