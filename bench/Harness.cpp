#include "Harness.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/Registry.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

extern "C" {
extern const SKSE::PluginVersionData SKSEPlugin_Version;
bool SKSEPlugin_Query(const SKSE::QueryInterface*, SKSE::PluginInfo*);
bool SKSEPlugin_Load(const SKSE::LoadInterface*);
}

namespace bench {

namespace {
RE::GameCallCounts& Counts() {
    return sim::World::Current()->Counts();
}
using Trovehold::GameForms::kDisplayContainerBase;
using Trovehold::GameForms::kHolderRace;
} // namespace

// --- Calls and meters ----------------------------------------------------------

Calls Calls::Now() {
    auto& c = Counts();
    Calls now;
    std::atomic<std::uint64_t>* fields[] = {&c.listHasForm,    &c.listForEach,  &c.listAdd,
                                            &c.listRemove,     &c.listRevert,   &c.inventoryRead,
                                            &c.inventoryCount, &c.containerAdd, &c.containerRemove,
                                            &c.formLookup,     &c.handleLookup};
    static_assert(std::size(fields) == kCallNames.size());
    for (std::size_t i = 0; i < now.n.size(); ++i)
        now.n[i] = fields[i]->load(std::memory_order_relaxed);
    return now;
}

Calls& Calls::operator+=(const Calls& o) {
    for (std::size_t i = 0; i < n.size(); ++i)
        n[i] += o.n[i];
    return *this;
}

Calls Calls::operator-(const Calls& o) const {
    Calls d;
    for (std::size_t i = 0; i < n.size(); ++i)
        d.n[i] = n[i] - o.n[i];
    return d;
}

std::uint64_t Calls::Of(std::string_view name) const {
    for (std::size_t i = 0; i < kCallNames.size(); ++i)
        if (name == kCallNames[i])
            return n[i];
    throw std::invalid_argument("no such game call: " + std::string(name));
}

void Meter::Start() {
    Counts().listLongestWalk.store(0);
    alloc0_ = Totals(Owner::Plugin);
    work0_ = Counts().listEntriesScanned.load();
    before_ = Calls::Now();
}

void Meter::Stop() {
    sum_ += Calls::Now() - before_;
    work_ += Counts().listEntriesScanned.load() - work0_;
    longest_ = std::max<std::uint64_t>(longest_, Counts().listLongestWalk.load());
    auto now = Totals(Owner::Plugin);
    allocations_ += now.allocations - alloc0_.allocations;
    live_ += now.liveBytes - alloc0_.liveBytes;
}

void Meter::Report(benchmark::State& state) const {
    using benchmark::Counter;
    for (std::size_t i = 0; i < kCallNames.size(); ++i)
        state.counters[kCallNames[i]] = Counter(static_cast<double>(sum_.n[i]), Counter::kAvgIterations);
    state.counters["listLongestWalk"] = Counter(static_cast<double>(longest_));
    state.counters["listWork"] = Counter(static_cast<double>(work_), Counter::kAvgIterations);
    state.counters["allocations"] = Counter(static_cast<double>(allocations_), Counter::kAvgIterations);
    state.counters["liveBytes"] = Counter(static_cast<double>(live_), Counter::kAvgIterations);
}

// --- Sandbox -------------------------------------------------------------------

Sandbox::Sandbox() {
    auto pattern = (std::filesystem::temp_directory_path() / "trovehold-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    root_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::create_directories(root_ / "Documents");
    std::filesystem::create_directories(root_ / "Data/SKSE/Plugins");
    std::filesystem::current_path(root_);
    setenv("XDG_DOCUMENTS_DIR", (root_ / "Documents").c_str(), 1);
}

Sandbox::~Sandbox() {
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(root_, ec);
}

// --- The game --------------------------------------------------------------------

Game::Game(const sim::Scale& scale, std::uint32_t seed) {
    auto t0 = std::chrono::steady_clock::now();
    g = sim::Generate(world, scale, seed);
    generateSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    FindHolders();
}

void Game::Start() {
    {
        PluginScope scope;
        if (!skse.LoadPlugin({&SKSEPlugin_Version, &SKSEPlugin_Query, &SKSEPlugin_Load}))
            throw std::runtime_error("the plug-in did not load");
        skse.SendMessage(SKSE::MessagingInterface::kPostLoad);

        auto live0 = Totals(Owner::Plugin).liveBytes;
        auto before = Calls::Now();
        auto t0 = std::chrono::steady_clock::now();
        skse.SendMessage(SKSE::MessagingInterface::kPreLoadGame);
        initSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        initCalls = Calls::Now() - before;
        initLiveBytes = Totals(Owner::Plugin).liveBytes - live0;

        skse.SendMessage(SKSE::MessagingInterface::kPostLoadGame);
        world.EnterCell(g.home);
    }
    if (!Trovehold::registryBuilt)
        throw std::runtime_error("the registry was not built");
    if (Trovehold::currentCellStorage != g.homeStorage)
        throw std::runtime_error("the home's storage did not become current");
}

void Game::FindHolders() {
    auto listed = [&](RE::TESObjectREFR* ref) {
        auto ids = g.listPersistentStorage->AddedIDs();
        return std::find(ids.begin(), ids.end(), ref->GetFormID()) != ids.end();
    };
    for (auto* ref : g.home->references) {
        auto* base = ref->GetBaseObject();
        bool holder = false;
        if (base->Is(RE::FormType::Container))
            holder = true;
        else if (auto* npc = base->As<RE::TESNPC>())
            holder = !ref->IsDisabled() && npc->race && npc->race->GetFormID() == kHolderRace;
        if (!holder || base == g.cellStorageBase || base->GetFormID() == kDisplayContainerBase || listed(ref))
            continue;
        homeHolders.push_back(ref);
    }

    for (auto* item : g.homeArtifactForms) {
        RE::TESObjectREFR* only = nullptr;
        int holders = 0;
        for (auto* ref : homeHolders)
            if (world.CountOf(ref, item) > 0) {
                ++holders;
                only = ref;
            }
        bool loose = std::any_of(g.looseArtifacts.begin(), g.looseArtifacts.end(),
                                 [&](RE::TESObjectREFR* r) { return r->GetBaseObject() == item; });
        if (holders == 1 && !loose && only->GetBaseObject()->Is(RE::FormType::Container))
            singlyHeld.emplace_back(only, item);
    }
    if (singlyHeld.size() < 2)
        throw std::runtime_error("the home has too few artifacts held in one place");
}

void Game::SetCount(RE::TESObjectREFR* ref, RE::TESBoundObject* item, std::int32_t count) {
    auto now = world.CountOf(ref, item);
    if (now != count)
        world.SetupItem(ref, item, count - now);
}

RE::BGSListForm* Game::ListOf(RE::TESBoundObject* item) const {
    for (auto* list : {g.listNew, g.listFound, g.listStored}) {
        auto ids = list->AddedIDs();
        if (std::find(ids.begin(), ids.end(), item->GetFormID()) != ids.end())
            return list;
    }
    return nullptr;
}

void Game::OnlyIn(RE::BGSListForm* list, RE::TESBoundObject* item) {
    for (auto* l : {g.listNew, g.listFound, g.listStored})
        l->RemoveAdded(item->GetFormID());
    if (list)
        list->Import({item->GetFormID()});
}

Game::Saved Game::Save(RE::TESBoundObject* item, const std::vector<RE::TESObjectREFR*>& refs) {
    Saved saved{item, ListOf(item), {}};
    for (auto* ref : refs)
        saved.counts.emplace_back(ref, world.CountOf(ref, item));
    return saved;
}

void Game::Restore(const Saved& saved) {
    for (auto& [ref, count] : saved.counts)
        SetCount(ref, saved.item, count);
    OnlyIn(saved.list, saved.item);
}

std::vector<RE::TESObjectREFR*> Game::Askable() const {
    std::vector<RE::TESObjectREFR*> refs(g.storages.begin(), g.storages.end());
    refs.push_back(g.player);
    refs.insert(refs.end(), g.followers.begin(), g.followers.end());
    return refs;
}

void Game::SendContainerChanged(RE::FormID oldContainer, RE::FormID newContainer, RE::TESBoundObject* item,
                                RE::FormID reference) {
    RE::TESContainerChangedEvent event{
        oldContainer, newContainer, item->GetFormID(), 1, RE::ObjectRefHandle(reference), 0};
    world.EventHolder().containerChanged.SendEvent(&event);
}

} // namespace bench
