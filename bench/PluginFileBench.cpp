// Reading a big plug-in file into the simulated game and building the
// registry from it, beside a floor that only walks the file's records (the
// compressed ones inflated, every subrecord header read). Its own process:
// the simulated game is one world per process.
//
//   trovehold-plugin-bench [--forms=N] [benchmark flags]

#include "Flags.h"
#include "ReplacedNew.h"
#include "game/World.h"
#include "plugins/GameData.h"
#include "plugins/writer/PluginWriter.h"

#include "Trovehold/Registry.h"
#include "Trovehold/Selection.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

// --- Heap accounting: what is held, and the most held at once ---------------------

namespace {
std::atomic<std::int64_t> liveBytes{0}, peakBytes{0}, allocations{0};
// Off while the load is timed: the accounting must not cost the load it
// measures. A block remembers whether it was counted.
std::atomic<bool> counting{true};
constexpr std::size_t kHeader = alignof(std::max_align_t);
constexpr std::size_t kUncounted = std::size_t{1} << 63;

void ResetPeak() {
    peakBytes.store(liveBytes.load());
}
} // namespace

void* replaced::Allocate(std::size_t size, std::size_t align, bool) noexcept {
    std::size_t offset = align > kHeader ? align : kHeader;
    void* raw = align > kHeader ? std::aligned_alloc(align, (offset + size + align - 1) / align * align)
                                : std::malloc(offset + size);
    if (!raw)
        return nullptr;
    auto* user = static_cast<char*>(raw) + offset;
    bool counted = counting.load(std::memory_order_relaxed);
    std::size_t header[2] = {counted ? size : size | kUncounted, offset};
    std::memcpy(user - sizeof header, header, sizeof header);
    if (!counted)
        return user;
    allocations.fetch_add(1, std::memory_order_relaxed);
    // Relaxed: counting must not cost the allocations it counts much more.
    auto now = liveBytes.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) +
               static_cast<std::int64_t>(size);
    auto peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return user;
}

void replaced::Free(void* block) noexcept {
    if (!block)
        return;
    auto* user = static_cast<char*>(block);
    std::size_t header[2];
    std::memcpy(header, user - sizeof header, sizeof header);
    if (!(header[0] & kUncounted))
        liveBytes.fetch_sub(static_cast<std::int64_t>(header[0]), std::memory_order_relaxed);
    std::free(user - header[1]);
}

namespace {

using namespace sim::plugins;
namespace GameForms = Trovehold::GameForms;
using benchmark::Counter;

std::filesystem::path folder;
std::vector<std::filesystem::path> loadOrder;
std::size_t itemForms = 250000;

std::vector<std::uint8_t> WeaponData(std::uint16_t flags1, std::uint32_t flags2) {
    return sim::plugins::Bytes().Zeros(12).U16(flags1).Zeros(26).U32(flags2).Zeros(56).Take();
}

// Skyrim.esm and Update.esm with the keywords the build needs, then one file
// of item forms of all seven kinds; every fourth record compressed.
void Generate() {
    folder = std::filesystem::temp_directory_path() / "trovehold-plugin-bench";
    std::filesystem::create_directories(folder);
    PluginWriter::Options master;
    master.flags = kMasterFlag;
    PluginWriter skyrim(master);
    skyrim.Add(Sig("KYWD"), GameForms::kArmorRaceKeyword.localID,
               Fields().Text(Sig("EDID"), "ArmorRaceKeyword"));
    skyrim.Add(Sig("RACE"), GameForms::kArmorRaceDefault, Fields().Text(Sig("EDID"), "DefaultRace"));
    // The pick-up sound every item names, as the real master holds it.
    skyrim.Add(Sig("SNDR"), 0x0003E5B0, Fields().Text(Sig("EDID"), "ITMGenericUp"));
    skyrim.Add(Sig("STAT"), 0x000E0000, Fields().Text(Sig("MODL"), "Clutter\\Books\\BookTome01.nif"));
    skyrim.Write(folder / "Skyrim.esm");
    master.masters = {"Skyrim.esm"};
    PluginWriter update(master);
    update.Add(Sig("KYWD"), (0x01000000 | GameForms::kIncludeKeyword.localID),
               Fields().Text(Sig("EDID"), "TroveholdInclude"));
    update.Add(Sig("KYWD"), (0x01000000 | GameForms::kExcludeKeyword.localID),
               Fields().Text(Sig("EDID"), "TroveholdExclude"));
    update.Write(folder / "Update.esm");

    PluginWriter::Options modOptions;
    modOptions.masters = {"Skyrim.esm", "Update.esm"};
    PluginWriter mod(modOptions);
    const Signature kinds[] = {Sig("WEAP"), Sig("ARMO"), Sig("BOOK"), Sig("MISC"),
                               Sig("ALCH"), Sig("INGR"), Sig("SLGM")};
    char text[64];
    for (std::size_t i = 0; i < itemForms; ++i) {
        auto type = kinds[i % 7];
        Fields f;
        std::snprintf(text, sizeof text, "BenchItem%06zu", i);
        f.Text(Sig("EDID"), text);
        std::snprintf(text, sizeof text, "Bench Item %zu", i);
        f.Text(Sig("FULL"), text);
        f.Text(Sig("MODL"), "Clutter\\Bench\\Item01.nif");
        f.U32(Sig("YNAM"), 0x0003E5B0);
        if (i % 3 == 0)
            f.Keywords({(0x01000000 | GameForms::kIncludeKeyword.localID)});
        else if (i % 3 == 1)
            f.Keywords({(0x01000000 | GameForms::kExcludeKeyword.localID),
                        (0x01000000 | GameForms::kIncludeKeyword.localID)});
        if (type == Sig("WEAP"))
            f.Raw(Sig("DNAM"), WeaponData(i % 11 == 0 ? 0x08 : 0, 0));
        else if (type == Sig("ARMO"))
            f.U32(Sig("RNAM"), GameForms::kArmorRaceDefault);
        else if (type == Sig("BOOK"))
            f.Raw(Sig("DATA"),
                  sim::plugins::Bytes().U8(0).U8(0).Zeros(2).U32(0xFFFFFFFF).U32(10).F32(1).Take())
                .U32(Sig("INAM"), 0x000E0000);
        else
            f.Raw(Sig("DATA"), sim::plugins::Bytes().U32(10).F32(1).Take());
        mod.Add(type, 0x02000800 + static_cast<std::uint32_t>(i), f, 0, i % 4 == 0);
    }
    mod.Write(folder / "Bench.esp");
    loadOrder = {folder / "Skyrim.esm", folder / "Update.esm", folder / "Bench.esp"};
}

std::size_t FileBytes() {
    std::size_t total = 0;
    for (auto& path : loadOrder)
        total += std::filesystem::file_size(path);
    return total;
}

void Floor(benchmark::State& state) {
    std::size_t records = 0;
    for (auto _ : state) {
        records = 0;
        for (auto& path : loadOrder) {
            auto file = PluginFile::Open(path);
            Diagnostics diagnostics;
            file.ForEachRecord(
                [&](const Record& record) {
                    benchmark::DoNotOptimize(record.body.data());
                    ++records;
                },
                diagnostics);
        }
    }
    state.counters["records"] = static_cast<double>(records);
    state.counters["nsPerRecord"] =
        Counter(static_cast<double>(records), Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["fileBytes"] = static_cast<double>(FileBytes());
}

void ForgetRegistry() {
    decltype(Trovehold::artifactMap)().swap(Trovehold::artifactMap);
    decltype(Trovehold::artifactFormTypes)().swap(Trovehold::artifactFormTypes);
    Trovehold::IndexArtifacts();
}

// The figures of memory come from one counted load before the timed ones.
void LoadAndBuild(benchmark::State& state) {
    std::int64_t held = 0, transient = 0, sourceBytes = 0, registryBytes = 0;
    std::size_t forms = 0, artifacts = 0;
    std::int64_t blocks = 0;
    {
        ForgetRegistry();
        auto before = liveBytes.load();
        auto world = std::make_unique<sim::World>();
        ResetPeak();
        auto allocationsBefore = allocations.load();
        auto data = LoadPlugins(*world, loadOrder);
        // Before the registry build, which may reuse what the reader gave back.
        transient = peakBytes.load() - liveBytes.load();
        auto keywords = Trovehold::FindSelectionKeywords(world->Data(), false);
        Trovehold::ScanArtifacts(&world->Data(), keywords);
        blocks = allocations.load() - allocationsBefore;
        held = liveBytes.load() - before;
        forms = data.forms;
        artifacts = Trovehold::artifactMap.size();
        auto withRegistry = liveBytes.load();
        ForgetRegistry();
        registryBytes = withRegistry - liveBytes.load();
        auto withSources = liveBytes.load();
        data = sim::plugins::LoadedData();
        sourceBytes = withSources - liveBytes.load();
    }
    counting = false;
    for (auto _ : state) {
        state.PauseTiming();
        ForgetRegistry();
        {
            auto world = std::make_unique<sim::World>();
            state.ResumeTiming();
            auto data = LoadPlugins(*world, loadOrder);
            auto keywords = Trovehold::FindSelectionKeywords(world->Data(), false);
            Trovehold::ScanArtifacts(&world->Data(), keywords);
            benchmark::DoNotOptimize(data.forms);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    counting = true;
    state.counters["forms"] = static_cast<double>(forms);
    state.counters["artifacts"] = static_cast<double>(artifacts);
    state.counters["fileBytes"] = static_cast<double>(FileBytes());
    // The forms, their sources and the registry, as held once the build is done.
    state.counters["heldBytes"] = static_cast<double>(held);
    // Of those, what the loader keeps beside the forms (sources, editor IDs,
    // model paths, warnings), and the plug-in's registry.
    state.counters["sourceBytes"] = static_cast<double>(sourceBytes);
    state.counters["registryBytes"] = static_cast<double>(registryBytes);
    // What the reader held on top of that while it read (its tables of records).
    state.counters["readerPeakBytes"] = static_cast<double>(transient);
    // Heap blocks asked for by the load and the build.
    state.counters["allocations"] = static_cast<double>(blocks);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App flags("Loading generated plug-in files and building the registry");
    flags.add_option("--forms", itemForms, "item forms in the generated files");
    if (auto exit = bench::ParseOwnFlags(flags, argc, argv))
        return *exit;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    Generate();
    benchmark::AddCustomContext("itemForms", std::to_string(itemForms));
    benchmark::AddCustomContext("fileBytes", std::to_string(FileBytes()));
    benchmark::RegisterBenchmark("PluginFile/Floor", Floor)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PluginFile/LoadAndBuildRegistry", LoadAndBuild)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
