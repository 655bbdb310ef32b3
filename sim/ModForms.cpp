#include "ModForms.h"

#include "Trovehold/GameForms.h"

namespace sim {

namespace {
using namespace Trovehold::GameForms;

template <class T> T* CreateIn(World& world, const FileForm& form, std::string name = {}) {
    return world.Data().LookupLoadedModByName(form.file)
               ? world.Create<T>(form.file, form.localID, std::move(name))
               : nullptr;
}

RE::BGSKeyword* Keyword(World& world, const FileForm& form, const char* editorID) {
    auto* keyword = CreateIn<RE::BGSKeyword>(world, form);
    if (keyword)
        keyword->editorID = editorID;
    return keyword;
}
} // namespace

ModForms CreateModForms(World& world) {
    ModForms forms;
    forms.homeKeyword = Keyword(world, kHomeKeyword, "LocTypePlayerHouse");
    forms.armorRaceKeyword = Keyword(world, kArmorRaceKeyword, "ActorTypeNPC");
    forms.includeKeyword = Keyword(world, kIncludeKeyword, "TroveholdInclude");
    forms.excludeKeyword = Keyword(world, kExcludeKeyword, "TroveholdExclude");
    forms.cellStorageBase = CreateIn<RE::TESObjectCONT>(world, kCellStorageBase, "Trovehold Storage");
    forms.listNew = CreateIn<RE::BGSListForm>(world, kListNew);
    forms.listStored = CreateIn<RE::BGSListForm>(world, kListStored);
    forms.listFound = CreateIn<RE::BGSListForm>(world, kListFound);
    forms.listPersistentStorage = CreateIn<RE::BGSListForm>(world, kListPersistentStorage);
    return forms;
}

} // namespace sim
