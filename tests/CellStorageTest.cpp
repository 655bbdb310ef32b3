// Which reference is a home's storage: found, adopted or created on entering a
// cell, cleared on leaving, and taken afresh after a game load.

#include "ModWorld.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/EventListener.h"
#include "Trovehold/Registry.h"
#include "Trovehold/StorageSync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using Message = SKSE::MessagingInterface;

template <class Event> bool Listened(RE::BSTEventSource<Event>& source) {
    return source.HasSink(static_cast<RE::BSTEventSink<Event>*>(Trovehold::EventListener::GetSingleton()));
}

bool Contains(const std::string& text, const std::vector<std::string>& lines) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// A started game with the player outdoors and four cells to walk into.
class CellStorage : public ::testing::Test {
public:
    void SetUp() override {
        // Made before the registry is built, so that it counts.
        amulet = w.Artifact("Amulet");
        w.StartPlugin();
        w.StartGame();
        // A home whose storage is listed already.
        stocked = w.Home("Breezehome");
        stockedStorage = PlaceStorage(stocked);
        Trovehold::RegisterPersistentStorage(stockedStorage);
        bare = w.Home("Honeyside");
        plainInterior = w.Interior("Bannered Mare");
    }

    RE::TESObjectREFR* PlaceStorage(RE::TESObjectCELL* cell) {
        auto* ref = w.world.PlaceReference(w.cellStorageBase, cell);
        ref->Disable();
        return ref;
    }
    std::vector<RE::TESObjectREFR*> StoragesIn(RE::TESObjectCELL* cell) const {
        std::vector<RE::TESObjectREFR*> found;
        for (auto* ref : cell->references)
            if (ref->GetBaseObject() == w.cellStorageBase)
                found.push_back(ref);
        return found;
    }
    bool IsStorage(RE::TESObjectREFR* ref) const {
        return w.listPersistentStorage->HasForm(ref) &&
               Trovehold::persistentStorageMap.contains(ref->GetFormID());
    }
    bool MenuAndActivation() {
        return Listened(w.world.Ui().menuOpenClose) && Listened(w.world.EventHolder().activate);
    }
    bool NeitherMenuNorActivation() {
        return !Listened(w.world.Ui().menuOpenClose) && !Listened(w.world.EventHolder().activate);
    }
    bool CellLoaded() { return Listened(w.world.EventHolder().cellFullyLoaded); }

    // The cell-enter event this sends is handled before a test sets its start state.
    void PutPlayerIn(RE::TESObjectCELL* cell) { w.world.EnterCell(cell, false); }

    // Reached through the lifecycle's own steps, from a clean slate.
    void Establish(bool storage, bool cellLoaded) {
        Trovehold::SetCellStorage(stockedStorage);
        Trovehold::OnCellEnter(w.outdoors->GetFormID());
        if (cellLoaded)
            Trovehold::OnCellEnter(bare->GetFormID());
        if (storage)
            Trovehold::OnCellEnter(stocked->GetFormID());
        ASSERT_EQ(Trovehold::currentCellStorage, storage ? stockedStorage : nullptr);
        ASSERT_EQ(CellLoaded(), cellLoaded);
        Trovehold::syncOnContainerClose = true;
        Trovehold::delaySyncOnContainerClose = true;
    }

    support::ModWorld w;
    RE::TESObjectMISC* amulet = nullptr;
    RE::TESObjectCELL* stocked = nullptr;
    RE::TESObjectREFR* stockedStorage = nullptr;
    RE::TESObjectCELL* bare = nullptr;
    RE::TESObjectCELL* plainInterior = nullptr;
};

// --- The lifecycle table -------------------------------------------------------

enum class Sink { On, Off, Unchanged };

struct Transition {
    const char* name;
    bool startWithStorage;
    bool startWithCellLoaded;
    RE::TESObjectCELL* CellStorage::* playerCell; // null: the player stays outdoors
    std::function<void(CellStorage&)> trigger;
    // The storage expected afterwards; null for none.
    std::function<RE::TESObjectREFR*(CellStorage&)> expected;
    Sink cellLoaded;
    bool syncFlagAfter; // it starts true
};

class StorageLifecycle : public CellStorage, public ::testing::WithParamInterface<Transition> {};

void PrintTo(const Transition& t, std::ostream* os) {
    *os << t.name;
}

RE::TESObjectREFR* None(CellStorage&) {
    return nullptr;
}
RE::TESObjectREFR* Stocked(CellStorage& h) {
    return h.stockedStorage;
}
RE::TESObjectREFR* OneInBare(CellStorage& h) {
    auto storages = h.StoragesIn(h.bare);
    if (storages.size() != 1) {
        ADD_FAILURE() << storages.size() << " storages in the home";
        return nullptr;
    }
    return storages.front();
}
void EnterById(CellStorage&, RE::TESObjectCELL* cell) {
    Trovehold::OnCellEnter(cell->GetFormID());
}
void LoadedCell(RE::TESObjectCELL* cell) {
    Trovehold::OnCellEnter(cell->GetLocation(), cell);
}

const Transition kTransitions[] = {
    // By form ID: a home with a listed storage.
    {"ByIdListedHomeFromNone", false, false, nullptr, [](CellStorage& h) { EnterById(h, h.stocked); },
     Stocked, Sink::Off, false},
    {"ByIdListedHomeAgain", true, true, nullptr, [](CellStorage& h) { EnterById(h, h.stocked); }, Stocked,
     Sink::On, false},
    // By form ID: a home without one.
    {"ByIdBareHomeWithStorage", true, false, nullptr, [](CellStorage& h) { EnterById(h, h.bare); }, None,
     Sink::On, false},
    {"ByIdBareHomeWithoutStorage", false, false, nullptr, [](CellStorage& h) { EnterById(h, h.bare); }, None,
     Sink::On, true},
    // By form ID: not a home, with a storage current.
    {"ByIdExteriorWithStorage", true, true, nullptr, [](CellStorage& h) { EnterById(h, h.w.outdoors); }, None,
     Sink::Off, false},
    {"ByIdPlainInteriorWithStorage", true, true, nullptr,
     [](CellStorage& h) { EnterById(h, h.plainInterior); }, None, Sink::Off, false},
    {"ByIdUnknownFormWithStorage", true, true, nullptr,
     [](CellStorage&) { Trovehold::OnCellEnter(0x7E000001); }, None, Sink::Off, false},
    {"ByIdFormThatIsNoCellWithStorage", true, true, nullptr,
     [](CellStorage& h) { Trovehold::OnCellEnter(h.w.chestBase->GetFormID()); }, None, Sink::Off, false},
    {"ByIdExteriorWithHomeLocationWithStorage", true, true, nullptr,
     [](CellStorage& h) {
         EnterById(h, h.w.world.CreateCell("Items.esp", h.w.NextLocalID(), false, h.stocked->GetLocation()));
     },
     None, Sink::Off, false},
    {"ByIdInteriorWithoutLocationWithStorage", true, true, nullptr,
     [](CellStorage& h) {
         EnterById(h, h.w.world.CreateCell("Items.esp", h.w.NextLocalID(), true, nullptr));
     },
     None, Sink::Off, false},
    // By form ID: not a home, no storage.
    {"ByIdExteriorWithoutStorageKeepsCellLoaded", false, true, nullptr,
     [](CellStorage& h) { EnterById(h, h.w.outdoors); }, None, Sink::On, true},
    {"ByIdExteriorWithoutAnything", false, false, nullptr, [](CellStorage& h) { EnterById(h, h.w.outdoors); },
     None, Sink::Off, true},
    // By cell: the player's interior home.
    {"ByCellAdoptsAPlacedStorage", false, true, &CellStorage::bare,
     [](CellStorage& h) {
         h.PlaceStorage(h.bare);
         LoadedCell(h.bare);
     },
     OneInBare, Sink::Unchanged, false},
    {"ByCellCreatesAStorage", true, false, &CellStorage::bare, [](CellStorage& h) { LoadedCell(h.bare); },
     OneInBare, Sink::Unchanged, false},
    // By cell: anything else, or a failed creation.
    {"ByCellNotThePlayersCell", true, true, nullptr, [](CellStorage& h) { LoadedCell(h.bare); }, None,
     Sink::Unchanged, false},
    {"ByCellWithoutLocation", true, true, &CellStorage::bare,
     [](CellStorage& h) { Trovehold::OnCellEnter(nullptr, h.bare); }, None, Sink::Unchanged, false},
    {"ByCellPlainInterior", true, true, &CellStorage::plainInterior,
     [](CellStorage& h) { LoadedCell(h.plainInterior); }, None, Sink::Unchanged, false},
    {"ByCellExteriorWithHomeLocation", true, false, nullptr,
     [](CellStorage& h) { Trovehold::OnCellEnter(h.stocked->GetLocation(), h.w.outdoors); }, None,
     Sink::Unchanged, false},
    {"ByCellNothingCurrentStaysSo", false, true, nullptr, [](CellStorage& h) { LoadedCell(h.bare); }, None,
     Sink::Unchanged, true},
    {"ByCellCreationFails", true, true, &CellStorage::bare,
     [](CellStorage& h) {
         h.w.world.SetPlacingAvailable(false);
         LoadedCell(h.bare);
     },
     None, Sink::Unchanged, false},
    // Registering.
    {"RegisterChangesNoState", true, true, nullptr,
     [](CellStorage& h) { Trovehold::RegisterPersistentStorage(h.w.Chest(h.stocked)); }, Stocked,
     Sink::Unchanged, true},
    {"RegisterNoneChangesNoState", false, true, nullptr,
     [](CellStorage&) { Trovehold::RegisterPersistentStorage(nullptr); }, None, Sink::Unchanged, true},
};

TEST_P(StorageLifecycle, LeavesTheStateAndSubscriptionsOfTheTable) {
    const auto& t = GetParam();
    if (t.playerCell)
        PutPlayerIn(this->*t.playerCell);
    Establish(t.startWithStorage, t.startWithCellLoaded);
    bool cellLoadedBefore = CellLoaded();

    t.trigger(*this);

    auto* expected = t.expected(*this);
    EXPECT_EQ(Trovehold::currentCellStorage, expected);
    EXPECT_TRUE(expected ? MenuAndActivation() : NeitherMenuNorActivation());
    bool wantCellLoaded = t.cellLoaded == Sink::Unchanged ? cellLoadedBefore : t.cellLoaded == Sink::On;
    EXPECT_EQ(CellLoaded(), wantCellLoaded);
    EXPECT_EQ(Trovehold::syncOnContainerClose, t.syncFlagAfter)
        << "cleared by every switch into or out of a storage";
    EXPECT_TRUE(Trovehold::delaySyncOnContainerClose) << "only the menu handling writes it";
    EXPECT_TRUE(!expected || IsStorage(expected));
}

INSTANTIATE_TEST_SUITE_P(Table, StorageLifecycle, ::testing::ValuesIn(kTransitions),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Finding a listed storage ----------------------------------------------------

TEST_F(CellStorage, TheFirstListedStorageOfTheCellWinsAndNothingIsCreatedOrSynchronised) {
    auto* later = PlaceStorage(stocked);
    // Before the first in the cell's own order, after it in the list.
    std::erase(stocked->references, later);
    stocked->references.insert(stocked->references.begin(), later);
    Trovehold::RegisterPersistentStorage(later);
    w.world.SetupItem(w.Chest(stocked), amulet, 1);
    w.world.Counts().Reset();

    Trovehold::OnCellEnter(stocked->GetFormID());

    EXPECT_EQ(Trovehold::currentCellStorage, stockedStorage);
    EXPECT_EQ(StoragesIn(stocked).size(), 2u);
    EXPECT_EQ(w.world.Counts().inventoryRead.load(), 0u) << "no synchronisation";
}

TEST_F(CellStorage, ARegisteredChestNeverBecomesTheCurrentStorage) {
    auto* chest = w.Chest(bare);
    Trovehold::RegisterPersistentStorage(chest);
    Trovehold::OnCellEnter(bare->GetFormID());
    EXPECT_EQ(Trovehold::currentCellStorage, nullptr);
    EXPECT_TRUE(CellLoaded()) << "the cell's own storage is still to be found or made";

    // Listed ahead of the home's hidden storage, it is passed over.
    auto* hidden = PlaceStorage(bare);
    Trovehold::RegisterPersistentStorage(hidden);
    Trovehold::OnCellEnter(bare->GetFormID());
    EXPECT_EQ(Trovehold::currentCellStorage, hidden);
}

TEST_F(CellStorage, ListEntriesWithoutACellOrThatAreNoReferenceMatchNoCell) {
    w.listPersistentStorage->AddForm(w.chestBase);
    Trovehold::RegisterPersistentStorage(PlaceStorage(nullptr));
    Trovehold::OnCellEnter(bare->GetFormID());
    EXPECT_EQ(Trovehold::currentCellStorage, nullptr);
    EXPECT_TRUE(CellLoaded());
}

// --- Adopting and creating ------------------------------------------------------

TEST_F(CellStorage, AdoptingAPlacedStorageRegistersItOnceAndDoesNotSynchronise) {
    PutPlayerIn(bare);
    auto* placed = PlaceStorage(bare);
    w.world.SetupItem(w.Chest(bare), amulet, 1);

    Trovehold::OnCellEnter(bare->GetLocation(), bare);
    Trovehold::OnCellEnter(bare->GetLocation(), bare);

    EXPECT_EQ(Trovehold::currentCellStorage, placed);
    EXPECT_EQ(std::ranges::count(w.listPersistentStorage->AddedIDs(), placed->GetFormID()), 1);
    EXPECT_EQ(w.world.CountOf(placed, amulet), 0) << "adoption runs no synchronisation";
    EXPECT_EQ(StoragesIn(bare).size(), 1u);
}

TEST_F(CellStorage, ACreatedStorageIsHiddenPersistentListedCurrentAndSynchronisedOnce) {
    w.world.SetupItem(w.Chest(bare), amulet, 2);
    PutPlayerIn(bare);
    w.player->data.location = {1, 2, 3};
    w.player->data.angle = {0, 0, 1.5f};

    Trovehold::OnCellEnter(bare->GetLocation(), bare);

    auto storages = StoragesIn(bare);
    ASSERT_EQ(storages.size(), 1u);
    auto* created = storages.front();
    EXPECT_EQ(Trovehold::currentCellStorage, created);
    EXPECT_TRUE(created->IsDisabled());
    EXPECT_TRUE(created->persistent);
    EXPECT_EQ(created->GetRefCount(), 0) << "the placing hold is released at once";
    EXPECT_EQ(created->GetPosition(), (RE::NiPoint3{1, 2, 3}));
    EXPECT_EQ(created->GetAngle(), (RE::NiPoint3{0, 0, 1.5f}));
    EXPECT_TRUE(IsStorage(created));
    EXPECT_EQ(w.world.CountOf(created, amulet), 1) << "one copy, however many the home holds";
    EXPECT_TRUE(w.listStored->HasForm(amulet));
    EXPECT_TRUE(MenuAndActivation());
}

TEST_F(CellStorage, AFailedCreationLogsAndTheNextLoadTriesAgain) {
    PutPlayerIn(bare);
    w.world.SetPlacingAvailable(false);
    Trovehold::OnCellEnter(bare->GetLocation(), bare);
    EXPECT_TRUE(Contains("[error] Failed to create cell storage in OnCellEnter", w.sandbox.LogLines()));
    EXPECT_EQ(Trovehold::currentCellStorage, nullptr);
    EXPECT_TRUE(StoragesIn(bare).empty());

    w.world.SetPlacingAvailable(true);
    Trovehold::OnCellEnter(bare->GetLocation(), bare);
    EXPECT_EQ(StoragesIn(bare).size(), 1u);
    EXPECT_EQ(Trovehold::currentCellStorage, StoragesIn(bare).front());
}

// --- Walking about, as the game reports it ---------------------------------------

TEST_F(CellStorage, WalkingIntoANewHomeCreatesItsStorageOnceAndFindsItOnReturn) {
    w.world.EnterCell(bare, false);
    EXPECT_EQ(Trovehold::currentCellStorage, nullptr);
    EXPECT_TRUE(CellLoaded());
    w.world.FinishCellLoad(bare);
    ASSERT_EQ(StoragesIn(bare).size(), 1u);
    auto* storage = StoragesIn(bare).front();
    EXPECT_EQ(Trovehold::currentCellStorage, storage);

    w.world.EnterCell(w.outdoors);
    EXPECT_EQ(Trovehold::currentCellStorage, nullptr);
    EXPECT_FALSE(CellLoaded());
    EXPECT_TRUE(NeitherMenuNorActivation());

    w.world.EnterCell(bare);
    EXPECT_EQ(Trovehold::currentCellStorage, storage);
    EXPECT_EQ(StoragesIn(bare).size(), 1u);
}

// --- Registering ------------------------------------------------------------------

TEST_F(CellStorage, RegisteringTwiceLeavesOneListEntryAndOneMapEntry) {
    auto* chest = w.Chest(w.outdoors);
    auto listed = w.listPersistentStorage->AddedIDs().size();
    auto mapped = Trovehold::persistentStorageMap.size();
    Trovehold::RegisterPersistentStorage(chest);
    Trovehold::RegisterPersistentStorage(chest);
    EXPECT_EQ(w.listPersistentStorage->AddedIDs().size(), listed + 1);
    EXPECT_EQ(Trovehold::persistentStorageMap.size(), mapped + 1);
    EXPECT_TRUE(IsStorage(chest));
}

// --- Game load ----------------------------------------------------------------------

TEST_F(CellStorage, LoadRebuildsTheMapFromTheList) {
    Trovehold::persistentStorageMap.insert(0x7E000002);
    w.listPersistentStorage->forms.push_back(w.chestBase); // given by the data file
    Trovehold::OnGameLoad();
    EXPECT_FALSE(Trovehold::persistentStorageMap.contains(0x7E000002));
    EXPECT_TRUE(Trovehold::persistentStorageMap.contains(w.chestBase->GetFormID()));
    EXPECT_TRUE(IsStorage(stockedStorage));
    EXPECT_EQ(Trovehold::persistentStorageMap.size(), 2u);
}

// Loading a save, playing, then starting a new game from the main menu: the
// game frees every reference of the old game, its storages among them, and
// hands their IDs out again.
TEST_F(CellStorage, ANewGameAfterAPlayedOneForgetsTheOldGamesStorages) {
    const auto start = w.world.Save();
    w.world.EnterCell(bare);
    ASSERT_EQ(StoragesIn(bare).size(), 1u);
    const auto oldStorageID = StoragesIn(bare).front()->GetFormID();
    ASSERT_EQ(Trovehold::currentCellStorage, StoragesIn(bare).front());

    w.world.NewGame(start);
    w.skse.SendMessage(Message::kNewGame);
    EXPECT_EQ(Trovehold::currentCellStorage, nullptr) << "the new game starts outdoors";
    EXPECT_TRUE(NeitherMenuNorActivation());
    EXPECT_FALSE(Trovehold::persistentStorageMap.contains(oldStorageID));
    for (auto formID : Trovehold::persistentStorageMap)
        EXPECT_TRUE(w.listPersistentStorage->HasForm(formID)) << "every storage is one the new game lists";

    // The old storage's ID, handed out again: an ordinary chest, no storage.
    auto* chest = w.world.PlaceReference(w.chestBase, w.outdoors);
    ASSERT_EQ(chest->GetFormID(), oldStorageID);
    w.world.SetupItem(chest, amulet, 1);
    w.world.MoveItem(chest, w.world.GetPlayer(), amulet);
    EXPECT_TRUE(w.listFound->HasForm(amulet));
    EXPECT_FALSE(w.listNew->HasForm(amulet));

    w.world.EnterCell(bare);
    ASSERT_EQ(StoragesIn(bare).size(), 1u) << "the new game's home gets a storage of its own";
    EXPECT_EQ(Trovehold::currentCellStorage, StoragesIn(bare).front());
    Trovehold::SyncCellStorage(nullptr);
}

TEST(CellStorageWithoutTheModFile, LoadOnlyClearsTheMap) {
    support::ModWorld w({.withModFile = false});
    w.StartPlugin();
    w.StartGame();
    ASSERT_FALSE(Trovehold::registryBuilt);
    Trovehold::persistentStorageMap.insert(0x7E000002);
    w.skse.SendMessage(Message::kPostLoadGame);
    EXPECT_TRUE(Trovehold::persistentStorageMap.empty());
    EXPECT_EQ(Trovehold::currentCellStorage, nullptr);
}

// Where the player was saved, and when the game reports the cell entered after the load.
enum class Saved { InHome, Outdoors, InHomeBeforeItsStorage };
enum class Enter { Never, BeforePostLoad, AfterPostLoad };

struct LoadCase {
    const char* name;
    Saved saved;
    Enter enter;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class StorageAfterLoad : public CellStorage, public ::testing::WithParamInterface<LoadCase> {
protected:
    void SetUp() override {
        CellStorage::SetUp();
        chest = w.Chest(bare);
        w.world.SetupItem(chest, amulet, 1);
    }

    void LoadGame(const sim::SaveGame& save, RE::TESObjectCELL* savedCell, Enter enter) {
        w.skse.SendMessage(Message::kPreLoadGame);
        w.world.RestoreSave(save);
        if (enter == Enter::BeforePostLoad)
            w.world.EnterCell(savedCell);
        w.skse.SendMessage(Message::kPostLoadGame);
        if (enter == Enter::AfterPostLoad)
            w.world.EnterCell(savedCell);
    }

    RE::TESObjectREFR* chest = nullptr;
};

const LoadCase kLoads[] = {
    {"InHome", Saved::InHome, Enter::Never},
    {"InHomeEnteredBeforePostLoad", Saved::InHome, Enter::BeforePostLoad},
    {"InHomeEnteredAfterPostLoad", Saved::InHome, Enter::AfterPostLoad},
    {"Outdoors", Saved::Outdoors, Enter::Never},
    {"OutdoorsEnteredBeforePostLoad", Saved::Outdoors, Enter::BeforePostLoad},
    {"OutdoorsEnteredAfterPostLoad", Saved::Outdoors, Enter::AfterPostLoad},
    {"InHomeBeforeItsStorage", Saved::InHomeBeforeItsStorage, Enter::Never},
    {"InHomeBeforeItsStorageEnteredBeforePostLoad", Saved::InHomeBeforeItsStorage, Enter::BeforePostLoad},
    {"InHomeBeforeItsStorageEnteredAfterPostLoad", Saved::InHomeBeforeItsStorage, Enter::AfterPostLoad},
};

TEST_P(StorageAfterLoad, TheCurrentStorageIsThatOfThePlayersCellAndNoStaleOneIsRead) {
    const auto& c = GetParam();
    sim::SaveGame save;
    if (c.saved == Saved::InHomeBeforeItsStorage) {
        w.world.EnterCell(bare, false);
        save = w.world.Save();
        w.world.FinishCellLoad(bare);
    } else {
        w.world.EnterCell(bare);
        if (c.saved == Saved::Outdoors)
            w.world.EnterCell(w.outdoors);
        save = w.world.Save();
        w.world.EnterCell(bare);
    }
    ASSERT_EQ(StoragesIn(bare).size(), 1u);
    auto storageID = StoragesIn(bare).front()->GetFormID();
    ASSERT_NE(Trovehold::currentCellStorage, nullptr) << "a storage is current when the game is loaded";

    auto* savedCell = c.saved == Saved::Outdoors ? w.outdoors : bare;
    LoadGame(save, savedCell, c.enter);

    // Reads the current storage in full: a freed one would be caught here.
    Trovehold::SyncCellStorage(nullptr);
    auto storages = StoragesIn(bare);
    if (c.saved == Saved::Outdoors) {
        EXPECT_EQ(Trovehold::currentCellStorage, nullptr);
        EXPECT_TRUE(NeitherMenuNorActivation());
    } else if (c.saved == Saved::InHome || c.enter != Enter::Never) {
        ASSERT_EQ(storages.size(), 1u);
        EXPECT_EQ(Trovehold::currentCellStorage, storages.front());
        EXPECT_TRUE(MenuAndActivation());
    } else {
        // The save knows no storage here yet: made once the cell has loaded.
        EXPECT_TRUE(storages.empty());
        EXPECT_EQ(Trovehold::currentCellStorage, nullptr);
        EXPECT_TRUE(CellLoaded());
        w.world.FinishCellLoad(bare);
    }

    // Walking back in finds the one storage again.
    w.world.EnterCell(w.outdoors);
    w.world.EnterCell(bare);
    storages = StoragesIn(bare);
    ASSERT_EQ(storages.size(), 1u) << "no second storage";
    EXPECT_EQ(storages.front()->GetFormID(), storageID);
    EXPECT_EQ(Trovehold::currentCellStorage, storages.front());
    EXPECT_EQ(Trovehold::currentCellStorage, w.world.Find(storageID));
    Trovehold::SyncCellStorage(nullptr);
    EXPECT_EQ(w.world.CountOf(storages.front(), amulet), 1);
    EXPECT_TRUE(w.listStored->HasForm(amulet));
}

INSTANTIATE_TEST_SUITE_P(Table, StorageAfterLoad, ::testing::ValuesIn(kLoads),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
