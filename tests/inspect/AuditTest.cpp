// The audit's verdicts: a small world set up directly, without the plug-in,
// in each situation the audit tells apart.

#include "inspect/Audit.h"
#include "ModWorld.h"
#include "SessionWorld.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <functional>

namespace {

using sim::audit::Context;
using sim::audit::Place;
using sim::audit::Verdict;

struct AuditWorld : support::ModWorld {
    AuditWorld() {
        home = Home("Breezehome");
        homeChest = Chest(home);
        storage = world.PlaceReference(cellStorageBase, home);
        listPersistentStorage->AddForm(storage);
        vault = Chest(outdoors);
        roadsideChest = Chest(outdoors);
        follower = Follower(outdoors);
        stranger = Person(outdoors, false);
        mannequin = world.PlaceActor(holderBase, home);
        displayCase = world.PlaceReference(deferringBase, home);
        ring = Artifact("Ring");
        sim::audit::ScanRegistry(world, false);
    }

    void Register(RE::TESObjectREFR* ref) { listPersistentStorage->AddForm(ref); }
    void Give(RE::TESObjectREFR* ref, std::int32_t count = 1) { world.SetupItem(ref, ring, count); }
    void Moved(Context& c, RE::FormID from, RE::FormID to) { c.lastMoves[ring->GetFormID()] = {from, to}; }

    sim::audit::Finding AuditRing(const Context& context) {
        auto findings = sim::audit::Run(
            world, {listNew, listFound, listStored, listPersistentStorage, homeKeyword, cellStorageBase},
            context);
        for (auto& f : findings)
            if (f.artifact == ring)
                return f;
        ADD_FAILURE() << "the ring is not audited";
        return {};
    }

    RE::TESObjectCELL* home = nullptr;
    RE::TESObjectREFR *homeChest = nullptr, *storage = nullptr, *vault = nullptr, *roadsideChest = nullptr;
    RE::TESObjectREFR *mannequin = nullptr, *displayCase = nullptr;
    RE::Actor *follower = nullptr, *stranger = nullptr;
    RE::TESObjectMISC* ring = nullptr;
};

constexpr RE::FormID kPlayer = 0x14;

struct Situation {
    const char* name;
    std::function<void(AuditWorld&, Context&)> setUp;
    Verdict verdict;
    const char* belongs;
    const char* reason; // part of the reason; empty when it agrees
};

std::ostream& operator<<(std::ostream& out, const Situation& s) {
    return out << s.name;
}

class AuditVerdict : public ::testing::TestWithParam<Situation> {};

TEST_P(AuditVerdict, NamesTheListItBelongsInAndWhy) {
    auto& s = GetParam();
    AuditWorld w;
    Context context;
    s.setUp(w, context);
    auto f = w.AuditRing(context);
    EXPECT_EQ(sim::audit::VerdictName(f.verdict), std::string(sim::audit::VerdictName(s.verdict)))
        << f.reason;
    EXPECT_EQ(f.belongs, s.belongs);
    if (*s.reason)
        EXPECT_NE(f.reason.find(s.reason), std::string::npos) << f.reason;
    else
        EXPECT_EQ(f.reason, "");
}

INSTANTIATE_TEST_SUITE_P(Audit, AuditVerdict,
                         ::testing::Values(Situation{"CarriedAndFound",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Give(w.player);
                                                         w.listFound->AddForm(w.ring);
                                                         w.Moved(c, 0, kPlayer);
                                                     },
                                                     Verdict::Agrees, "found", ""},
                                           Situation{"LentToAFollower",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Give(w.follower);
                                                         w.listFound->AddForm(w.ring);
                                                         w.Moved(c, kPlayer, w.follower->GetFormID());
                                                     },
                                                     Verdict::Agrees, "found", ""},
                                           Situation{"HeldByAMannequinWithItsCopy",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Give(w.mannequin);
                                                         w.Give(w.storage);
                                                         w.listStored->AddForm(w.ring);
                                                         w.Moved(c, kPlayer, w.mannequin->GetFormID());
                                                     },
                                                     Verdict::Agrees, "stored", ""},
                                           Situation{"InADisplayCaseTheStorageNeverReads",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Give(w.displayCase);
                                                         w.listNew->AddForm(w.ring);
                                                         w.Moved(c, w.roadsideChest->GetFormID(),
                                                                 w.displayCase->GetFormID());
                                                     },
                                                     Verdict::Agrees, "new", ""},
                                           Situation{"InTwoLists",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Register(w.vault);
                                                         w.Give(w.vault);
                                                         w.listNew->AddForm(w.ring);
                                                         w.listStored->AddForm(w.ring);
                                                         w.Moved(c, w.roadsideChest->GetFormID(),
                                                                 w.vault->GetFormID());
                                                     },
                                                     Verdict::Rule, "stored",
                                                     "in two lists: the rules add it to stored without "
                                                     "taking it out of new"},
                                           Situation{"ListedByTheDataFile",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Give(w.player);
                                                         w.listNew->forms.push_back(w.ring);
                                                         w.listFound->AddForm(w.ring);
                                                         w.Moved(c, 0, kPlayer);
                                                     },
                                                     Verdict::Rule, "found", "the data file puts it in new"},
                                           Situation{"InAHomeWhoseStorageHasNoCopyYet",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Give(w.homeChest);
                                                         w.listStored->AddForm(w.ring);
                                                         w.Moved(c, kPlayer, w.homeChest->GetFormID());
                                                     },
                                                     Verdict::Rule, "stored",
                                                     "the storage in Breezehome has no copy yet"},
                                           Situation{"TakenOutOfAHomeWhoseStorageKeepsItsCopy",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Give(w.player);
                                                         w.Give(w.storage);
                                                         w.listStored->AddForm(w.ring);
                                                         w.Moved(c, w.homeChest->GetFormID(),
                                                                 w.follower->GetFormID());
                                                     },
                                                     Verdict::Rule, "found", "keeps a copy of what left"},
                                           Situation{"NeverListed",
                                                     [](AuditWorld& w, Context&) { w.Give(w.player); },
                                                     Verdict::Rule, "found",
                                                     "in no list: nothing has listed it"},
                                           Situation{"LeftEveryList",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Give(w.player);
                                                         c.listedAt[w.ring->GetFormID()] = 0;
                                                     },
                                                     Verdict::Drift, "found",
                                                     "it was in a list earlier and is in none now"},
                                           Situation{"DroppedByARescan",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Give(w.stranger);
                                                         c.listedAt[w.ring->GetFormID()] = 0;
                                                         c.rescans = 1;
                                                     },
                                                     Verdict::Rule, "new",
                                                     "a rescan took it out of its list"},
                                           Situation{
                                               "WaitingForDeferredWork",
                                               [](AuditWorld& w, Context& c) {
                                                   w.Give(w.player);
                                                   w.listNew->AddForm(w.ring);
                                                   w.Moved(c, 0, kPlayer);
                                                   c.pendingTasks = 1;
                                               },
                                               Verdict::Rule, "found",
                                               "deferred work of the plug-in is still waiting (1 task(s))"},
                                           Situation{"MovedIntoAHomeWhileItsMenuIsOpen",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.world.EnterCell(w.home);
                                                         w.world.OpenContainerMenu(w.homeChest);
                                                         w.Give(w.homeChest);
                                                         w.listFound->AddForm(w.ring);
                                                         w.Moved(c, kPlayer, w.homeChest->GetFormID());
                                                     },
                                                     Verdict::Rule, "stored",
                                                     "a container menu is open in the home"},
                                           Situation{"NotMovedSinceTheRegistryWasBuilt",
                                                     [](AuditWorld& w, Context&) {
                                                         w.Give(w.player);
                                                         w.listNew->AddForm(w.ring);
                                                     },
                                                     Verdict::Rule, "found",
                                                     "it has not moved since the registry was built"},
                                           Situation{"PickedUpButStillNew",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Give(w.player);
                                                         w.listNew->AddForm(w.ring);
                                                         w.Moved(c, 0, kPlayer);
                                                     },
                                                     Verdict::Drift, "found",
                                                     "no rule leaves it there: it belongs in found, the "
                                                     "lists say new"},
                                           Situation{"CountedFromOddChangeEntries",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.world.AddChangeEntry(w.player, w.ring, -1, false);
                                                         w.world.AddChangeEntry(w.player, w.ring, 2, false);
                                                         w.listNew->AddForm(w.ring);
                                                         w.Moved(c, 0, kPlayer);
                                                     },
                                                     Verdict::Rule, "found", "odd change entries"},
                                           Situation{"HeldInAStorageRegisteredAfterwards",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Give(w.vault);
                                                         w.Register(w.vault);
                                                         w.listNew->AddForm(w.ring);
                                                         w.Moved(c, kPlayer, w.roadsideChest->GetFormID());
                                                     },
                                                     Verdict::Rule, "stored",
                                                     "a registered storage held it before it was registered"},
                                           Situation{"PickedUpWhileStored",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Give(w.player);
                                                         w.listStored->AddForm(w.ring);
                                                         w.Moved(c, 0, kPlayer);
                                                     },
                                                     Verdict::Rule, "found", "or was picked up while stored"},
                                           Situation{"PutAwayByAFollower",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Give(w.roadsideChest);
                                                         w.listFound->AddForm(w.ring);
                                                         w.Moved(c, w.follower->GetFormID(),
                                                                 w.roadsideChest->GetFormID());
                                                     },
                                                     Verdict::Rule, "new",
                                                     "its last move did not come from the player"},
                                           Situation{"BroughtToThePlayerByAnEventThatMovedNothing",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Give(w.roadsideChest);
                                                         w.listFound->AddForm(w.ring);
                                                         w.Moved(c, 0x00ABCDEF, kPlayer);
                                                     },
                                                     Verdict::Rule, "new",
                                                     "brought it to the player, who holds none"},
                                           Situation{"PutAwayByThePlayerButStillFound",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Give(w.roadsideChest);
                                                         w.listFound->AddForm(w.ring);
                                                         w.Moved(c, kPlayer, w.roadsideChest->GetFormID());
                                                     },
                                                     Verdict::Drift, "new", "the lists say found"},
                                           Situation{"HandedToSomeoneWhoDoesNotFollow",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Give(w.stranger);
                                                         w.listFound->AddForm(w.ring);
                                                         w.Moved(c, kPlayer, w.stranger->GetFormID());
                                                     },
                                                     Verdict::Rule, "new",
                                                     "an actor who does not follow the player holds it"},
                                           Situation{"CarriedByANewFollowerOnly",
                                                     [](AuditWorld& w, Context& c) {
                                                         w.Give(w.follower);
                                                         w.listNew->AddForm(w.ring);
                                                         w.Moved(c, w.roadsideChest->GetFormID(),
                                                                 w.follower->GetFormID());
                                                     },
                                                     Verdict::Rule, "found", "only a follower carries it"},
                                           Situation{
                                               "DroppedWhileItsStorageWasUnloaded",
                                               [](AuditWorld& w, Context& c) {
                                                   auto vault = w.vault->GetFormID();
                                                   w.Register(w.vault);
                                                   w.Give(w.vault);
                                                   w.listNew->AddForm(w.ring);
                                                   c.storageSince[vault] = 0;
                                                   c.lastMoves[w.ring->GetFormID()] = {kPlayer, vault, 1};
                                                   c.storageUnloadedAt[vault] = 2;
                                               },
                                               Verdict::Rule, "stored",
                                               "the storage that makes it stored has been in an unloaded "
                                               "cell since it last moved"},
                                           Situation{
                                               "DroppedWhileItsHomeWasUnloaded",
                                               [](AuditWorld& w, Context& c) {
                                                   w.Give(w.homeChest);
                                                   w.Give(w.storage);
                                                   w.listNew->AddForm(w.ring);
                                                   w.Moved(c, kPlayer, w.homeChest->GetFormID());
                                                   c.storageUnloadedAt[w.storage->GetFormID()] = 1;
                                               },
                                               Verdict::Rule, "stored",
                                               "the storage that makes it stored has been in an unloaded "
                                               "cell since it last moved"},
                                           Situation{"LeftOutOfStoredAfterItsStorageLoadedAgain",
                                                     [](AuditWorld& w, Context& c) {
                                                         auto vault = w.vault->GetFormID();
                                                         w.Register(w.vault);
                                                         w.Give(w.vault);
                                                         w.listNew->AddForm(w.ring);
                                                         c.storageSince[vault] = 0;
                                                         c.storageUnloadedAt[vault] = 1;
                                                         c.lastMoves[w.ring->GetFormID()] = {kPlayer, vault,
                                                                                             2};
                                                     },
                                                     Verdict::Drift, "stored", "no rule leaves it there"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Audit, ListsEveryPlaceOfAnArtifact) {
    AuditWorld w;
    w.Give(w.player, 2);
    w.Give(w.follower);
    w.Give(w.storage);
    auto* loose = w.world.PlaceReference(w.ring, w.home);
    w.Give(w.displayCase, 0); // an entry whose count is 0 is no place
    w.listStored->AddForm(w.ring);
    auto f = w.AuditRing({});
    std::vector<std::pair<Place::Kind, RE::FormID>> places;
    for (auto& p : f.places)
        places.emplace_back(p.kind, p.ref);
    EXPECT_EQ(places, (std::vector<std::pair<Place::Kind, RE::FormID>>{
                          {Place::Kind::Player, w.player->GetFormID()},
                          {Place::Kind::Storage, w.storage->GetFormID()},
                          {Place::Kind::Follower, w.follower->GetFormID()},
                          {Place::Kind::Floor, loose->GetFormID()}}));
    ASSERT_FALSE(f.places.empty());
    EXPECT_EQ(f.places.front().count, 2);
    EXPECT_TRUE(f.places[1].home);
    EXPECT_EQ(f.belongs, "stored") << "it lies loose in a home that has a storage";
    EXPECT_EQ(f.verdict, Verdict::Agrees) << f.reason;
}

// An artifact left in a cell the player walked away from: the cell unloaded,
// its references are freed and only kept as records, and the audit must still
// place it there.
struct LeftBehind {
    const char* name;
    bool home; // left in the home, else in an inn
    std::function<RE::TESObjectREFR*(AuditWorld&, RE::TESObjectCELL*)> put; // where the ring is left
    Place::Kind kind;
    const char* belongs; // and the one list that holds it
};

std::ostream& operator<<(std::ostream& out, const LeftBehind& l) {
    return out << l.name;
}

class AuditOfAnUnloadedCell : public ::testing::TestWithParam<LeftBehind> {};

TEST_P(AuditOfAnUnloadedCell, PlacesTheArtifactWhereItWasLeft) {
    auto& l = GetParam();
    AuditWorld w;
    auto* cell = l.home ? w.home : w.Interior("Bannered Mare");
    w.world.EnterCell(cell);
    auto* where = l.put(w, cell);
    const auto whereID = where->GetFormID();
    auto* list = std::string(l.belongs) == "stored" ? w.listStored : w.listNew;
    list->AddForm(w.ring);
    Context context;
    w.Moved(context, kPlayer, whereID);
    w.world.EnterCell(w.outdoors);
    ASSERT_TRUE(w.world.IsUnloaded(whereID)) << "the player walked away, and the cell unloaded";

    auto f = w.AuditRing(context);
    auto place =
        std::find_if(f.places.begin(), f.places.end(), [&](const Place& p) { return p.ref == whereID; });
    ASSERT_NE(place, f.places.end()) << "the ring lies in an unloaded cell, and the audit does not place it";
    EXPECT_EQ(place->kind, l.kind);
    EXPECT_EQ(place->cell, cell);
    EXPECT_EQ(place->home, l.home);
    EXPECT_TRUE(place->unloaded);
    EXPECT_EQ(place->count, 1);
    EXPECT_EQ(f.belongs, l.belongs);
    EXPECT_EQ(f.verdict, Verdict::Agrees) << f.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Audit, AuditOfAnUnloadedCell,
    ::testing::Values(LeftBehind{"InAChestOfAHome", true,
                                 [](AuditWorld& w, RE::TESObjectCELL*) {
                                     w.Give(w.homeChest);
                                     w.Give(w.storage);
                                     return w.homeChest;
                                 },
                                 Place::Kind::Container, "stored"},
                      LeftBehind{"WithAMannequinOfAHome", true,
                                 [](AuditWorld& w, RE::TESObjectCELL*) -> RE::TESObjectREFR* {
                                     w.Give(w.mannequin);
                                     w.Give(w.storage);
                                     return w.mannequin;
                                 },
                                 Place::Kind::Actor, "stored"},
                      LeftBehind{"OnTheFloorOfAHome", true,
                                 [](AuditWorld& w, RE::TESObjectCELL* cell) {
                                     w.Give(w.storage);
                                     return w.world.PlaceReference(w.ring, cell);
                                 },
                                 Place::Kind::Floor, "stored"},
                      LeftBehind{"InAChestOfAnInn", false,
                                 [](AuditWorld& w, RE::TESObjectCELL* cell) {
                                     auto* chest = w.Chest(cell);
                                     w.Give(chest);
                                     return chest;
                                 },
                                 Place::Kind::Container, "new"},
                      LeftBehind{"WithSomeoneOfAnInn", false,
                                 [](AuditWorld& w, RE::TESObjectCELL* cell) -> RE::TESObjectREFR* {
                                     auto* innkeeper = w.Person(cell, false);
                                     w.Give(innkeeper);
                                     return innkeeper;
                                 },
                                 Place::Kind::Actor, "new"},
                      LeftBehind{"InARegisteredChestOfAnInn", false,
                                 [](AuditWorld& w, RE::TESObjectCELL* cell) {
                                     auto* chest = w.Chest(cell);
                                     w.Register(chest);
                                     w.Give(chest);
                                     return chest;
                                 },
                                 Place::Kind::Storage, "stored"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Audit, FollowsTheKeywordDistributionStateItIsGiven) {
    AuditWorld w;
    auto* tagged = w.Artifact("Tagged Gem");
    tagged->AddKeyword(w.otherKeyword);
    // Before the distribution a misc item's own keywords keep it out.
    sim::audit::ScanRegistry(w.world, false);
    auto before = sim::audit::Run(w.world, {w.listNew, w.listFound, w.listStored}, {}).size();
    sim::audit::ScanRegistry(w.world, true);
    auto after = sim::audit::Run(w.world, {w.listNew, w.listFound, w.listStored}, {}).size();
    EXPECT_EQ(after, before + 1);
}

// Random play against the plug-in, audited after every step: the plug-in
// follows its rules, so whatever the audit flags must follow from them.
class AuditOfRandomPlay : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(AuditOfRandomPlay, FindsNoDrift) {
    using support::Op;
    support::SessionWorld session;
    auto& w = session.w;
    const sim::audit::ModLists lists{w.listNew,     w.listFound,      w.listStored, w.listPersistentStorage,
                                     w.homeKeyword, w.cellStorageBase};
    Context context;
    std::array<Context, 2> saved;
    w.world.onContainerChanged = [&](const RE::TESContainerChangedEvent& e) { context.Moved(e); };
    auto notes = w.world.Notifications().size();
    std::vector<std::string> played;
    std::size_t flagged = 0;
    for (auto& step : support::MakeSteps(GetParam(), 1500, support::kEveryMove)) {
        auto what = session.Play(step);
        played.push_back(fmt::format("{:<16} {}", support::OpName(step.op), what));
        bool acted = !what.starts_with("-");
        if (acted && step.op == Op::Save)
            saved[step.a % saved.size()] = context;
        if (acted && step.op == Op::Load)
            context = saved[step.a % saved.size()];
        bool rescanned = step.op == Op::Settle || what.starts_with("RescanFound") ||
                         what.starts_with("RescanStored") || w.world.Notifications().size() != notes;
        notes = w.world.Notifications().size();
        context.Stepped(w.world, lists, rescanned);
        context.pendingTasks = w.world.PendingTimers();
        for (auto& f : sim::audit::Run(w.world, lists, context)) {
            flagged += f.verdict == Verdict::Rule;
            if (f.verdict != Verdict::Drift)
                continue;
            std::string recent;
            for (auto i = played.size() > 10 ? played.size() - 10 : 0; i < played.size(); ++i)
                recent += played[i] + "\n";
            std::string places;
            for (auto& p : f.places)
                places += fmt::format(" {} {:08X}{}{} x{};", sim::audit::KindName(p.kind), p.ref,
                                      p.home ? " home" : "", p.unloaded ? " unloaded" : "", p.count);
            FAIL() << fmt::format("{:08X} belongs in {}: {}\nplaces:{}\nafter:\n{}", f.artifact->GetFormID(),
                                  f.belongs, f.reason, places, recent);
        }
    }
    session.Drain();
    EXPECT_GT(flagged, 0u) << "random play leaves some lists behind for a while";
}

INSTANTIATE_TEST_SUITE_P(Seeds, AuditOfRandomPlay, ::testing::Range<std::uint32_t>(1, 9));

} // namespace
