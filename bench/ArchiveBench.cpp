// A real installation's two costs beside their floors:
//  - the five masters' English string tables found and inflated from an
//    archive of 10,000 files, beside a floor that inflates just those tables
//    at offsets known beforehand;
//  - Mod Organizer 2's overlay of 500 mods of 200 files each, beside a plain
//    walk of the same folders.
// With --counts each runs once under Callgrind's client requests (run the
// program under valgrind --tool=callgrind --instr-atstart=no), which count
// instructions the machine's other load cannot move.
//
//   trovehold-archive-bench [--counts] [benchmark flags]

#include "Flags.h"
#include "plugins/Archive.h"
#include "plugins/DataFolder.h"
#include "plugins/writer/ArchiveWriter.h"
#include "plugins/writer/PluginWriter.h"

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>
#ifdef TROVEHOLD_HAS_LZ4
#include <lz4frame.h>
#endif

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>

namespace {

using namespace sim::plugins;

std::filesystem::path folder;
constexpr int kArchiveFiles = 10000;
constexpr int kMods = 500, kFilesPerMod = 200;

// The masters and their tables' sizes, near the game's own (STRINGS,
// DLSTRINGS, ILSTRINGS).
struct Master {
    const char* stem;
    std::size_t sizes[3];
};
constexpr Master kMasters[] = {{"skyrim", {1500000, 5000000, 1700000}},
                               {"update", {40000, 20000, 10000}},
                               {"dawnguard", {300000, 1000000, 300000}},
                               {"hearthfires", {60000, 100000, 50000}},
                               {"dragonborn", {350000, 1100000, 400000}}};
constexpr const char* kExtensions[] = {"strings", "dlstrings", "ilstrings"};

// A table of words, as a game's text compresses.
std::vector<std::uint8_t> TableOf(std::size_t size, StringKind kind, std::mt19937& random) {
    static const char* words[] = {"the",   "iron",  "sword", "of",     "Whiterun", "dragon", "ancient",
                                  "Nord",  "hall",  "gold",  "ring",   "a",        "bandit", "chief",
                                  "skill", "magic", "frost", "shield", "and",      "with"};
    std::map<std::uint32_t, std::string> strings;
    std::size_t total = 0;
    for (std::uint32_t id = 1; total < size; ++id) {
        std::string text;
        int count = 2 + static_cast<int>(random() % (kind == StringKind::Strings ? 4 : 40));
        for (int i = 0; i < count; ++i)
            text += std::string(i ? " " : "") + words[random() % std::size(words)];
        total += text.size() + 9;
        strings.emplace(id, std::move(text));
    }
    return EncodeStringTable(strings, kind);
}

std::filesystem::path ArchivePathOf() {
    return folder / "Skyrim - Interface.bsa";
}

void WriteArchive() {
    std::mt19937 random(29);
    ArchiveWriter writer({105, true, false});
    int files = 0;
    for (auto& master : kMasters)
        for (int k = 0; k < 3; ++k, ++files)
            writer.Add(std::string("strings/") + master.stem + "_english." + kExtensions[k],
                       TableOf(master.sizes[k], static_cast<StringKind>(k), random));
    // The rest of an interface archive: many small files in many folders.
    for (int i = 0; files < kArchiveFiles; ++i, ++files) {
        std::vector<std::uint8_t> bytes(200 + random() % 2000);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>('a' + random() % 16);
        writer.Add("interface/part" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".swf", bytes);
    }
    writer.Write(ArchivePathOf());
}

// The reader's way: map, then per table a look-up and an inflation.
std::size_t FindAndInflate() {
    auto archive = Archive::Open(ArchivePathOf());
    std::size_t bytes = 0;
    for (auto& master : kMasters)
        for (auto* extension : kExtensions) {
            auto entry = archive.Find("strings", std::string(master.stem) + "_english." + extension);
            bytes += archive.Read(*entry).size();
        }
    return bytes;
}

// The floor: where the tables are is known; map, and inflate just those.
struct Located {
    std::uint32_t offset, size;
};
std::vector<Located> tables;

void LocateTables() {
    auto archive = Archive::Open(ArchivePathOf());
    for (auto& master : kMasters)
        for (auto* extension : kExtensions) {
            auto entry = archive.Find("strings", std::string(master.stem) + "_english." + extension);
            tables.push_back({entry->offset, entry->size});
        }
}

std::size_t InflateFloor() {
    auto file = MappedFile::Open(ArchivePathOf());
    auto data = file.Bytes();
    std::size_t bytes = 0;
#ifdef TROVEHOLD_HAS_LZ4
    LZ4F_dctx* context = nullptr;
    LZ4F_createDecompressionContext(&context, LZ4F_VERSION);
    for (auto& table : tables) {
        const auto* at = data.data() + table.offset;
        std::uint32_t inflated = at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
        std::vector<std::uint8_t> out(inflated);
        std::size_t outSize = out.size(), inSize = table.size - 4;
        LZ4F_decompress(context, out.data(), &outSize, at + 4, &inSize, nullptr);
        LZ4F_resetDecompressionContext(context);
        bytes += outSize;
    }
    LZ4F_freeDecompressionContext(context);
#endif
    return bytes;
}

std::vector<std::filesystem::path> layers;

void WriteMods() {
    auto game = folder / "Game" / "Data";
    std::filesystem::create_directories(game);
    layers.push_back(game);
    for (int m = 0; m < kMods; ++m) {
        auto mod = folder / "mods" / ("Mod " + std::to_string(m));
        for (int f = 0; f < kFilesPerMod; ++f) {
            // Mods share paths: meshes and textures of the same things.
            auto dir = mod / (f % 2 ? "Textures" : "meshes") / ("set" + std::to_string(f % 8));
            if (f < 8)
                std::filesystem::create_directories(dir);
            std::FILE* out =
                std::fopen((dir / ("item" + std::to_string((f * 7 + m) % 400) + ".dds")).c_str(), "w");
            if (out)
                std::fclose(out);
        }
        layers.push_back(mod);
    }
}

std::size_t Overlay() {
    return DataFolder::Overlay(layers).FileCount();
}

std::size_t PlainWalk() {
    std::size_t files = 0;
    std::error_code ec;
    for (auto& layer : layers)
        for (std::filesystem::recursive_directory_iterator it(layer, ec), end; !ec && it != end;
             it.increment(ec))
            if (!it->is_directory(ec))
                ++files;
    return files;
}

struct Case {
    const char* name;
    std::function<std::size_t()> op;
};
std::vector<Case> cases;

void Timed(benchmark::State& state, const Case& c) {
    for (auto _ : state)
        benchmark::DoNotOptimize(c.op());
}

} // namespace

int main(int argc, char** argv) {
    CLI::App flags("A real installation's string tables and Mod Organizer 2's overlay, beside their floors");
    bool counts = false;
    flags.add_flag("--counts", counts, "run each once under Callgrind's client requests");
    if (auto exit = bench::ParseOwnFlags(flags, argc, argv))
        return *exit;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    if (!ArchivesReadLz4()) {
        std::fprintf(stderr, "this build reads no LZ4 archives\n");
        return 2;
    }
    folder =
        std::filesystem::temp_directory_path() / ("trovehold-archive-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    WriteArchive();
    LocateTables();
    WriteMods();
    cases = {{"Strings/FindAndInflate", FindAndInflate},
             {"Strings/InflateFloor", InflateFloor},
             {"Overlay/ModOrganizer", Overlay},
             {"Overlay/PlainWalkFloor", PlainWalk}};
    if (counts) {
        for (auto& c : cases) {
            c.op(); // warm: the file system's caches and the mapping's pages
            CALLGRIND_START_INSTRUMENTATION;
            CALLGRIND_ZERO_STATS;
            benchmark::DoNotOptimize(c.op());
            CALLGRIND_DUMP_STATS_AT(c.name);
            CALLGRIND_STOP_INSTRUMENTATION;
        }
    } else {
        for (auto& c : cases)
            benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& state) {
                Timed(state, c);
            })->Unit(benchmark::kMillisecond);
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    std::filesystem::remove_all(folder);
    return 0;
}
