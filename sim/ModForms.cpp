#include "ModForms.h"

#include "Trovehold/GameForms.h"

#include <cstdio>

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

namespace {
template <class T>
void Require(const RE::TESDataHandler& data, const FileForm& form, const char* what,
             std::vector<std::string>& missing) {
    if (data.LookupForm<T>(form.localID, form.file))
        return;
    char id[16];
    std::snprintf(id, sizeof id, "0x%06X", static_cast<unsigned>(form.localID));
    missing.push_back(std::string(form.file) + " " + id + " (" + what + ")");
}
} // namespace

std::vector<std::string> MissingModForms(const RE::TESDataHandler& data) {
    std::vector<std::string> missing;
    Require<RE::TESBoundObject>(data, kCellStorageBase, "the storage base, a container", missing);
    Require<RE::BGSListForm>(data, kListNew, "the new list, a form list", missing);
    Require<RE::BGSListForm>(data, kListStored, "the stored list, a form list", missing);
    Require<RE::BGSListForm>(data, kListFound, "the found list, a form list", missing);
    Require<RE::BGSListForm>(data, kListPersistentStorage, "the storage containers' list, a form list",
                             missing);
    Require<RE::BGSKeyword>(data, kHomeKeyword, "the home keyword", missing);
    return missing;
}

} // namespace sim
