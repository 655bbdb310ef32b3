// Rebuilding the lists from what the storages, the player and the followers
// hold, and what that costs in calls to the game.

#include "ModWorld.h"

#include "Trovehold/Rescan.h"
#include "Util/FormLists.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using ::testing::Contains;
using ::testing::UnorderedElementsAreArray;

// Run-time entries of a list, as form IDs.
std::vector<RE::FormID> Added(const RE::BGSListForm* list) {
    // Entries that came from a data file, which the tests put straight into forms, are not
    // included. Use HasForm to check for those.
    return list->AddedIDs();
}

// Keeps the order given. With more than one form, compare through UnorderedElementsAreArray unless
// the order in the list matters.
std::vector<RE::FormID> IDs(std::initializer_list<const RE::TESForm*> forms) {
    std::vector<RE::FormID> ids;
    for (auto* form : forms)
        ids.push_back(form->GetFormID());
    return ids;
}

// The world is declared first because every later member is created through it, and members are
// initialised in the order of declaration. The two storages cover a chest placed outdoors and the
// mod's own storage inside a home.
class Rescan : public ::testing::Test {
protected:
    support::ModWorld w;
    RE::TESObjectMISC* a = w.Artifact("Dawnbreaker");
    RE::TESObjectMISC* b = w.Artifact("Wabbajack");
    RE::TESObjectMISC* c = w.Artifact("Mehrunes' Razor");
    RE::TESObjectMISC* d = w.Artifact("Skull of Corruption");
    RE::TESObjectMISC* junk = w.Junk("Bucket");
    RE::TESObjectREFR* vault = w.Chest(w.outdoors);
    RE::TESObjectCELL* home = w.Home("Breezehome");
    RE::TESObjectREFR* cellStorage = w.world.PlaceReference(w.cellStorageBase, home);

    // Registers both storages and then runs the plugin's start-up. Artifacts have to exist before
    // this call to be in the registry, and entries meant to come from a data file are set up
    // before it too.
    void Start() {
        w.listPersistentStorage->AddForm(vault);
        w.listPersistentStorage->AddForm(cellStorage);
        w.StartPlugin();
        w.StartGame();
    }
    RE::BGSListForm* NewList() { return w.world.Create<RE::BGSListForm>("Items.esp", w.NextLocalID()); }
    // The count is a change on top of what the base container holds, so it may be negative to
    // stand for items taken out.
    void Give(RE::TESObjectREFR* ref, RE::TESBoundObject* item, std::int32_t count = 1) {
        w.world.SetupItem(ref, item, count);
    }
};

// The list is replaced, not merely extended: a goes because no storage holds it, b stays, and c
// joins from the second storage. The junk item is held as well but is no artifact.
TEST_F(Rescan, StoredListHoldsExactlyWhatTheStoragesHold) {
    Start();
    w.listStored->AddForm(a); // no storage holds it any more
    w.listStored->AddForm(b);
    w.listNew->AddForm(c);
    w.listFound->AddForm(d);
    Give(vault, b);
    Give(cellStorage, c);
    Give(cellStorage, junk);
    Trovehold::RescanStoredArtifacts();
    EXPECT_THAT(Added(w.listStored), UnorderedElementsAreArray(IDs({b, c})));
    EXPECT_TRUE(Added(w.listNew).empty()) << "what joins the stored list leaves the new list";
    EXPECT_EQ(Added(w.listFound), IDs({d})) << "the found list is not touched";
}

// A rescan clears only run-time entries. Here a sits in the list's data-file part and in no
// storage, and must survive. HasForm is used because Added would not show it.
TEST_F(Rescan, StoredRescanKeepsTheDataFilesEntries) {
    w.listStored->forms.push_back(a);
    Start();
    Trovehold::RescanStoredArtifacts();
    EXPECT_TRUE(w.listStored->HasForm(a));
}

// The player has a and b, the follower c. Taking away b, which is stored, leaves a and c. The old
// entry e goes because nobody carries it.
TEST_F(Rescan, FoundListHoldsWhatThePlayerAndFollowersCarryLessStored) {
    auto* follower = w.Follower(w.outdoors);
    auto* stranger = w.Person(w.outdoors, false);
    auto* farAway = w.Person(w.outdoors, true, false);
    auto* e = w.Artifact("Ebony Blade");
    Start();
    w.listFound->AddForm(e); // carried by nobody now
    w.listStored->AddForm(b);
    w.listNew->AddForm(a);
    w.listNew->AddForm(c);
    Give(w.player, a);
    Give(w.player, b); // stored elsewhere too: the stored list wins
    Give(follower, c);
    Give(stranger, d);
    // Only the two people who must not be searched carry d, so finding it in the list would show
    // that the wrong actor was read.
    Give(farAway, d);
    Trovehold::RescanFoundArtifacts();
    EXPECT_THAT(Added(w.listFound), UnorderedElementsAreArray(IDs({a, c})));
    // Both a and c moved to the found list, and an artifact that joins it has to leave the new
    // list.
    EXPECT_TRUE(Added(w.listNew).empty());
    EXPECT_EQ(Added(w.listStored), IDs({b}));
}

// Followers are found through the process lists. Without those the rescan must still cover the
// player and not fail, so b, carried by the follower, is missing from the result.
TEST_F(Rescan, FoundListCoversThePlayerAloneWithoutProcessLists) {
    auto* follower = w.Follower(w.outdoors);
    Start();
    Give(w.player, a);
    Give(follower, b);
    w.world.SetProcessListsAvailable(false);
    Trovehold::RescanFoundArtifacts();
    EXPECT_EQ(Added(w.listFound), IDs({a}));
}

// Of the four artifacts, b is found, c is stored at run time and d is stored by the data file,
// which leaves only a. This rescan only adds and never clears.
TEST_F(Rescan, NewListTakesEveryArtifactInNoListOnce) {
    w.listStored->forms.push_back(d); // a data-file entry counts as listed
    Start();
    w.listFound->AddForm(b);
    w.listStored->AddForm(c);
    Trovehold::RescanNewArtifacts();
    EXPECT_EQ(Added(w.listNew), IDs({a}));
    EXPECT_EQ(Added(w.listFound), IDs({b})) << "nothing is removed";
    EXPECT_EQ(Added(w.listStored), IDs({c}));

    // The reset drops the additions made so far, so the count below belongs to the second run
    // alone.
    w.world.Counts().Reset();
    Trovehold::RescanNewArtifacts();
    EXPECT_EQ(w.world.Counts().listAdd.load(), 0u) << "the second run adds nothing";
    EXPECT_EQ(Added(w.listNew), IDs({a}));
}

// The base contents and the reference's changes are summed per item: a is 1, b is 1 - 1 = 0, c is
// 2 - 3 = -1 and d is 0 + 2 = 2. Only a and d are above zero; junk has 1 but is no artifact.
TEST_F(Rescan, AddsOnlyArtifactsWithAPositiveCount) {
    auto* crateBase = w.world.Create<RE::TESObjectCONT>("Items.esp", w.NextLocalID(), "Crate");
    crateBase->AddObject(a, 1);
    crateBase->AddObject(b, 1);
    crateBase->AddObject(c, 2);
    crateBase->AddObject(junk, 1);
    auto* crate = w.world.PlaceReference(crateBase, w.outdoors);
    Start();
    Give(crate, b, -1); // taken out: 0 left
    Give(crate, c, -3); // more taken than the base held: -1
    Give(crate, d, 2);
    auto* target = NewList();
    Trovehold::AddRefArtifactsToList(crate, target, nullptr);
    EXPECT_THAT(Added(target), UnorderedElementsAreArray(IDs({a, d})));
}

// The exclusion list mixes a data-file entry, a, with a run-time entry, b, and both must count.
// Only c reaches the target, so only c leaves the new list.
TEST_F(Rescan, ExclusionListKeepsItsArtifactsOut) {
    auto* exclusion = NewList();
    exclusion->forms.push_back(a);
    Start();
    exclusion->AddForm(b);
    for (auto* item : {a, b, c})
        Give(vault, item);
    for (auto* item : {a, b, c})
        w.listNew->AddForm(item);
    auto* target = NewList();
    Trovehold::AddRefArtifactsToList(vault, target, exclusion);
    EXPECT_EQ(Added(target), IDs({c}));
    EXPECT_THAT(Added(w.listNew), UnorderedElementsAreArray(IDs({a, b}))) << "excluded ones stay new";
}

// A form list may be passed as the container, and then each reference in it is searched. This goes
// one level deep: the chest in the inner list is never opened, so b stays out of the target.
TEST_F(Rescan, AListInsideTheContainerListIsNotSearched) {
    auto* inner = NewList();
    auto* innerChest = w.Chest(w.outdoors);
    inner->AddForm(innerChest);
    auto* outer = NewList();
    Start();
    outer->AddForm(vault);
    outer->AddForm(inner);
    outer->AddForm(w.chestBase); // not a reference: skipped
    Give(vault, a);
    Give(innerChest, b);
    auto* target = NewList();
    Trovehold::AddRefArtifactsToList(outer, target, nullptr);
    EXPECT_EQ(Added(target), IDs({a}));
}

// One invalid call and the warning it must log, without the level prefix. When containerIsKeyword
// is set it decides the container, and withContainer is not looked at.
struct BadCall {
    const char* name;
    bool withContainer;
    bool containerIsKeyword;
    bool withList;
    const char* warning;
};

// GoogleTest uses this operator to print the parameter when a case fails.
std::ostream& operator<<(std::ostream& out, const BadCall& c) {
    return out << c.name;
}

// Rescan already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base and make the class ambiguous.
class AddRefArtifactsToListWarns : public Rescan, public ::testing::WithParamInterface<BadCall> {};

TEST_P(AddRefArtifactsToListWarns, AndChangesNothing) {
    const auto& call = GetParam();
    Start();
    Give(vault, a);
    RE::TESForm* container = call.containerIsKeyword ? static_cast<RE::TESForm*>(w.homeKeyword)
                             : call.withContainer    ? static_cast<RE::TESForm*>(vault)
                                                     : nullptr;
    // Puts a where a successful call would remove it, so the last check can tell that the rejected
    // call did not touch the new list.
    w.listNew->AddForm(a);
    Trovehold::AddRefArtifactsToList(container, call.withList ? w.listFound : nullptr, nullptr);
    EXPECT_THAT(w.sandbox.LogLines(), Contains(std::string("[warning] ") + call.warning));
    EXPECT_TRUE(Added(w.listFound).empty());
    EXPECT_EQ(Added(w.listNew), IDs({a}));
}

INSTANTIATE_TEST_SUITE_P(
    BadArguments, AddRefArtifactsToListWarns,
    ::testing::Values(BadCall{"NoContainer", false, false, true,
                              "Invalid arguments in AddRefArtifactsToList"},
                      BadCall{"NoList", true, false, false, "Invalid arguments in AddRefArtifactsToList"},
                      BadCall{"ContainerIsNoReference", true, true, true,
                              "containerRef in AddRefArtifactsToList is not a reference"}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return std::string(info.param.name); });

// The follower joins after start-up and must still be counted, so the team is read at the time of
// the call and not remembered. The old entry d goes because nobody carries it.
TEST_F(Rescan, AfterATeamChangeTellsThePlayerAndRebuildsWithTheFollowersOfNow) {
    Start();
    w.listFound->AddForm(d);
    Give(w.player, a);
    auto* follower = w.Follower(w.outdoors);
    Give(follower, b);
    Trovehold::RescanAfterTeamChange();
    EXPECT_EQ(w.world.Notifications(), std::vector<std::string>{"Team changed, rescanning the found list"});
    EXPECT_THAT(Added(w.listFound), UnorderedElementsAreArray(IDs({a, b})));

    Trovehold::RescanAfterTeamChange();
    EXPECT_EQ(w.world.Notifications().size(), 1u) << "the same text is not queued twice";
}

// Dismissing a follower who carries the player's loot: the team rescan drops it
// from listFound, and since it is nowhere else it is new again. What the new
// team carries, what is stored and what the scripts keep in listNew stay.
TEST_F(Rescan, AfterATeamChangeWhatNoOneCarriesAnyMoreIsNewAgain) {
    Start();
    auto* follower = w.Follower(w.outdoors);
    Give(follower, a);
    Give(w.player, b);
    Give(follower, c);
    for (auto* artifact : {a, b, c, d})
        w.listFound->AddForm(artifact);
    w.listStored->AddForm(c);
    // From here on only the player counts, and the player carries nothing but b.
    w.world.SetTeammate(follower, false);

    Trovehold::RescanAfterTeamChange();
    // Of the four found artifacts b stays. Nobody on the team carries a, and nobody holds d, so
    // both become new. The dismissed follower's c is dropped too but is stored, so it must not
    // become new.
    EXPECT_THAT(Added(w.listFound), UnorderedElementsAreArray(IDs({b})));
    EXPECT_THAT(Added(w.listNew), UnorderedElementsAreArray(IDs({a, d})));
    EXPECT_THAT(Added(w.listStored), UnorderedElementsAreArray(IDs({c})));

    // The scripts' own rescan stays as it was: it pairs with their other rescans.
    w.listFound->AddForm(a);
    // The team rescan has just put a into the new list. It is taken out so that the last check
    // shows whether the plain rescan puts it back, which it must not do.
    Trovehold::RemoveAddedForm(w.listNew, a);
    Trovehold::RescanFoundArtifacts();
    EXPECT_FALSE(w.listNew->HasForm(a));
}

// Without the mod file the list pointers stay null. Each rescan has to notice this itself and log
// a warning under its own name.
TEST(RescanWithoutTheModFile, WarnsAndDoesNothing) {
    support::ModWorld w({.withModFile = false});
    w.Artifact("Dawnbreaker");
    w.StartPlugin();
    w.StartGame();
    Trovehold::RescanStoredArtifacts();
    Trovehold::RescanFoundArtifacts();
    Trovehold::RescanNewArtifacts();
    auto lines = w.sandbox.LogLines();
    for (auto* name : {"RescanStoredArtifacts", "RescanFoundArtifacts", "RescanNewArtifacts"})
        EXPECT_THAT(lines, Contains(std::string("[warning] ") + name +
                                    ": the lists of Trovehold.esp are not loaded"));
}

// --- What bulk work costs ------------------------------------------------------

// Large collections are real; each list is walked once, never asked per item.
class BulkRescan : public ::testing::Test {
protected:
    static constexpr int kArtifacts = 3000;
    support::ModWorld w;
    std::vector<RE::TESObjectMISC*> artifacts;
    RE::TESObjectREFR* vault = w.Chest(w.outdoors);

    // Artifacts are created before start-up so that the registry contains them. The counters are
    // reset last, so calls made during start-up are not charged to a test.
    void SetUp() override {
        for (int i = 0; i < kArtifacts; ++i)
            artifacts.push_back(w.Artifact("Relic " + std::to_string(i)));
        w.listPersistentStorage->AddForm(vault);
        w.StartPlugin();
        w.StartGame();
        w.world.Counts().Reset();
    }
    const RE::GameCallCounts& Counts() { return w.world.Counts(); }
};

TEST_F(BulkRescan, NewRescanWalksEachListOnce) {
    // Stores indices 0, 3, 6 and so on, which is 1000 of the 3000 artifacts.
    for (int i = 0; i < kArtifacts; i += 3)
        w.listStored->AddForm(artifacts[i]);
    w.world.Counts().Reset();
    Trovehold::RescanNewArtifacts();
    // Zero HasForm calls means that membership is looked up in data gathered by the walks. Asking
    // the game for each item would cost thousands of calls here.
    EXPECT_EQ(Counts().listHasForm.load(), 0u);
    EXPECT_EQ(Counts().listForEach.load(), 3u);
    // (3000 + 2) / 3 is the number stored, rounded up, so 2000 artifacts are expected to be new.
    EXPECT_EQ(Added(w.listNew).size(), static_cast<std::size_t>(kArtifacts - (kArtifacts + 2) / 3));
}

// The cost must not grow with the number of chests: four are searched, yet the exclusion list is
// read once and not once for each chest.
TEST_F(BulkRescan, ExclusionListIsWalkedOnceForAWholeContainerList) {
    auto* exclusion = w.world.Create<RE::BGSListForm>("Items.esp", w.NextLocalID());
    auto* containers = w.world.Create<RE::BGSListForm>("Items.esp", w.NextLocalID());
    for (int chest = 0; chest < 4; ++chest) {
        auto* ref = w.Chest(w.outdoors);
        containers->AddForm(ref);
        // Deals the artifacts out in turn, so each chest gets 750 different ones and none is held
        // twice.
        for (int i = chest; i < kArtifacts; i += 4)
            w.world.SetupItem(ref, artifacts[i], 1);
    }
    for (int i = 0; i < kArtifacts; i += 2)
        exclusion->AddForm(artifacts[i]);
    auto* target = w.world.Create<RE::BGSListForm>("Items.esp", w.NextLocalID());
    w.world.Counts().Reset();
    Trovehold::AddRefArtifactsToList(containers, target, exclusion);
    EXPECT_EQ(Counts().listHasForm.load(), 0u);
    EXPECT_EQ(Counts().listForEach.load(), 2u) << "the container list and the exclusion list";
    // Every even index is excluded, which leaves the 1500 odd ones, all of them in the second and
    // fourth chests.
    EXPECT_EQ(Added(target).size(), static_cast<std::size_t>(kArtifacts / 2));
}

// Four carriers share one reading of the stored list. Reading it again for each carrier would
// raise the number of walks with the size of the team.
TEST_F(BulkRescan, FoundRescanReadsTheStoredListOnceForEveryone) {
    std::vector<RE::Actor*> followers{w.Follower(w.outdoors), w.Follower(w.outdoors), w.Follower(w.outdoors)};
    // The remainder picks the carrier: 0 is the player, and 1 to 3 are followers 0 to 2, giving
    // each of them 750 artifacts.
    for (int i = 0; i < kArtifacts; ++i)
        w.world.SetupItem(i % 4 == 0 ? static_cast<RE::TESObjectREFR*>(w.player) : followers[i % 4 - 1],
                          artifacts[i], 1);
    for (int i = 0; i < kArtifacts; i += 5)
        w.listStored->AddForm(artifacts[i]);
    w.world.Counts().Reset();
    Trovehold::RescanFoundArtifacts();
    EXPECT_EQ(Counts().listHasForm.load(), 0u);
    EXPECT_EQ(Counts().listForEach.load(), 2u) << "the stored list, and the found list as it is set";
    // Every fifth artifact is stored, 600 in all, so 2400 remain for the found list.
    EXPECT_EQ(Added(w.listFound).size(), static_cast<std::size_t>(kArtifacts - kArtifacts / 5));
}

// What the storages hold is not compared against any other list, so the only walks are those over
// the storages and over the list being replaced.
TEST_F(BulkRescan, StoredRescanAsksNoList) {
    for (auto* item : artifacts)
        w.world.SetupItem(vault, item, 1);
    Trovehold::RescanStoredArtifacts();
    EXPECT_EQ(Counts().listHasForm.load(), 0u);
    EXPECT_EQ(Counts().listForEach.load(), 2u) << "the storage list, and the stored list as it is set";
    // All 3000 must arrive, so the low number of calls is not the result of skipped work.
    EXPECT_EQ(Added(w.listStored).size(), static_cast<std::size_t>(kArtifacts));
}

} // namespace
