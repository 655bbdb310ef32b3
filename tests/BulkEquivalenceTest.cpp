// The bulk list work on a generated game whose lists and inventories were
// stirred up, against the plain way of doing it: a rescan against reverting
// the list and adding what is held, the home's synchronisation against
// deciding item by item.

#include "LoadedGame.h"
#include "ModWorld.h"
#include "Trovehold/CellStorage.h"
#include "Trovehold/Followers.h"
#include "Trovehold/Registry.h"
#include "Trovehold/Rescan.h"
#include "Trovehold/StorageSync.h"
#include "Util/FormLists.h"
#include "generate/Generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// No form has an ID of this file index.
constexpr RE::FormID kGoneForm = 0xFFFD0800; // made during play, and gone since

// The small generated game, loaded with the player at home.
class GeneratedGame : public support::LoadedGame {
public:
    GeneratedGame() : LoadedGame(sim::Scale::Small()) {}
};

// The data file's entries of the three lists, and their added entries as a
// multiset, since the order of those means nothing but a repeated entry would.
struct ListContents {
    std::vector<std::vector<RE::TESForm*>> dataFile;
    std::vector<std::multiset<RE::FormID>> added;
    bool operator==(const ListContents&) const = default;
};

ListContents Read(const GeneratedGame& game) {
    ListContents c;
    for (auto* list : game.Lists()) {
        auto& forms = static_cast<const std::vector<RE::TESForm*>&>(list->forms);
        c.dataFile.emplace_back(forms.begin(),
                                forms.begin() + static_cast<std::ptrdiff_t>(list->DataFileCount()));
        auto added = list->AddedIDs();
        c.added.emplace_back(added.begin(), added.end());
    }
    return c;
}

struct SavedLists {
    struct Parts {
        std::vector<RE::TESForm*> forms;
        std::uint32_t scriptAddedFormCount;
        std::vector<RE::FormID> temp;
    };
    std::vector<Parts> parts;
};

SavedLists Save(const GeneratedGame& game) {
    SavedLists saved;
    for (auto* list : game.Lists())
        saved.parts.push_back({list->forms, list->scriptAddedFormCount, list->TempForms()});
    return saved;
}

void Restore(const GeneratedGame& game, const SavedLists& saved) {
    auto lists = game.Lists();
    for (std::size_t i = 0; i < lists.size(); ++i) {
        lists[i]->forms = saved.parts[i].forms;
        lists[i]->scriptAddedFormCount = saved.parts[i].scriptAddedFormCount;
        lists[i]->TempForms() = saved.parts[i].temp;
    }
}

// A script-added entry put in place below the game's own calls, repeats allowed.
void PushAdded(RE::BGSListForm* list, RE::TESForm* form) {
    static_cast<std::vector<RE::TESForm*>&>(list->forms).push_back(form);
    ++list->scriptAddedFormCount;
}

void EraseAdded(RE::BGSListForm* list, RE::TESForm* form) {
    auto& forms = static_cast<std::vector<RE::TESForm*>&>(list->forms);
    auto first = forms.begin() + static_cast<std::ptrdiff_t>(list->DataFileCount());
    auto gone = std::remove(first, forms.end(), form);
    list->scriptAddedFormCount -= static_cast<std::uint32_t>(forms.end() - gone);
    forms.erase(gone, forms.end());
}

// Puts the artifact's added entries into a mess a long-played game could
// have: in several lists, twice in one, in none, or in a data file's part.
void StirList(GeneratedGame& game, sim::Draw& draw, RE::TESBoundObject* artifact) {
    auto lists = game.Lists();
    auto* list = draw.Pick(lists);
    switch (draw.Below(6)) {
    case 0: // moved to another list
        for (auto* l : lists)
            EraseAdded(l, artifact);
        PushAdded(list, artifact);
        break;
    case 1: // in one more list
        PushAdded(list, artifact);
        break;
    case 2: // in none
        for (auto* l : lists)
            EraseAdded(l, artifact);
        break;
    case 3: // twice in one
        PushAdded(list, artifact);
        PushAdded(list, artifact);
        break;
    case 4: // the data file lists it, and the added entries still have it
        list->AddDataFileForm(artifact);
        PushAdded(list, artifact);
        break;
    default: // only the data file lists it
        for (auto* l : lists)
            EraseAdded(l, artifact);
        list->AddDataFileForm(artifact);
        break;
    }
}

// --- Rescans ---------------------------------------------------------------------------

enum class Kind { Stored, Found, New };

struct RescanCase {
    const char* name;
    Kind kind;
    bool goneForms; // run-time entries whose form no longer exists
};

void PrintTo(const RescanCase& c, std::ostream* os) {
    *os << c.name;
}

void Rescan(Kind kind) {
    switch (kind) {
    case Kind::Stored:
        Trovehold::RescanStoredArtifacts();
        break;
    case Kind::Found:
        Trovehold::RescanFoundArtifacts();
        break;
    case Kind::New:
        Trovehold::RescanNewArtifacts();
        break;
    }
}

void PlainRescan(GeneratedGame& game, Kind kind) {
    auto& g = game.g;
    switch (kind) {
    case Kind::Stored:
        Trovehold::RevertAddedForms(g.listStored);
        Trovehold::AddRefArtifactsToList(g.listPersistentStorage, g.listStored, nullptr);
        break;
    case Kind::Found:
        Trovehold::RevertAddedForms(g.listFound);
        Trovehold::AddRefArtifactsToList(g.player, g.listFound, g.listStored);
        for (auto* follower : Trovehold::GetPlayerFollowers())
            Trovehold::AddRefArtifactsToList(follower, g.listFound, g.listStored);
        break;
    case Kind::New:
        for (auto& [id, artifact] : Trovehold::artifactMap)
            if (!g.listNew->HasForm(artifact) && !g.listFound->HasForm(artifact) &&
                !g.listStored->HasForm(artifact))
                g.listNew->AddForm(artifact);
        break;
    }
}

class GeneratedRescan : public ::testing::TestWithParam<RescanCase> {};

TEST_P(GeneratedRescan, EndsAsRevertAndAddWould) {
    const auto& param = GetParam();
    GeneratedGame game;
    auto& g = game.g;
    sim::Draw draw(0x5EED0000u + static_cast<std::uint32_t>(param.kind) * 2 + param.goneForms);
    std::vector<RE::TESObjectREFR*> holders = game.Carriers();
    holders.insert(holders.end(), g.storages.begin(), g.storages.end());

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (auto* artifact : g.artifacts) {
            if (draw.Chance(250))
                StirList(game, draw, artifact);
            if (draw.Chance(100)) {
                // Given, or taken away to nothing or less.
                static constexpr std::int32_t kCounts[] = {1, 2, -1, -3};
                game.world.SetupItem(draw.Pick(holders), artifact, kCounts[draw.Below(4)]);
            }
        }
        if (param.goneForms)
            for (auto* list : game.Lists())
                list->TempForms().push_back(kGoneForm + static_cast<RE::FormID>(round));

        auto before = Save(game);
        auto stirred = Read(game);
        Rescan(param.kind);
        auto rescanned = Read(game);
        Restore(game, before);
        PlainRescan(game, param.kind);
        auto plain = Read(game);
        ASSERT_NE(plain, stirred) << "the round left the rescan nothing to do";
        EXPECT_EQ(rescanned, plain);
    }
}

INSTANTIATE_TEST_SUITE_P(StirredLists, GeneratedRescan,
                         ::testing::Values(RescanCase{"Stored", Kind::Stored, false},
                                           RescanCase{"StoredWithGoneForms", Kind::Stored, true},
                                           RescanCase{"Found", Kind::Found, false},
                                           RescanCase{"FoundWithGoneForms", Kind::Found, true},
                                           RescanCase{"New", Kind::New, false},
                                           RescanCase{"NewWithGoneForms", Kind::New, true}),
                         [](const ::testing::TestParamInfo<RescanCase>& info) {
                             return std::string(info.param.name);
                         });

// --- The home's synchronisation --------------------------------------------------------

// One list as the game keeps it, to work out the expected end item by item.
struct ListModel {
    std::set<RE::FormID> dataFile;
    std::multiset<RE::FormID> added;

    explicit ListModel(const RE::BGSListForm* list) {
        auto ids = list->AddedIDs();
        added.insert(ids.begin(), ids.end());
        for (auto id : list->DataFileIDs())
            dataFile.insert(id);
    }
    bool Has(RE::FormID id) const { return dataFile.contains(id) || added.contains(id); }
    void Add(RE::FormID id) {
        if (!Has(id))
            added.insert(id);
    }
    void Remove(RE::FormID id) { added.erase(id); }
};

TEST(GeneratedSync, EndsAsDecidingItemByItemWould) {
    GeneratedGame game;
    auto& g = game.g;
    auto* storage = g.homeStorage;
    ASSERT_EQ(Trovehold::currentCellStorage, storage);
    sim::Draw draw(0x5EED1000u);
    const std::set<RE::TESBoundObject*> home(g.homeArtifactForms.begin(), g.homeArtifactForms.end());
    std::vector<RE::TESBoundObject*> elsewhere;
    for (auto* a : g.artifacts)
        if (!home.contains(a))
            elsewhere.push_back(a);
    std::vector<RE::TESObjectREFR*> otherStorages;
    for (auto* s : g.storages)
        if (s != storage)
            otherStorages.push_back(s);
    auto carriers = game.Carriers();
    auto count = [&](RE::TESObjectREFR* ref, RE::TESBoundObject* item) {
        return game.world.CountOf(ref, item);
    };
    auto anyHolds = [&](const std::vector<RE::TESObjectREFR*>& refs, RE::TESBoundObject* item) {
        return std::any_of(refs.begin(), refs.end(), [&](auto* ref) { return count(ref, item) > 0; });
    };

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The home's artifacts: lists stirred, copies gone, at 0, or two.
        for (auto* a : g.homeArtifactForms) {
            if (draw.Chance(400))
                StirList(game, draw, a);
            switch (draw.Below(8)) {
            case 0:
                std::erase_if(*storage->inventoryChanges->entryList, [&](RE::InventoryEntryData* entry) {
                    if (entry->object != a)
                        return false;
                    delete entry;
                    return true;
                });
                break;
            case 1:
                game.world.SetupItem(storage, a, -count(storage, a));
                break;
            case 2:
                game.world.SetupItem(storage, a, 1);
                break;
            default:
                break;
            }
        }
        // Copies of artifacts that are not in the home, and who else has one.
        for (int i = 0; i < 30; ++i) {
            auto* a = draw.Pick(elsewhere);
            StirList(game, draw, a);
            game.world.SetupItem(storage, a,
                                 draw.Chance(200) ? 0 : 1 + static_cast<std::int32_t>(draw.Below(2)));
            switch (draw.Below(4)) {
            case 0:
                game.world.SetupItem(draw.Pick(carriers), a, 1);
                break;
            case 1:
                game.world.SetupItem(draw.Pick(otherStorages), a, 1);
                break;
            default:
                break;
            }
        }

        ListModel listNew(g.listNew), listFound(g.listFound), listStored(g.listStored);
        std::vector<std::pair<RE::TESBoundObject*, std::int32_t>> copies;
        for (auto* a : g.homeArtifactForms) {
            copies.emplace_back(a, std::max(count(storage, a), 1));
            if (listStored.Has(a->GetFormID()))
                continue;
            listNew.Remove(a->GetFormID());
            listFound.Remove(a->GetFormID());
            listStored.Add(a->GetFormID());
        }
        std::set<RE::TESBoundObject*> gone;
        for (auto* entry : *storage->inventoryChanges->entryList) {
            auto* a = entry->object;
            if (home.contains(a) || count(storage, a) <= 0 || !gone.insert(a).second)
                continue;
            copies.emplace_back(a, 0);
            if (anyHolds(otherStorages, a))
                continue;
            listStored.Remove(a->GetFormID());
            if (anyHolds(carriers, a)) {
                listNew.Remove(a->GetFormID());
                listFound.Add(a->GetFormID());
            } else {
                listFound.Remove(a->GetFormID());
                listNew.Add(a->GetFormID());
            }
        }
        ASSERT_FALSE(gone.empty());

        Trovehold::SyncCellStorage(nullptr);

        for (auto& [a, expected] : copies)
            EXPECT_EQ(count(storage, a), expected) << std::hex << a->GetFormID();
        auto lists = game.Lists();
        const ListModel* models[] = {&listNew, &listFound, &listStored};
        for (std::size_t i = 0; i < lists.size(); ++i)
            EXPECT_EQ(ListModel(lists[i]).added, models[i]->added) << lists[i]->GetFormID();
    }
}

} // namespace
