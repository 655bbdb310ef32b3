#include "Trovehold/Registry.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/EventListener.h"
#include "Trovehold/Selection.h"
#include "Util/FormLists.h"
#include "Util/Settings.h"

#include <SKSE/SKSE.h>

#include <algorithm>
#include <spdlog/spdlog.h>
#include <utility>
#include <vector>

namespace Trovehold {

std::unordered_map<RE::FormID, RE::TESForm*> artifactMap;
std::unordered_set<std::uint32_t> artifactFormTypes;
bool registryBuilt = false;
ArtifactIndex artifactIndex;

RE::TESBoundObject* cellStorageBase = nullptr;
RE::BGSListForm* listNew = nullptr;
RE::BGSListForm* listStored = nullptr;
RE::BGSListForm* listFound = nullptr;
RE::BGSListForm* listPersistentStorage = nullptr;
RE::BGSKeyword* homeKeyword = nullptr;

bool Init(bool keywordsDistributed) {
    if (registryBuilt)
        return true;

    // The keyword-distribution event only matters before the first attempt.
    Unsubscribe<SKSE::ModCallbackEvent>(SKSE::GetModCallbackEventSource());

    auto* dataHandler = RE::TESDataHandler::GetSingleton();
    if (!dataHandler) {
        spdlog::error("Unable to call RE::TESDataHandler::GetSingleton()");
        RE::DebugMessageBox("Unable to initialize Trovehold.");
        return false;
    }

    using namespace GameForms;
    cellStorageBase = Lookup<RE::TESBoundObject>(*dataHandler, kCellStorageBase);
    listNew = Lookup<RE::BGSListForm>(*dataHandler, kListNew);
    listStored = Lookup<RE::BGSListForm>(*dataHandler, kListStored);
    listFound = Lookup<RE::BGSListForm>(*dataHandler, kListFound);
    listPersistentStorage = Lookup<RE::BGSListForm>(*dataHandler, kListPersistentStorage);
    homeKeyword = Lookup<RE::BGSKeyword>(*dataHandler, kHomeKeyword);
    const auto keywords = FindSelectionKeywords(*dataHandler, keywordsDistributed);

    if (!cellStorageBase || !listNew || !listStored || !listFound || !listPersistentStorage || !homeKeyword ||
        !keywords.include || !keywords.exclude || !keywords.armorRace) {
        spdlog::warn("Unable to load data from Trovehold.esp");
        RE::DebugMessageBox("Unable to load data from Trovehold.esp, the mod is disabled.");
        return false;
    }

    // Checked before anything is built, so that a registry is never left
    // without its event subscriptions.
    auto* player = RE::PlayerCharacter::GetSingleton();
    auto* eventSources = RE::ScriptEventSourceHolder::GetSingleton();
    if (!player || !eventSources) {
        spdlog::warn("Unable to find the player or the game's event sources, Trovehold will retry");
        return false;
    }

    Settings settings{{"DumpItemList", false}};
    LoadINI(settings);

    ScanArtifacts(dataHandler, keywords);

    OnGameLoad();

    Subscribe<RE::BGSActorCellEvent>(player->AsBGSActorCellEventSource());
    Subscribe<RE::TESContainerChangedEvent>(eventSources->GetEventSource<RE::TESContainerChangedEvent>());
    Subscribe<RE::TESActorLocationChangeEvent>(
        eventSources->GetEventSource<RE::TESActorLocationChangeEvent>());

    registryBuilt = true;

    spdlog::info("Total artifacts: {}", artifactMap.size());
    if (auto it = settings.find("DumpItemList"); it != settings.end() && it->second) {
        for (const auto& [formID, form] : artifactMap)
            spdlog::info("[{:08X}] {}", formID, form->GetName());
    }
    return true;
}

void LogListLayoutOnce() {
    static bool logged = false;
    if (logged || !listNew || !listFound || !listStored || !listPersistentStorage)
        return;
    logged = true;
    // The removals edit the game's own arrays: this shows a player's first
    // log whether the game keeps them as expected.
    const std::pair<const char*, const RE::BGSListForm*> lists[] = {
        {"listNew", listNew},
        {"listFound", listFound},
        {"listStored", listStored},
        {"listPersistentStorage", listPersistentStorage}};
    for (const auto& [name, list] : lists) {
        const auto sections = SectionsOf(list);
        spdlog::info("{} [{:08X}]: {} from the data file, {} added by scripts, {} created during play", name,
                     list->GetFormID(), sections.dataFile, sections.scriptAdded, sections.temporary);
    }
}

void IndexArtifacts() {
    artifactIndex.Assign(artifactMap);
}

} // namespace Trovehold
