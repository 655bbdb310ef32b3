// The plug-in's operations at the scale of a big load order, each beside the
// floor it is judged against, with the game calls each one makes.
//
//   trovehold-bench [--scale=small|medium|large|<artifacts>] [--seed=N] [benchmark flags]

#include "Flags.h"
#include "Harness.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/EventListener.h"
#include "Trovehold/FoundList.h"
#include "Trovehold/Registry.h"
#include "Trovehold/Rescan.h"
#include "Trovehold/Selection.h"
#include "Trovehold/StorageSync.h"
#include "Util/FormLists.h"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <unordered_map>

namespace {

using bench::Game;
using bench::Meter;
using bench::PluginScope;
using benchmark::Counter;
using benchmark::State;

std::unique_ptr<Game> game;
constexpr RE::FormID kNoSuchForm = 0xFE00DEAD;

constexpr RE::FormType kScanned[] = {
    RE::FormType::Weapon,      RE::FormType::Armor,      RE::FormType::Book,   RE::FormType::Misc,
    RE::FormType::AlchemyItem, RE::FormType::Ingredient, RE::FormType::SoulGem};

std::size_t ScannedForms() {
    std::size_t n = 0;
    for (auto type : kScanned)
        n += game->world.Data().GetFormArray(type).size();
    return n;
}

RE::BSTEventSource<RE::TESContainerChangedEvent>& ContainerChangedSource() {
    return game->world.EventHolder().containerChanged;
}
RE::BSTEventSink<RE::TESContainerChangedEvent>* PluginSink() {
    return Trovehold::EventListener::GetSingleton();
}

void ReportCalls(State& state, const bench::Calls& calls) {
    for (std::size_t i = 0; i < bench::kCallNames.size(); ++i)
        state.counters[bench::kCallNames[i]] =
            Counter(static_cast<double>(calls.n[i]), Counter::kAvgIterations);
}

// Bulk work runs once in a while, after the game has done much else, so it is
// timed from a cold cache; event handling runs all the time and is timed warm.
// Warm runs of bulk work would also make a larger world look slower per item
// than it is, each time its data outgrows a level of the cache.
enum class Cache { Warm, Cold };

void EvictCaches() {
    static std::vector<char> buffer(64u << 20, 1);
    for (std::size_t i = 0; i < buffer.size(); i += 64)
        ++buffer[i];
    benchmark::ClobberMemory();
}

// Under Valgrind (--counts) each benchmark runs once and Callgrind counts the
// run alone: instructions and simulated cache misses, which the machine's other
// load cannot move. A cold run starts from a cache the eviction emptied; a warm
// one from the cache its first run left.
bool counting = false;
std::string currentBenchmark;

template <class Op> void CountedRun(Cache cache, const std::function<void()>& arrange, Op&& op) {
    if (arrange)
        arrange();
    CALLGRIND_START_INSTRUMENTATION;
    if (cache == Cache::Cold) {
        EvictCaches();
    } else {
        op();
        if (arrange)
            arrange();
    }
    CALLGRIND_ZERO_STATS;
    op();
    CALLGRIND_DUMP_STATS_AT(currentBenchmark.c_str());
    CALLGRIND_STOP_INSTRUMENTATION;
}

// Times op; arrange (if any) and the cache eviction run untimed and unmetered
// before each run.
template <class Op>
void Measure(State& state, Meter& meter, Cache cache, const std::function<void()>& arrange, Op&& op) {
    if (counting) {
        for (auto _ : state) {
            meter.Start();
            CountedRun(cache, arrange, op);
            meter.Stop();
        }
        return;
    }
    if (cache == Cache::Warm && !arrange) {
        meter.Start();
        for (auto _ : state)
            op();
        meter.Stop();
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        if (arrange)
            arrange();
        if (cache == Cache::Cold)
            EvictCaches();
        meter.Start();
        state.ResumeTiming();
        op();
        state.PauseTiming();
        meter.Stop();
        state.ResumeTiming();
    }
}

// --- Registry ----------------------------------------------------------------------

void ForgetRegistry() {
    PluginScope scope;
    decltype(Trovehold::artifactMap)().swap(Trovehold::artifactMap);
    decltype(Trovehold::artifactFormTypes)().swap(Trovehold::artifactFormTypes);
    Trovehold::IndexArtifacts();
}

struct BuildKeywords {
    RE::BGSKeyword* include;
    RE::BGSKeyword* exclude;
    RE::BGSKeyword* armorRace;
};
BuildKeywords Keywords() {
    return {game->g.includeKeyword, game->g.excludeKeyword, game->g.armorRaceKeyword};
}

void RegistryInit(State& state) {
    // The build runs once per process; this reports the one run at start.
    for (auto _ : state)
        state.SetIterationTime(game->initSeconds);
    ReportCalls(state, game->initCalls);
    state.counters["forms"] = static_cast<double>(ScannedForms());
    state.counters["artifacts"] = static_cast<double>(Trovehold::artifactMap.size());
    state.counters["liveBytes"] = static_cast<double>(game->initLiveBytes);
}

void RegistryScan(State& state) {
    auto k = Keywords();
    auto* data = RE::TESDataHandler::GetSingleton();
    Meter meter;
    Measure(state, meter, Cache::Cold, ForgetRegistry, [&] {
        PluginScope scope;
        Trovehold::ScanArtifacts(data, false, k.include, k.exclude, k.armorRace);
    });
    meter.Report(state);
    auto forms = static_cast<double>(ScannedForms());
    auto artifacts = static_cast<double>(Trovehold::artifactMap.size());
    state.counters["forms"] = forms;
    state.counters["artifacts"] = artifacts;
    state.counters["bytesPerArtifact"] =
        static_cast<double>(meter.LiveBytes()) / static_cast<double>(state.iterations()) / artifacts;
}

// Reads what any build must read of a form (type, flags, keywords) and enters
// the same forms into the same kind of map; nothing else.
template <class T>
void FloorScan(const std::vector<RE::TESForm*>& forms, const std::vector<char>& accepted,
               std::unordered_map<RE::FormID, RE::TESForm*>& map, const BuildKeywords& k,
               std::uint64_t& sum) {
    for (std::size_t i = 0; i < forms.size(); ++i) {
        auto* form = static_cast<T*>(forms[i]);
        sum += static_cast<std::uint8_t>(form->GetFormType()) + form->GetFormFlags() + form->GetPlayable();
        if constexpr (std::is_same_v<T, RE::TESObjectWEAP>)
            sum += form->weaponData.flags.underlying() + form->weaponData.flags2.underlying();
        if constexpr (std::is_same_v<T, RE::TESObjectBOOK>)
            sum += form->data.flags;
        for (auto* keyword : form->GetKeywords())
            sum += (keyword == k.include) + 2 * (keyword == k.exclude);
        if (accepted[i])
            map.emplace(form->GetFormID(), form);
    }
}

void RegistryFloor(State& state) {
    auto k = Keywords();
    std::set<RE::FormID> artifacts;
    for (auto* a : game->g.artifacts)
        artifacts.insert(a->GetFormID());
    std::vector<std::vector<char>> accepted;
    for (auto type : kScanned) {
        auto& forms = game->world.Data().GetFormArray(type);
        accepted.emplace_back(forms.size());
        for (std::size_t i = 0; i < forms.size(); ++i)
            accepted.back()[i] = artifacts.count(forms[i]->GetFormID()) != 0;
    }
    auto& data = game->world.Data();
    std::unique_ptr<std::unordered_map<RE::FormID, RE::TESForm*>> map;
    std::uint64_t sum = 0;
    Meter meter;
    auto fresh = [&] {
        map.reset();
        map = std::make_unique<std::unordered_map<RE::FormID, RE::TESForm*>>();
    };
    Measure(state, meter, Cache::Cold, fresh, [&] {
        FloorScan<RE::TESObjectWEAP>(data.GetFormArray(kScanned[0]), accepted[0], *map, k, sum);
        FloorScan<RE::TESObjectARMO>(data.GetFormArray(kScanned[1]), accepted[1], *map, k, sum);
        FloorScan<RE::TESObjectBOOK>(data.GetFormArray(kScanned[2]), accepted[2], *map, k, sum);
        FloorScan<RE::TESObjectMISC>(data.GetFormArray(kScanned[3]), accepted[3], *map, k, sum);
        FloorScan<RE::AlchemyItem>(data.GetFormArray(kScanned[4]), accepted[4], *map, k, sum);
        FloorScan<RE::IngredientItem>(data.GetFormArray(kScanned[5]), accepted[5], *map, k, sum);
        FloorScan<RE::TESSoulGem>(data.GetFormArray(kScanned[6]), accepted[6], *map, k, sum);
        benchmark::DoNotOptimize(sum);
    });
    meter.Report(state);
    state.counters["forms"] = static_cast<double>(ScannedForms());
    state.counters["artifacts"] = static_cast<double>(map->size());
}

// The registry's test alone: every artifact and as many other items, mixed, from a
// cold cache, as a rescan or a home's synchronisation tests what it meets.
const std::vector<RE::TESForm*>& TestedItems() {
    static const std::vector<RE::TESForm*> items = [] {
        std::vector<RE::TESForm*> all;
        for (auto& [formID, form] : Trovehold::artifactMap)
            all.push_back(form);
        for (std::size_t i = 0, n = all.size(); i < n && i < game->g.others.size(); ++i)
            all.push_back(game->g.others[i]);
        std::mt19937 draw(7);
        std::shuffle(all.begin(), all.end(), draw);
        return all;
    }();
    return items;
}

void RegistryTest(State& state) {
    auto& items = TestedItems();
    std::size_t found = 0;
    Meter meter;
    Measure(state, meter, Cache::Cold, {}, [&] {
        PluginScope scope;
        for (auto* item : items)
            found += Trovehold::IsArtifact(item);
        benchmark::DoNotOptimize(found);
    });
    meter.Report(state);
    state.counters["tests"] = static_cast<double>(items.size());
}

// Its floor: what any test must read of each item, its form type and ID.
void RegistryTestFloor(State& state) {
    auto& items = TestedItems();
    std::uint64_t sum = 0;
    Meter meter;
    Measure(state, meter, Cache::Cold, {}, [&] {
        for (auto* item : items)
            sum += static_cast<std::uint8_t>(item->GetFormType()) + item->GetFormID();
        benchmark::DoNotOptimize(sum);
    });
    meter.Report(state);
    state.counters["tests"] = static_cast<double>(items.size());
}

// --- The container-changed event for an item that is no artifact -------------------------

// One hash look-up in the registry, delivered as the plug-in's sink is.
class FloorSink final : public RE::BSTEventSink<RE::TESContainerChangedEvent> {
public:
    RE::BSEventNotifyControl ProcessEvent(const RE::TESContainerChangedEvent* event,
                                          RE::BSTEventSource<RE::TESContainerChangedEvent>*) override {
        auto it = Trovehold::artifactMap.find(event->baseObj);
        benchmark::DoNotOptimize(it);
        return RE::BSEventNotifyControl::kContinue;
    }
};
FloorSink floorSink;

// Items moved about a lot that are no artifacts, taken in turn.
std::vector<RE::FormID> JunkIDs() {
    std::vector<RE::FormID> ids;
    auto& others = game->g.others;
    for (std::size_t i = 0; ids.size() < 1024; i += 37)
        ids.push_back(others[i % others.size()]->GetFormID());
    return ids;
}

template <class Deliver> void RunJunkEvents(State& state, Deliver deliver) {
    auto ids = JunkIDs();
    RE::TESContainerChangedEvent event{
        sim::kPlayerFormID, game->g.worldContainers[0]->GetFormID(), 0, 1, {}, 0};
    Meter meter;
    meter.Start();
    {
        PluginScope scope;
        std::size_t i = 0;
        for (auto _ : state) {
            event.baseObj = ids[i++ & 1023];
            deliver(event);
        }
    }
    meter.Stop();
    meter.Report(state);
}

void EventThroughSource(State& state) {
    RunJunkEvents(state, [](const auto& e) { ContainerChangedSource().SendEvent(&e); });
}

void EventFloorThroughSource(State& state) {
    auto& source = ContainerChangedSource();
    source.RemoveEventSink(PluginSink());
    source.AddEventSink(&floorSink);
    RunJunkEvents(state, [&](const auto& e) { source.SendEvent(&e); });
    source.RemoveEventSink(&floorSink);
    source.AddEventSink(PluginSink());
}

void EventSinkDirect(State& state) {
    auto* sink = PluginSink();
    auto* source = &ContainerChangedSource();
    benchmark::DoNotOptimize(sink);
    RunJunkEvents(state, [&](const auto& e) { sink->ProcessEvent(&e, source); });
}

void EventFloorDirect(State& state) {
    RE::BSTEventSink<RE::TESContainerChangedEvent>* sink = &floorSink;
    auto* source = &ContainerChangedSource();
    benchmark::DoNotOptimize(sink);
    RunJunkEvents(state, [&](const auto& e) { sink->ProcessEvent(&e, source); });
}

// --- OnContainerChanged, each kind of move at its costliest ----------------------------------

struct Scenario {
    Scenario(std::string move_, RE::TESBoundObject* item_, RE::FormID old_, RE::FormID new_,
             RE::FormID ref_ = 0, std::vector<RE::TESObjectREFR*> touched_ = {},
             std::function<void()> arrange_ = {}, double asks = 0, double reads = 0)
        : move(std::move(move_)), item(item_), oldContainer(old_), newContainer(new_), reference(ref_),
          touched(std::move(touched_)), arrange(std::move(arrange_)), allowedAsks(asks), allowedReads(reads) {
    }
    std::string move; // what the event reports, by where the item goes
    RE::TESBoundObject* item = nullptr;
    RE::FormID oldContainer = 0;
    RE::FormID newContainer = 0;
    RE::FormID reference = 0;
    // References whose count of the item the arrangement changes.
    std::vector<RE::TESObjectREFR*> touched;
    // Puts the world back in front of the event; none when the event changes nothing.
    std::function<void()> arrange;
    double allowedAsks = 0;  // inventory counts: storages, followers, player, the container at hand
    double allowedReads = 0; // whole-inventory reads (a synchronisation of the home)
    // A move that hands over to the home's synchronisation is bulk work.
    Cache Caching() const { return allowedReads > 0 ? Cache::Cold : Cache::Warm; }
};

void RunScenario(State& state, const Scenario& sc) {
    auto saved = game->Save(sc.item, sc.touched);
    Meter meter;
    auto send = [&] {
        PluginScope scope;
        game->SendContainerChanged(sc.oldContainer, sc.newContainer, sc.item, sc.reference);
    };
    Measure(state, meter, sc.Caching(), sc.arrange, send);
    game->Restore(saved);
    meter.Report(state);
    state.counters["allowedAsks"] = sc.allowedAsks;
    state.counters["allowedReads"] = sc.allowedReads;
    state.counters["allowedWalk"] = static_cast<double>(game->g.storages.size());
}

std::vector<Scenario> Scenarios() {
    auto& g = game->g;
    auto* G = game.get();
    // Lambdas below keep copies of these, not of the generated world.
    const std::vector<RE::TESObjectREFR*> storages(g.storages.begin(), g.storages.end());
    const std::vector<RE::TESObjectREFR*> followers(g.followers.begin(), g.followers.end());
    RE::TESObjectREFR* playerRef = g.player;
    RE::TESObjectREFR* homeStorage = g.homeStorage;
    RE::BGSListForm* listNew = g.listNew;
    RE::BGSListForm* listFound = g.listFound;
    RE::BGSListForm* listStored = g.listStored;
    const double S = static_cast<double>(storages.size());
    const double F = static_cast<double>(followers.size());
    // The sync a move starts leaves nothing out: each holder (the container
    // too, with the rest of its contents) and the storage, once.
    const double syncReads = static_cast<double>(game->homeHolders.size() + 1);
    const RE::FormID player = sim::kPlayerFormID;
    RE::TESObjectREFR* E = nullptr; // a storage away from the home
    for (auto* s : storages)
        if (s->GetParentCell() != g.home) {
            E = s;
            break;
        }
    auto* X = g.followers.back();
    auto* chest = g.worldContainers[0];
    auto* homeContainer = g.homeContainers[0];
    auto keyword = g.homeKeyword->GetFormID();
    auto askable = game->Askable();
    auto carriers = std::vector<RE::TESObjectREFR*>{playerRef};
    carriers.insert(carriers.end(), followers.begin(), followers.end());
    auto stored = [&](std::size_t i) { return g.storedArtifacts[g.homeArtifactForms.size() + i]; };
    auto with = [](std::vector<RE::TESObjectREFR*> refs, std::initializer_list<RE::TESObjectREFR*> more) {
        refs.insert(refs.end(), more);
        return refs;
    };
    auto none = [G](RE::TESBoundObject* a, const std::vector<RE::TESObjectREFR*>& refs) {
        for (auto* r : refs)
            G->SetCount(r, a, 0);
    };

    std::vector<Scenario> s;
    {
        auto* a = stored(0);
        s.push_back({"ToPlayerFromAStorage", a, E->GetFormID(), player, 0, askable,
                     [=] {
                         none(a, storages);
                         G->SetCount(playerRef, a, 1);
                         G->OnlyIn(listStored, a);
                     },
                     S});
    }
    {
        auto [c, a] = game->singlyHeld[0];
        s.push_back({"ToPlayerInAHome", a, c->GetFormID(), player, 0, with(askable, {c}),
                     [=] {
                         G->SetCount(c, a, 0);
                         none(a, followers);
                         G->SetCount(playerRef, a, 1);
                         G->SetCount(homeStorage, a, 1);
                         G->OnlyIn(listStored, a);
                         Trovehold::syncOnContainerClose = false;
                     },
                     1 + S + 1 + F, syncReads});
    }
    {
        auto* a = g.newArtifacts[0];
        s.push_back({"ToPlayerElsewhere", a, 0, player, 0, {playerRef}, [=] {
                         G->SetCount(playerRef, a, 1);
                         G->OnlyIn(listNew, a);
                     }});
    }
    s.push_back({"IntoTheHomesStorage", g.foundArtifacts[0], player, homeStorage->GetFormID()});
    {
        auto* a = g.foundArtifacts[1];
        s.push_back(
            {"IntoARegisteredStorage", a, player, E->GetFormID(), 0, {}, [=] { G->OnlyIn(listFound, a); }});
    }
    s.push_back({"IntoAVanishedContainer", g.foundArtifacts[2], player, kNoSuchForm});
    {
        auto* a = g.newArtifacts[1];
        s.push_back(
            {"ToAnActor", a, chest->GetFormID(), X->GetFormID(), 0, {}, [=] { G->OnlyIn(listNew, a); }});
    }
    s.push_back({"IntoAFormThatIsNoReference", g.foundArtifacts[3], player, keyword});
    {
        auto* a = g.foundArtifacts[4];
        s.push_back({"IntoAHomeContainer", a, player, homeContainer->GetFormID(), 0, {}, [=] {
                         G->OnlyIn(listFound, a);
                         Trovehold::syncOnContainerClose = false;
                     }});
    }
    {
        auto* a = g.foundArtifacts[5];
        s.push_back({"IntoAChestElsewhere", a, player, chest->GetFormID(), 0, carriers,
                     [=] {
                         none(a, carriers);
                         G->OnlyIn(listFound, a);
                     },
                     1 + F});
    }
    s.push_back({"FromNowhere", g.foundArtifacts[6], 0, 0});
    {
        auto* a = g.foundArtifacts[7];
        s.push_back({"DroppedInAHome",
                     a,
                     player,
                     0,
                     g.looseArtifacts[0]->GetFormID(),
                     {homeStorage},
                     [=] {
                         G->SetCount(homeStorage, a, 0);
                         G->OnlyIn(listFound, a);
                     },
                     1});
    }
    {
        auto* a = g.foundArtifacts[8];
        s.push_back({"OutOfThePlayer", a, player, 0, 0, carriers,
                     [=] {
                         none(a, carriers);
                         G->OnlyIn(listFound, a);
                     },
                     1 + F});
    }
    s.push_back({"OutOfTheHomesStorage", g.foundArtifacts[9], homeStorage->GetFormID(), 0});
    {
        auto* a = stored(1);
        s.push_back({"OutOfARegisteredStorage", a, E->GetFormID(), 0, 0, askable,
                     [=] {
                         none(a, askable);
                         G->OnlyIn(listStored, a);
                     },
                     S + 1 + F});
    }
    s.push_back({"OutOfAVanishedContainer", g.foundArtifacts[10], kNoSuchForm, 0});
    {
        auto* a = g.foundArtifacts[11];
        s.push_back({"OutOfAnActor", a, X->GetFormID(), 0, 0, carriers,
                     [=] {
                         none(a, carriers);
                         G->OnlyIn(listFound, a);
                     },
                     1 + 1 + (F - 1)});
    }
    s.push_back({"OutOfAFormThatIsNoReference", g.foundArtifacts[12], keyword, 0});
    {
        auto [c, a] = game->singlyHeld[1];
        s.push_back({"OutOfAHomeContainer", a, c->GetFormID(), 0, 0, with(askable, {c}),
                     [=] {
                         G->SetCount(c, a, 0);
                         none(a, carriers);
                         G->SetCount(homeStorage, a, 1);
                         G->OnlyIn(listStored, a);
                     },
                     1 + S + 1 + F, syncReads});
    }
    return s;
}

// --- Home storage ----------------------------------------------------------------------

void SyncHome(State& state) {
    Meter meter;
    Measure(state, meter, Cache::Cold, {}, [] {
        PluginScope scope;
        Trovehold::SyncCellStorage(nullptr);
    });
    meter.Report(state);
    state.counters["holders"] = static_cast<double>(game->homeHolders.size());
    state.counters["references"] = static_cast<double>(game->g.home->references.size());
}

// Reads the inventories a synchronisation must read, and nothing else.
void SyncFloor(State& state) {
    auto filter = [](RE::TESBoundObject& item) { return Trovehold::artifactMap.contains(item.GetFormID()); };
    Meter meter;
    Measure(state, meter, Cache::Cold, {}, [&] {
        for (auto* holder : game->homeHolders) {
            auto inventory = holder->GetInventory(filter);
            benchmark::DoNotOptimize(inventory.size());
        }
        auto snapshot = game->g.homeStorage->GetInventory();
        benchmark::DoNotOptimize(snapshot.size());
    });
    meter.Report(state);
    state.counters["holders"] = static_cast<double>(game->homeHolders.size());
}

// --- Everything else the plug-in does on its own ---------------------------------------

template <class Op> void RunPlain(State& state, Cache cache, Op op) {
    Meter meter;
    Measure(state, meter, cache, {}, [&] {
        PluginScope scope;
        op();
    });
    meter.Report(state);
}

void Memory(State& state) {
    // The registry alone: what a build from nothing leaves behind.
    ForgetRegistry();
    auto before = bench::Totals(bench::Owner::Plugin);
    {
        PluginScope scope;
        auto k = Keywords();
        Trovehold::ScanArtifacts(RE::TESDataHandler::GetSingleton(), false, k.include, k.exclude,
                                 k.armorRace);
    }
    auto after = bench::Totals(bench::Owner::Plugin);
    auto artifacts = static_cast<double>(Trovehold::artifactMap.size());
    for (auto _ : state) {
    }
    state.counters["registryBytes"] = static_cast<double>(after.liveBytes - before.liveBytes);
    state.counters["registryFootprint"] = static_cast<double>(after.liveFootprint - before.liveFootprint);
    state.counters["bytesPerArtifact"] = static_cast<double>(after.liveBytes - before.liveBytes) / artifacts;
    state.counters["footprintPerArtifact"] =
        static_cast<double>(after.liveFootprint - before.liveFootprint) / artifacts;
    state.counters["artifacts"] = artifacts;
    state.counters["pluginBytes"] = static_cast<double>(after.liveBytes);
    state.counters["pluginFootprint"] = static_cast<double>(after.liveFootprint);
    state.counters["worldBytes"] = static_cast<double>(bench::Totals(bench::Owner::World).liveBytes);
}

// --- Checks before anything is timed ---------------------------------------------------

void CheckConsistentGame() {
    std::set<RE::FormID> expected, built;
    for (auto* a : game->g.artifacts)
        expected.insert(a->GetFormID());
    for (auto& [id, form] : Trovehold::artifactMap)
        built.insert(id);
    if (built != expected)
        throw std::runtime_error("the registry differs from the generated artifacts");

    // A synchronisation of the generated home must find nothing to change.
    auto before = bench::Calls::Now();
    {
        PluginScope scope;
        Trovehold::SyncCellStorage(nullptr);
    }
    auto calls = bench::Calls::Now() - before;
    auto changes =
        calls.Of("listAdd") + calls.Of("listRemove") + calls.Of("containerAdd") + calls.Of("containerRemove");
    if (changes != 0)
        std::fprintf(stderr,
                     "warning: the generated home was not in step; the first synchronisation made %llu "
                     "changes\n",
                     static_cast<unsigned long long>(changes));
}

// With repetitions the fastest run is the one least disturbed by the rest of
// the machine.
double Fastest(const std::vector<double>& runs) {
    return *std::min_element(runs.begin(), runs.end());
}

void Register() {
    auto add = [](const std::string& name, auto fn) {
        auto* b = benchmark::RegisterBenchmark(name.c_str(),
                                               [name, fn](State& state) {
                                                   currentBenchmark = name;
                                                   fn(state);
                                               })
                      ->Unit(benchmark::kMicrosecond)
                      ->ComputeStatistics("min", Fastest);
        if (counting)
            b->Iterations(1)->Repetitions(1);
        return b;
    };
    add("Registry/Init", RegistryInit)->UseManualTime()->Iterations(1);
    add("Registry/ScanArtifacts", RegistryScan);
    add("Registry/Floor", RegistryFloor);
    add("Event/NonArtifact", EventThroughSource);
    add("Event/NonArtifactFloor", EventFloorThroughSource);
    add("Event/NonArtifactSink", EventSinkDirect);
    add("Event/NonArtifactSinkFloor", EventFloorDirect);
    add("Sync/SyncCellStorage", SyncHome);
    add("Sync/Floor", SyncFloor);
    for (auto& sc : Scenarios())
        add("OnContainerChanged/" + sc.move, [sc](State& state) { RunScenario(state, sc); });
    add("Storage/OnGameLoad",
        [](State& state) { RunPlain(state, Cache::Warm, [] { Trovehold::OnGameLoad(); }); });
    add("Storage/OnCellEnterByID", [](State& state) {
        RunPlain(state, Cache::Warm, [] { Trovehold::OnCellEnter(game->g.home->GetFormID()); });
    });
    add("Storage/OnCellEnterByCell", [](State& state) {
        RunPlain(state, Cache::Warm,
                 [] { Trovehold::OnCellEnter(game->g.home->GetLocation(), game->g.home); });
    });
    add("Rescan/Stored",
        [](State& state) { RunPlain(state, Cache::Cold, [] { Trovehold::RescanStoredArtifacts(); }); });
    add("Rescan/Found",
        [](State& state) { RunPlain(state, Cache::Cold, [] { Trovehold::RescanFoundArtifacts(); }); });
    add("Rescan/New",
        [](State& state) { RunPlain(state, Cache::Cold, [] { Trovehold::RescanNewArtifacts(); }); });
    // A removal reads the whole of the list's script-added entries: the one
    // that finds nothing (an artifact found, leaving listNew, as every pick-up
    // asks), and the one that takes an entry out and puts it back at the end.
    add("List/RemoveAbsent", [](State& state) {
        auto* found = game->g.foundArtifacts.front();
        RunPlain(state, Cache::Warm, [=] { Trovehold::RemoveAddedForm(game->g.listNew, found); });
    });
    add("List/RemoveAndAddBack", [](State& state) {
        auto* item = game->g.newArtifacts[game->g.newArtifacts.size() / 2];
        RunPlain(state, Cache::Warm, [=] {
            Trovehold::RemoveAddedForm(game->g.listNew, item);
            game->g.listNew->AddForm(item);
        });
    });
    add("Registry/IsArtifact", RegistryTest);
    add("Registry/IsArtifactFloor", RegistryTestFloor);
    add("Memory", Memory)->Iterations(1);
}

} // namespace

int main(int argc, char** argv) {
    std::string scaleName = "large";
    std::uint32_t seed = sim::kDefaultSeed;
    CLI::App flags("The plug-in's benchmarks over a generated game");
    flags.add_option("--scale", scaleName, "small, medium, large or a number of artifacts");
    flags.add_flag("--counts", counting, "count the game calls under Callgrind");
    flags.add_option("--seed", seed, "the generator's seed");
    if (auto exit = bench::ParseOwnFlags(flags, argc, argv))
        return *exit;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    auto scale = sim::Scale::Named(scaleName);
    if (!scale) {
        std::fprintf(stderr, "unknown scale %s: small, medium, large or a number of artifacts\n",
                     scaleName.c_str());
        return 2;
    }

    try {
        game = std::make_unique<Game>(*scale, seed);
        game->Start();
        CheckConsistentGame();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot set up the game: %s\n", e.what());
        return 1;
    }
    auto& g = game->g;
    benchmark::AddCustomContext("scale", scale->name);
    benchmark::AddCustomContext("seed", std::to_string(seed));
    benchmark::AddCustomContext("itemForms", std::to_string(ScannedForms()));
    benchmark::AddCustomContext("artifacts", std::to_string(Trovehold::artifactMap.size()));
    benchmark::AddCustomContext("files", std::to_string(game->world.Data().files.size()));
    benchmark::AddCustomContext("storages", std::to_string(g.storages.size()));
    benchmark::AddCustomContext("followers", std::to_string(g.followers.size()));
    benchmark::AddCustomContext("homeReferences", std::to_string(g.home->references.size()));
    benchmark::AddCustomContext("homeHolders", std::to_string(game->homeHolders.size()));
    benchmark::AddCustomContext("homeArtifacts", std::to_string(g.homeArtifactForms.size()));
    benchmark::AddCustomContext("generateSeconds", std::to_string(game->generateSeconds));

    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    game.reset();
    return 0;
}
