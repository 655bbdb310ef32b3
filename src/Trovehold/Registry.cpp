#include "Trovehold/Registry.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/EventListener.h"
#include "Trovehold/Selection.h"
#include "Util/Settings.h"

#include <SKSE/SKSE.h>

#include <algorithm>
#include <bitset>
#include <spdlog/spdlog.h>
#include <vector>

namespace Trovehold {

std::unordered_map<RE::FormID, RE::TESForm*> artifactMap;
std::unordered_set<std::uint32_t> artifactFormTypes;
bool registryBuilt = false;

RE::TESBoundObject* cellStorageBase = nullptr;
RE::BGSListForm* listNew = nullptr;
RE::BGSListForm* listStored = nullptr;
RE::BGSListForm* listFound = nullptr;
RE::BGSListForm* listPersistentStorage = nullptr;
RE::BGSKeyword* homeKeyword = nullptr;

namespace {
constexpr const char* kModFile = "Trovehold.esp";

// The artifacts' form IDs as one bit per local ID of each plug-in file, so that
// a test costs one memory access: a rescan or a home's synchronisation tests
// every item it meets, and a hash map of 40,000 nodes no longer fits the cache.
// Light files (prefix 0xFE) are parts of their own, by their 12-bit slot. The
// form types are bits too.
class ArtifactBits {
public:
    void Assign(const std::unordered_map<RE::FormID, RE::TESForm*>& artifacts,
                const std::unordered_set<std::uint32_t>& types) {
        types_.reset();
        for (auto type : types)
            if (type < types_.size())
                types_.set(type);
        index_.assign(kParts, {});
        words_.clear();
        std::vector<std::uint32_t> highest(kParts, 0);
        std::vector<bool> used(kParts, false);
        for (const auto& [formID, form] : artifacts) {
            auto part = PartOf(formID);
            used[part] = true;
            highest[part] = std::max(highest[part], LocalOf(formID));
        }
        for (std::size_t part = 0; part < kParts; ++part) {
            if (!used[part])
                continue;
            index_[part] = {static_cast<std::uint32_t>(words_.size()), highest[part] / 64 + 1};
            words_.resize(words_.size() + index_[part].words, 0);
        }
        for (const auto& [formID, form] : artifacts) {
            auto local = LocalOf(formID);
            words_[index_[PartOf(formID)].offset + local / 64] |= std::uint64_t{1} << (local % 64);
        }
    }
    bool Contains(RE::FormType type, RE::FormID formID) const {
        if (!types_.test(static_cast<std::uint8_t>(type)) || index_.empty())
            return false;
        const auto& part = index_[PartOf(formID)];
        auto local = LocalOf(formID);
        return local / 64 < part.words && (words_[part.offset + local / 64] >> (local % 64) & 1) != 0;
    }

private:
    static constexpr std::size_t kParts = 256 + 4096;
    static std::size_t PartOf(RE::FormID formID) {
        auto prefix = formID >> 24;
        return prefix == 0xFE ? 256 + ((formID >> 12) & 0xFFF) : prefix;
    }
    static std::uint32_t LocalOf(RE::FormID formID) {
        return (formID >> 24) == 0xFE ? formID & 0xFFF : formID & 0xFFFFFF;
    }
    struct Part {
        std::uint32_t offset = 0;
        std::uint32_t words = 0;
    };
    std::bitset<256> types_;
    std::vector<Part> index_;
    std::vector<std::uint64_t> words_;
};
ArtifactBits artifactBits;
constexpr const char* kSkyrimFile = "Skyrim.esm";
constexpr const char* kUpdateFile = "Update.esm";
} // namespace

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

    cellStorageBase = dataHandler->LookupForm<RE::TESBoundObject>(0x800, kModFile);
    listNew = dataHandler->LookupForm<RE::BGSListForm>(0x803, kModFile);
    listStored = dataHandler->LookupForm<RE::BGSListForm>(0x805, kModFile);
    listFound = dataHandler->LookupForm<RE::BGSListForm>(0x806, kModFile);
    listPersistentStorage = dataHandler->LookupForm<RE::BGSListForm>(0x807, kModFile);
    homeKeyword = dataHandler->LookupForm<RE::BGSKeyword>(0x0FC1A3, kSkyrimFile);
    auto* includeKeyword = dataHandler->LookupForm<RE::BGSKeyword>(0xAFC11A, kUpdateFile);
    auto* excludeKeyword = dataHandler->LookupForm<RE::BGSKeyword>(0xAFC11C, kUpdateFile);
    auto* armorRaceKeyword = dataHandler->LookupForm<RE::BGSKeyword>(0x013794, kSkyrimFile);

    if (!cellStorageBase || !listNew || !listStored || !listFound || !listPersistentStorage || !homeKeyword ||
        !includeKeyword || !excludeKeyword || !armorRaceKeyword) {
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

    ScanArtifacts(dataHandler, keywordsDistributed, includeKeyword, excludeKeyword, armorRaceKeyword);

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

void IndexArtifacts() {
    artifactBits.Assign(artifactMap, artifactFormTypes);
}

bool IsArtifact(const RE::TESForm* form) {
    return form && artifactBits.Contains(form->GetFormType(), form->GetFormID());
}

} // namespace Trovehold
