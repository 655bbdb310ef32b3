// The game walks a cell's references under the cell's lock and in its hash
// set's order. A call that changes the game inside the walk sends its events to
// every other plug-in while the lock is held; the plug-in collects what the
// walk finds and works on it afterwards, and asks for no order.

#include "ModWorld.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/StorageSync.h"
#include "Util/FormLists.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

// --- The host's walk ------------------------------------------------------------------

class Walk : public ::testing::Test {
public:
    Walk() {
        gem = w.Artifact("Gem");
        inn = w.Interior("Bannered Mare");
        for (int i = 0; i < 20; ++i)
            placed.push_back(w.Chest(inn));
        w.world.SetupItem(placed.front(), gem, 5);
        w.listFound->AddForm(gem);
    }
    std::vector<RE::TESObjectREFR*> Walked() const {
        std::vector<RE::TESObjectREFR*> met;
        inn->ForEachReference([&](RE::TESObjectREFR* ref) {
            met.push_back(ref);
            return RE::BSContainer::ForEachResult::kContinue;
        });
        return met;
    }
    std::uint64_t Changed() { return w.world.Counts().changedInReferenceWalk.load(); }

    support::ModWorld w;
    RE::TESObjectMISC* gem = nullptr;
    RE::TESObjectCELL* inn = nullptr;
    std::vector<RE::TESObjectREFR*> placed;
};

struct Call {
    const char* name;
    std::function<void(Walk&, RE::TESObjectREFR&)> make;
    bool changes;
};

class CallsInAWalk : public Walk, public ::testing::WithParamInterface<Call> {};

void PrintTo(const Call& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(CallsInAWalk, AreCountedWhenTheyChangeTheGame) {
    bool locked = false;
    inn->ForEachReference([&](RE::TESObjectREFR* ref) {
        locked = inn->spinLock.IsLocked();
        GetParam().make(*this, *ref);
        return RE::BSContainer::ForEachResult::kStop;
    });
    EXPECT_TRUE(locked) << "the cell's lock is held during the callback";
    EXPECT_FALSE(inn->spinLock.IsLocked()) << "and given back after the walk";
    EXPECT_EQ(Changed(), GetParam().changes ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Host, CallsInAWalk,
    ::testing::Values(
        Call{"AddObjectToContainer",
             [](Walk& t, RE::TESObjectREFR& ref) { ref.AddObjectToContainer(t.gem, nullptr, 1, nullptr); },
             true},
        Call{"RemoveItem",
             [](Walk& t, RE::TESObjectREFR& ref) {
                 ref.RemoveItem(t.gem, 1, RE::ITEM_REMOVE_REASON::kRemove, nullptr, nullptr);
             },
             true},
        Call{"PlaceObjectAtMe",
             [](Walk& t, RE::TESObjectREFR& ref) { ref.PlaceObjectAtMe(t.w.chestBase, false); }, true},
        Call{"Disable", [](Walk&, RE::TESObjectREFR& ref) { ref.Disable(); }, true},
        Call{"ListAddForm", [](Walk& t, RE::TESObjectREFR&) { t.w.listNew->AddForm(t.gem); }, true},
        Call{"ListRemove",
             [](Walk& t, RE::TESObjectREFR&) { Trovehold::RemoveAddedForm(t.w.listFound, t.gem); }, true},
        Call{"InventoryRead", [](Walk&, RE::TESObjectREFR& ref) { ref.GetInventory(); }, false},
        Call{"ListHasForm", [](Walk& t, RE::TESObjectREFR&) { t.w.listNew->HasForm(t.gem); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Walk, ASeedMixesTheOrderTheSameWayEveryTimeAndZeroKeepsThePlacedOrder) {
    w.world.SetReferenceWalkSeed(0);
    EXPECT_EQ(Walked(), placed);
    w.world.SetReferenceWalkSeed(7);
    auto mixed = Walked();
    EXPECT_NE(mixed, placed);
    EXPECT_EQ(std::set(mixed.begin(), mixed.end()), std::set(placed.begin(), placed.end()));
    EXPECT_EQ(Walked(), mixed);
    w.world.SetReferenceWalkSeed(8);
    EXPECT_NE(Walked(), mixed);
}

// --- The plug-in's walks ----------------------------------------------------------------

// A first visit to a home with artifacts in a chest, on a mannequin and on the
// floor, walked in the order of each seed.
class HomeWalk : public ::testing::TestWithParam<std::uint64_t> {
protected:
    void SetUp() override {
        for (const char* name : {"Crown", "Helm", "Goblet", "Ring"})
            artifacts.push_back(w.Artifact(name));
        home = w.Home("Breezehome");
        w.world.SetupItem(w.Chest(home), artifacts[0], 1);
        w.world.SetupItem(w.Chest(home), artifacts[3], 2);
        w.world.SetupItem(w.world.PlaceActor(w.holderBase, home), artifacts[1], 1);
        w.world.PlaceReference(artifacts[2], home);
        w.world.SetReferenceWalkSeed(GetParam());
        w.StartPlugin();
        w.StartGame();
    }
    std::set<RE::FormID> Held(RE::TESObjectREFR* ref) {
        std::set<RE::FormID> held;
        for (auto* item : artifacts)
            if (w.world.CountOf(ref, item) > 0)
                held.insert(item->GetFormID());
        return held;
    }
    std::set<RE::FormID> All() const {
        std::set<RE::FormID> all;
        for (auto* item : artifacts)
            all.insert(item->GetFormID());
        return all;
    }
    std::set<RE::FormID> Stored() const {
        const auto added = w.listStored->AddedIDs();
        return {added.begin(), added.end()};
    }

    support::ModWorld w;
    std::vector<RE::TESObjectMISC*> artifacts;
    RE::TESObjectCELL* home = nullptr;
};

TEST_P(HomeWalk, TheStorageIsMadeAndFilledWithNoChangeInsideAWalk) {
    w.world.EnterCell(home);
    auto* storage = Trovehold::currentCellStorage;
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(Held(storage), All());
    EXPECT_EQ(Stored(), All());
    EXPECT_EQ(w.world.Counts().changedInReferenceWalk.load(), 0u);
}

TEST_P(HomeWalk, ASyncAfterAnArtifactLeftDropsItsCopyWithNoChangeInsideAWalk) {
    w.world.EnterCell(home);
    auto* storage = Trovehold::currentCellStorage;
    ASSERT_NE(storage, nullptr);
    // Taken behind the game's back, so that only a sync notices.
    for (auto* ref : home->references)
        if (w.world.CountOf(ref, artifacts[0]) > 0 && ref != storage)
            w.world.SetupItem(ref, artifacts[0], -1);
    w.world.SetupItem(storage, artifacts[0], 0);
    Trovehold::SyncCellStorage(nullptr);
    auto rest = All();
    rest.erase(artifacts[0]->GetFormID());
    EXPECT_EQ(Held(storage), rest);
    EXPECT_EQ(Stored(), rest);
    EXPECT_EQ(w.world.Counts().changedInReferenceWalk.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Orders, HomeWalk, ::testing::Values(0u, 1u, 2u, 3u), [](const auto& info) {
    return info.param ? "Seed" + std::to_string(info.param) : "Placed";
});

} // namespace
