// How many of an item a reference holds, and who holds it.

#include "Util/Inventory.h"

#include "ModWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

constexpr const char* kInvalidArguments = "[warning] Invalid arguments in RefHasItem";

class InventoryTest : public ::testing::Test {
protected:
    InventoryTest() {
        mw.StartPlugin();
        cell = mw.Interior("Cellar");
        item = mw.Artifact("Gem");
        other = mw.Artifact("Other Gem");
    }

    RE::TESObjectCONT* ContainerBase() {
        return mw.world.Create<RE::TESObjectCONT>("Items.esp", mw.NextLocalID(), "Crate");
    }
    RE::TESObjectREFR* Crate() { return mw.world.PlaceReference(ContainerBase(), cell); }
    RE::TESObjectREFR* CrateWith(std::int32_t count) {
        auto* crate = Crate();
        mw.world.SetupItem(crate, item, count);
        return crate;
    }
    RE::BGSListForm* List(std::vector<RE::TESForm*> forms = {}) {
        auto* list = mw.world.Create<RE::BGSListForm>("Items.esp", mw.NextLocalID());
        list->forms = std::move(forms);
        return list;
    }

    std::vector<std::string> LogLines() const { return mw.sandbox.LogLines(); }
    std::size_t Lines(const std::string& prefix) const {
        auto lines = LogLines();
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
    }

    support::ModWorld mw;
    RE::TESObjectCELL* cell;
    RE::TESObjectMISC* item;
    RE::TESObjectMISC* other;
};

TEST_F(InventoryTest, CountsTheChangeAgainstTheBaseContainer) {
    enum class Base { Container, ActorBase, Item };
    struct Case {
        const char* what;
        Base base;
        std::vector<std::int32_t> baseCounts;
        std::optional<std::int32_t> delta;
        bool leveled;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {"removed the one the base holds", Base::Container, {1}, -1, false, 0},
        {"added to the base count", Base::Container, {3}, 2, false, 5},
        {"more removed than there were", Base::Container, {2}, -5, false, 0},
        {"a change entry fallen to 0", Base::Container, {3}, 0, false, 3},
        {"leveled, base also listed", Base::Container, {2}, 3, true, 3},
        {"leveled and negative", Base::Container, {5}, -2, true, 0},
        {"leveled and 0", Base::Container, {5}, 0, true, 0},
        {"listed twice in the base", Base::Container, {2, 5}, std::nullopt, false, 2},
        {"nowhere", Base::Container, {}, std::nullopt, false, 0},
        {"only changes", Base::Container, {}, 4, false, 4},
        {"actor base", Base::ActorBase, {3}, -1, false, 2},
        {"base is no container", Base::Item, {}, 4, false, 4},
        {"base is no container, negative", Base::Item, {}, -3, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RE::TESContainer* container = nullptr;
        RE::TESObjectREFR* ref = nullptr;
        switch (c.base) {
        case Base::Container: {
            auto* base = ContainerBase();
            container = base;
            ref = mw.world.PlaceReference(base, cell);
            break;
        }
        case Base::ActorBase: {
            auto* base = mw.world.Create<RE::TESNPC>("Items.esp", mw.NextLocalID(), "Trader");
            container = base;
            ref = mw.world.PlaceActor(base, cell);
            break;
        }
        case Base::Item:
            ref = mw.world.PlaceReference(mw.Artifact("Statue"), cell);
            break;
        }
        // Other objects, empty slots and entries without an object come first.
        if (container) {
            container->AddObject(other, 7);
            container->AddEmptySlot();
            container->AddObject(nullptr, 9);
            for (auto count : c.baseCounts)
                container->AddObject(item, count);
        }
        mw.world.SetupItem(ref, other, 6);
        auto* changes = ref->GetInventoryChanges();
        changes->entryList->push_back(new RE::InventoryEntryData(nullptr, 8));
        changes->entryList->push_back(nullptr);
        if (c.delta)
            mw.world.SetupItem(ref, item, *c.delta, c.leveled);

        EXPECT_EQ(Trovehold::GetItemCount(ref, static_cast<RE::TESForm*>(item)),
                  static_cast<std::uint32_t>(c.expected));
        EXPECT_EQ(Trovehold::GetItemCount(ref, item->GetFormID()), c.expected);
    }
}

TEST_F(InventoryTest, ReferenceWithoutChangesGetsThem) {
    auto* base = ContainerBase();
    base->AddObject(item, 2);
    auto* crate = mw.world.PlaceReference(base, cell);
    ASSERT_EQ(crate->inventoryChanges, nullptr);
    EXPECT_EQ(Trovehold::GetItemCount(crate, item->GetFormID()), 2);
    EXPECT_NE(crate->inventoryChanges, nullptr);
}

TEST_F(InventoryTest, RefListHasItemRejectsMissingArguments) {
    auto* crate = CrateWith(1);
    EXPECT_FALSE(Trovehold::RefListHasItem(nullptr, item->GetFormID()));
    EXPECT_FALSE(Trovehold::RefListHasItem(crate, 0));
    EXPECT_EQ(Lines(kInvalidArguments), 2u);
}

TEST_F(InventoryTest, RefListHasItemSearchesReferencesAndLists) {
    auto* empty = Crate();
    auto* holder = CrateWith(2);
    auto* spent = CrateWith(0);
    auto logged = LogLines().size();
    auto id = item->GetFormID();

    EXPECT_TRUE(Trovehold::RefListHasItem(holder, id));
    EXPECT_FALSE(Trovehold::RefListHasItem(empty, id));
    EXPECT_FALSE(Trovehold::RefListHasItem(spent, id));
    EXPECT_FALSE(Trovehold::RefListHasItem(item, id)) << "neither a reference nor a list";

    auto* unvisited = Crate();
    auto* first = Crate();
    EXPECT_TRUE(Trovehold::RefListHasItem(List({first, holder, unvisited}), id));
    EXPECT_NE(first->inventoryChanges, nullptr);
    EXPECT_EQ(unvisited->inventoryChanges, nullptr) << "the walk stops at the holder";

    auto* scripted = List({empty});
    scripted->Import({0xFFADBEEF, holder->GetFormID()});
    EXPECT_TRUE(Trovehold::RefListHasItem(scripted, id)) << "script-added members count";
    auto* onlyScripted = List();
    onlyScripted->AddForm(holder);
    EXPECT_TRUE(Trovehold::RefListHasItem(onlyScripted, id));

    EXPECT_FALSE(Trovehold::RefListHasItem(List({item, mw.homeKeyword, List()}), id));
    EXPECT_TRUE(Trovehold::RefListHasItem(List({empty, List({spent, List({holder})})}), id));
    EXPECT_FALSE(Trovehold::RefListHasItem(List({empty, List({spent, List({empty})})}), id));
    EXPECT_EQ(LogLines().size(), logged) << "none of these is logged";
}

TEST_F(InventoryTest, ListContainingItselfAnswersAsIfTheRepeatWereEmpty) {
    auto* holder = CrateWith(1);
    auto* empty = Crate();
    auto id = item->GetFormID();
    struct Shape {
        const char* what;
        std::function<RE::BGSListForm*()> make;
        bool has;
        bool cycle;
    };
    const std::vector<Shape> shapes = {
        {"itself only",
         [&] {
             auto* l = List();
             l->forms = {l};
             return l;
         },
         false, true},
        {"itself twice, warned once",
         [&] {
             auto* l = List();
             l->forms = {l, empty, l};
             return l;
         },
         false, true},
        {"itself, then the holder",
         [&] {
             auto* l = List({empty});
             l->forms.push_back(l);
             l->forms.push_back(holder);
             return l;
         },
         true, true},
        {"itself, added by a script",
         [&] {
             auto* l = List({empty});
             l->AddForm(l);
             return l;
         },
         false, true},
        {"through another list",
         [&] {
             auto* outer = List();
             auto* inner = List({outer});
             outer->forms = {inner};
             return outer;
         },
         false, true},
        {"through another list that holds the item after the loop",
         [&] {
             auto* outer = List();
             auto* inner = List({outer, empty, holder});
             outer->forms = {inner};
             return outer;
         },
         true, true},
        {"one list twice, no loop",
         [&] {
             auto* inner = List({empty});
             return List({inner, inner});
         },
         false, false},
        {"one list twice, no loop, holder inside",
         [&] {
             auto* inner = List({empty, holder});
             return List({List({inner}), inner});
         },
         true, false},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        auto* list = shape.make();
        auto before = Lines("[warning] Form list");
        EXPECT_EQ(Trovehold::RefListHasItem(list, id), shape.has);
        EXPECT_EQ(Lines("[warning] Form list") - before, shape.cycle ? 1u : 0u);
    }
}

TEST_F(InventoryTest, FollowerHasItemAsksHighProcessTeammatesOnly) {
    auto* processLists = mw.world.GetProcessLists();
    ASSERT_NE(processLists, nullptr);
    std::vector<RE::Actor*> actors;
    auto person = [&](bool teammate, bool highProcess, std::int32_t count) {
        auto* actor = mw.Person(cell, teammate, highProcess);
        if (count >= 0)
            mw.world.SetupItem(actor, item, count);
        actors.push_back(actor);
        return actor;
    };
    struct Case {
        const char* what;
        std::function<void()> setup;
        bool has;
    };
    const std::vector<Case> cases = {
        {"no process lists", [&] { mw.world.SetProcessListsAvailable(false); }, false},
        {"no high-process actors", [&] { person(true, false, 1); }, false},
        {"a carrier who is no teammate", [&] { person(false, true, 3); }, false},
        {"a teammate out of high process", [&] { person(true, false, 3); }, false},
        {"a teammate whose items are gone", [&] { person(true, true, 0); }, false},
        {"a teammate without the item", [&] { person(true, true, -1); }, false},
        {"a carrying teammate after others",
         [&] {
             person(false, true, 2);
             processLists->highActorHandles.push_back(RE::ActorHandle(0x7FFFFFFF)); // resolves to nothing
             person(true, true, 0);
             person(true, true, 1);
         },
         true},
        {"a teammate whose base carries it",
         [&] {
             auto* base = mw.world.Create<RE::TESNPC>("Items.esp", mw.NextLocalID(), "Housecarl");
             base->AddObject(item, 1);
             auto* actor = mw.world.PlaceActor(base, cell);
             mw.world.SetTeammate(actor, true);
             mw.world.SetHighProcess(actor, true);
             actors.push_back(actor);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mw.world.SetProcessListsAvailable(true);
        processLists->highActorHandles.clear();
        c.setup();
        EXPECT_EQ(Trovehold::FollowerHasItem(item), c.has);
        for (auto* actor : actors)
            EXPECT_EQ(actor->GetRefCount(), 0) << "every actor looked up is released";
    }
    EXPECT_EQ(Lines("[warning]"), 0u);
}

} // namespace
