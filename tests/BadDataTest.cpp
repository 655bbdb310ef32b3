// Broken game data and odd events: null event fields, references without a
// cell, list entries that no longer resolve, storages that are no references.
// Each leaves the lists, every inventory and the storage state as they were.

#include "ModWorld.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/EventListener.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <set>

namespace {

using namespace std::chrono_literals;
using Message = SKSE::MessagingInterface;

constexpr RE::FormID kGone = 0xFF00FFF0; // names no form

// Everything a row may not change, in a form that compares.
struct State {
    std::map<RE::FormID, std::set<RE::FormID>> lists;
    std::map<RE::FormID, std::map<RE::FormID, std::int32_t>> inventories;
    RE::TESObjectREFR* currentStorage;
    std::set<RE::FormID> storageMap;
    std::size_t notifications;
    bool operator==(const State&) const = default;
};

class BadData : public ::testing::Test {
public:
    void SetUp() override {
        ring = w.Artifact("Ring");
        gem = w.Artifact("Gem");
        cup = w.Artifact("Cup");
        pearl = w.Artifact("Pearl");
        home = w.Home("Breezehome");
        chest = w.Chest(home);
        w.world.SetupItem(chest, ring, 1);
        w.world.SetupItem(w.player, gem, 1);
        follower = w.Follower(w.outdoors);
        w.world.SetupItem(follower, cup, 1);
        loosePearl = w.world.PlaceReference(pearl, home);
        w.StartPlugin();
        vm = &w.skse.StartVirtualMachine();
        w.StartGame();
        w.world.EnterCell(home);
        for (auto* native : {"RescanStoredArtifacts", "RescanFoundArtifacts", "RescanNewArtifacts"})
            Call(native);
        Drain();
        ASSERT_NE(Trovehold::currentCellStorage, nullptr);
    }

    void Call(const char* native, std::vector<RE::BSScript::Variable> args = {}) {
        vm->Call("TroveholdPlayer", native, args);
    }
    void Drain() {
        w.world.AdvanceTime(4000ms);
        ASSERT_EQ(w.world.PendingTimers(), 0u);
    }
    // Takes the ring out of the home without an event, so that any
    // synchronisation that runs shows in the storage.
    void Unsettle() { w.world.SetupItem(chest, ring, -1); }
    void SendContainerChanged(RE::FormID from, RE::FormID to, RE::FormID item, RE::FormID reference = 0) {
        RE::TESContainerChangedEvent event{from, to, item, 1, RE::ObjectRefHandle(reference), 0};
        w.world.EventHolder().containerChanged.SendEvent(&event);
    }
    RE::TESObjectREFR* Storage() { return Trovehold::currentCellStorage; }

    State Snapshot() {
        State s;
        for (auto* list : {w.listNew, w.listFound, w.listStored, w.listPersistentStorage})
            for (auto id : list->AddedIDs())
                s.lists[list->GetFormID()].insert(id);
        for (auto* ref : w.world.References())
            for (auto* item : {ring, gem, cup, pearl})
                if (auto n = w.world.CountOf(ref, item))
                    s.inventories[ref->GetFormID()][item->GetFormID()] = n;
        // What the game keeps of the references of a cell that unloaded (their
        // bases hold none of these items).
        for (auto& [cell, kept] : w.world.UnloadedReferences())
            for (auto& ref : kept)
                for (auto& entry : ref.entries)
                    if (entry.delta)
                        s.inventories[ref.formID][entry.object] += entry.delta;
        s.currentStorage = Trovehold::currentCellStorage;
        s.storageMap.insert(Trovehold::persistentStorageMap.begin(), Trovehold::persistentStorageMap.end());
        s.notifications = w.world.Notifications().size();
        return s;
    }
    std::vector<std::string> Complaints() {
        std::vector<std::string> lines;
        for (auto& line : w.sandbox.LogLines())
            if (line.starts_with("[warning]") || line.starts_with("[error]") ||
                line.starts_with("[critical]"))
                lines.push_back(line);
        return lines;
    }

    support::ModWorld w;
    sim::VirtualMachine* vm = nullptr;
    RE::TESObjectMISC *ring, *gem, *cup, *pearl;
    RE::TESObjectCELL* home;
    RE::TESObjectREFR *chest, *loosePearl;
    RE::Actor* follower;
};

struct Row {
    const char* name;
    std::function<void(BadData&)> prepare;                  // makes the bad data; not judged
    std::function<void(BadData&)> act;                      // must change nothing
    std::function<std::string(BadData&)> warning = nullptr; // the one line it logs, if any
};

class BadDataRows : public BadData, public ::testing::WithParamInterface<Row> {};

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.name;
}

TEST_P(BadDataRows, GiveTheNeutralResult) {
    auto& row = GetParam();
    if (row.prepare)
        row.prepare(*this);
    auto before = Snapshot();
    auto warning = row.warning ? row.warning(*this) : std::string();
    auto complaints = Complaints().size();
    row.act(*this);
    Drain();
    EXPECT_EQ(Snapshot(), before);
    auto logged = Complaints();
    logged.erase(logged.begin(), logged.begin() + static_cast<std::ptrdiff_t>(complaints));
    EXPECT_EQ(logged, warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{warning});
    EXPECT_EQ(w.world.Counts().offMainThread.load(), 0u);
}

template <class Event> void Send(RE::BSTEventSource<Event>& source, Event event) {
    ASSERT_TRUE(
        source.HasSink(static_cast<RE::BSTEventSink<Event>*>(Trovehold::EventListener::GetSingleton())))
        << "the row would prove nothing";
    source.SendEvent(&event);
}

INSTANTIATE_TEST_SUITE_P(
    Events, BadDataRows,
    ::testing::Values(
        Row{"ActivationWithoutActivatingReference", [](BadData& t) { t.Unsettle(); },
            [](BadData& t) {
                Send(t.w.world.EventHolder().activate,
                     RE::TESActivateEvent{RE::NiPointer<RE::TESObjectREFR>(t.loosePearl), {}});
            }},
        Row{"ActivationOfNothing", [](BadData& t) { t.Unsettle(); },
            [](BadData& t) {
                Send(t.w.world.EventHolder().activate,
                     RE::TESActivateEvent{{}, RE::NiPointer<RE::TESObjectREFR>(t.w.player)});
            }},
        Row{"ActivationOfAReferenceWithoutBase",
            [](BadData& t) {
                t.Unsettle();
                t.loosePearl->data.objectReference = nullptr;
            },
            [](BadData& t) { t.w.world.Activate(t.loosePearl, t.w.player); }},
        Row{"CellLoadedWithoutACell", [](BadData& t) { t.w.world.EnterCell(t.w.Home("Honeyside"), false); },
            [](BadData& t) { Send(t.w.world.EventHolder().cellFullyLoaded, RE::TESCellFullyLoadedEvent{}); }},
        Row{"LocationChangeWithoutActor",
            [](BadData& t) { t.w.world.SetTeammate(t.w.Person(t.w.outdoors, true), true); },
            [](BadData& t) {
                Send(t.w.world.EventHolder().actorLocationChange, RE::TESActorLocationChangeEvent{});
            }},
        Row{"LocationChangeOfAnotherActor",
            [](BadData& t) { t.w.world.SetTeammate(t.w.Person(t.w.outdoors, true), true); },
            [](BadData& t) { t.w.world.ChangeLocation(t.follower, t.home->GetLocation()); }},
        Row{"ContainerMenuWithoutTarget", [](BadData& t) { t.Unsettle(); },
            [](BadData& t) {
                t.w.world.OpenContainerMenu(nullptr);
                t.w.world.CloseContainerMenu();
            }},
        Row{"ContainerMenuOnAReferenceWithoutCell", [](BadData& t) { t.Unsettle(); },
            [](BadData& t) {
                t.w.world.OpenContainerMenu(t.w.Chest(nullptr));
                t.w.world.CloseContainerMenu();
            }},
        Row{"ClosingAMenuThatNeverOpened", [](BadData& t) { t.Unsettle(); },
            [](BadData& t) { t.w.world.CloseContainerMenu(); }},
        Row{"ItemFromAContainerThatIsGone", nullptr,
            [](BadData& t) { t.SendContainerChanged(kGone, sim::kPlayerFormID, t.ring->GetFormID()); }},
        Row{"ItemIntoAContainerThatIsGone", nullptr,
            [](BadData& t) { t.SendContainerChanged(sim::kPlayerFormID, kGone, t.gem->GetFormID()); }},
        Row{"ItemOutOfAContainerThatIsGone", nullptr,
            [](BadData& t) { t.SendContainerChanged(kGone, 0, t.ring->GetFormID()); }},
        Row{"ItemDroppedByAContainerThatIsGone", nullptr,
            [](BadData& t) { t.SendContainerChanged(kGone, 0, t.ring->GetFormID(), kGone); }},
        Row{"ItemThatIsNoForm", nullptr,
            [](BadData& t) { t.SendContainerChanged(t.chest->GetFormID(), sim::kPlayerFormID, kGone); }},
        Row{"ItemThatIsACell", nullptr,
            [](BadData& t) {
                t.SendContainerChanged(t.chest->GetFormID(), sim::kPlayerFormID, t.home->GetFormID());
            }},
        Row{"ItemFromNowhereToNowhere", nullptr,
            [](BadData& t) { t.SendContainerChanged(0, 0, t.ring->GetFormID()); }},
        Row{"ItemFromAChestWithoutCell",
            [](BadData& t) {
                t.chest->parentCell = nullptr;
                std::erase(t.home->references, t.chest);
            },
            [](BadData& t) { t.SendContainerChanged(t.chest->GetFormID(), 0, t.ring->GetFormID()); }}));

INSTANTIATE_TEST_SUITE_P(
    Data, BadDataRows,
    ::testing::Values(
        Row{"CurrentStorageWithoutCell",
            [](BadData& t) {
                t.Unsettle();
                std::erase(t.home->references, t.Storage());
                t.Storage()->parentCell = nullptr;
            },
            [](BadData& t) { t.Call("SyncCellStorage"); },
            [](BadData& t) {
                return fmt::format("[warning] Cell storage {:08X} has no parent cell, not synchronised",
                                   t.Storage()->GetFormID());
            }},
        Row{"StorageListEntryThatNoLongerResolves",
            [](BadData& t) { t.w.listPersistentStorage->TempForms().push_back(kGone); },
            [](BadData& t) {
                t.w.skse.SendMessage(Message::kPostLoadGame);
                t.w.world.EnterCell(t.home);
                t.Call("RescanStoredArtifacts");
                t.Call("SyncCellStorage");
            }},
        Row{"StorageListEntryThatIsNoReference",
            [](BadData& t) {
                t.w.listPersistentStorage->AddDataFileForm(t.w.chestBase);
                t.w.skse.SendMessage(Message::kPostLoadGame);
            },
            [](BadData& t) {
                t.w.world.EnterCell(t.home);
                t.Call("RescanStoredArtifacts");
                t.Call("SyncCellStorage");
                // As if the item left or reached that storage.
                t.SendContainerChanged(t.w.chestBase->GetFormID(), sim::kPlayerFormID, t.gem->GetFormID());
                t.SendContainerChanged(t.w.chestBase->GetFormID(), 0, t.ring->GetFormID());
            }},
        Row{"StorageListHoldingAList",
            [](BadData& t) {
                t.w.listPersistentStorage->AddDataFileForm(t.w.listFound);
                t.w.skse.SendMessage(Message::kPostLoadGame);
            },
            [](BadData& t) {
                t.w.world.EnterCell(t.home);
                t.Call("RescanStoredArtifacts");
                t.Call("SyncCellStorage");
            }},
        Row{"ListEntriesThatNoLongerResolve",
            [](BadData& t) {
                for (auto* list : {t.w.listNew, t.w.listFound, t.w.listStored})
                    list->TempForms().push_back(kGone);
            },
            [](BadData& t) {
                t.Call("RescanNewArtifacts");
                t.Call("SyncCellStorage");
                t.SendContainerChanged(sim::kPlayerFormID, t.chest->GetFormID(), kGone);
            }},
        Row{"RegisteringNone", nullptr,
            [](BadData& t) { t.Call("RegisterPersistentStorage", {RE::BSScript::Variable{}}); }},
        Row{"ListedStorageWithoutCell",
            [](BadData& t) {
                std::erase(t.home->references, t.Storage());
                t.Storage()->parentCell = nullptr;
                t.w.world.EnterCell(t.w.outdoors);
            },
            [](BadData& t) { t.w.world.EnterCell(t.home, false); }}));

} // namespace
