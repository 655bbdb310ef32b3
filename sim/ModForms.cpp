#include "ModForms.h"

namespace sim {

namespace {
template <class T>
T* CreateIn(World& world, std::string_view file, RE::FormID localID, std::string name = {}) {
    return world.Data().LookupLoadedModByName(file) ? world.Create<T>(file, localID, std::move(name))
                                                    : nullptr;
}

RE::BGSKeyword* Keyword(World& world, std::string_view file, RE::FormID localID, const char* editorID) {
    auto* keyword = CreateIn<RE::BGSKeyword>(world, file, localID);
    if (keyword)
        keyword->editorID = editorID;
    return keyword;
}
} // namespace

ModForms CreateModForms(World& world) {
    ModForms forms;
    forms.homeKeyword = Keyword(world, "Skyrim.esm", 0x0FC1A3, "LocTypePlayerHouse");
    forms.armorRaceKeyword = Keyword(world, "Skyrim.esm", 0x013794, "ActorTypeNPC");
    forms.includeKeyword = Keyword(world, "Update.esm", 0xAFC11A, "TroveholdInclude");
    forms.excludeKeyword = Keyword(world, "Update.esm", 0xAFC11C, "TroveholdExclude");
    forms.cellStorageBase = CreateIn<RE::TESObjectCONT>(world, "Trovehold.esp", 0x800, "Trovehold Storage");
    forms.listNew = CreateIn<RE::BGSListForm>(world, "Trovehold.esp", 0x803);
    forms.listStored = CreateIn<RE::BGSListForm>(world, "Trovehold.esp", 0x805);
    forms.listFound = CreateIn<RE::BGSListForm>(world, "Trovehold.esp", 0x806);
    forms.listPersistentStorage = CreateIn<RE::BGSListForm>(world, "Trovehold.esp", 0x807);
    return forms;
}

} // namespace sim
