// The game does not promise whether the player's cell-enter event comes
// before or after the entered cell's fully-loaded event; a home gets its
// storage in either order.

#include "ModWorld.h"

#include "Trovehold/CellStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

struct Order {
    const char* name;
    std::function<void(sim::World&, RE::TESObjectCELL*)> play;
};

void PrintTo(const Order& o, std::ostream* os) {
    *os << o.name;
}

class CellEventOrder : public ::testing::TestWithParam<Order> {
protected:
    void SetUp() override {
        w.StartPlugin();
        w.StartGame();
        home = w.Home("Breezehome");
    }
    std::size_t StoragesInHome() const {
        return static_cast<std::size_t>(std::count_if(
            home->references.begin(), home->references.end(),
            [&](const RE::TESObjectREFR* ref) { return ref->GetBaseObject() == w.cellStorageBase; }));
    }

    support::ModWorld w;
    RE::TESObjectCELL* home = nullptr;
};

TEST_P(CellEventOrder, AFirstVisitMakesOneStorage) {
    GetParam().play(w.world, home);
    auto* storage = Trovehold::currentCellStorage;
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->GetParentCell(), home);
    EXPECT_TRUE(w.listPersistentStorage->HasForm(storage));
    EXPECT_EQ(StoragesInHome(), 1u);
}

TEST_P(CellEventOrder, ASecondVisitFindsTheStorageOfTheFirst) {
    GetParam().play(w.world, home);
    auto first = Trovehold::currentCellStorage->GetFormID();
    w.world.EnterCell(w.outdoors);
    ASSERT_EQ(Trovehold::currentCellStorage, nullptr);
    GetParam().play(w.world, home);
    ASSERT_NE(Trovehold::currentCellStorage, nullptr);
    EXPECT_EQ(Trovehold::currentCellStorage->GetFormID(), first);
    EXPECT_EQ(StoragesInHome(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Events, CellEventOrder,
                         ::testing::Values(Order{"EnteredThenLoaded",
                                                 [](sim::World& world, RE::TESObjectCELL* cell) {
                                                     world.EnterCell(cell, false);
                                                     world.FinishCellLoad(cell);
                                                 }},
                                           Order{"LoadedThenEntered",
                                                 [](sim::World& world, RE::TESObjectCELL* cell) {
                                                     world.FinishCellLoad(cell);
                                                     world.EnterCell(cell, false);
                                                 }}),
                         [](const auto& info) { return std::string(info.param.name); });

// The simulated game's side: a cell is attached from its fully-loaded event
// until the player leaves the loaded area.
TEST(CellAttachment, FollowsTheLoadedEventAndEndsWhenTheCellUnloads) {
    support::ModWorld w;
    auto* inn = w.Interior("Bannered Mare");
    EXPECT_FALSE(inn->IsAttached());
    w.world.FinishCellLoad(inn);
    EXPECT_TRUE(inn->IsAttached()) << "loaded ahead of the player";
    w.world.EnterCell(inn, false);
    EXPECT_TRUE(inn->IsAttached()) << "entering keeps what loaded";
    w.world.EnterCell(w.outdoors, false);
    EXPECT_FALSE(inn->IsAttached());
    EXPECT_FALSE(w.outdoors->IsAttached()) << "not until its own event";
}

} // namespace
