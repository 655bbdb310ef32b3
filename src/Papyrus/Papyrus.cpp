/*
 * Passes the virtual machine on to the native bindings; a null one is logged and refused with
 * false.
 */
#include "Papyrus/Papyrus.h"

#include "PapyrusFunctions/Functions.h"

#include <spdlog/spdlog.h>

namespace Trovehold::Papyrus {

bool Bind(RE::BSScript::IVirtualMachine* vm) {
    if (!vm) {
        spdlog::critical("couldn't get VM State");
        return false;
    }
    spdlog::info("{:*^30}", "FUNCTIONS");
    PapyrusFunctions::Bind(vm);
    return true;
}

} // namespace Trovehold::Papyrus
