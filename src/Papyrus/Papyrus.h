#pragma once

#include <RE/Skyrim.h>

namespace Trovehold::Papyrus {
// The registration callback the script extender calls once the machine exists.
bool Bind(RE::BSScript::IVirtualMachine* vm);
} // namespace Trovehold::Papyrus
