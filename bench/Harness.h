#pragma once
// The benchmark's game: a generated load order with the plug-in started in it
// as the script extender starts it, and the meters that charge game calls and
// allocations to the operation being timed.

#include "Allocator.h"
#include "generate/Generator.h"
#include "skse/ScriptExtender.h"

#include <benchmark/benchmark.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// A snapshot of the game's call counters, in the order of kCallNames.
inline constexpr std::array<const char*, 11> kCallNames{
    "listHasForm",    "listForEach",  "listAdd",         "listRemove", "listRevert",  "inventoryRead",
    "inventoryCount", "containerAdd", "containerRemove", "formLookup", "handleLookup"};
struct Calls {
    std::array<std::uint64_t, kCallNames.size()> n{};
    static Calls Now();
    Calls& operator+=(const Calls& o);
    Calls operator-(const Calls& o) const;
    std::uint64_t Of(std::string_view name) const;
};

// Charges what happens between Start and Stop to the benchmark; reported as
// per-iteration counters: the game calls, the list entries those calls had to
// look at ("listWork"), the longest list walked, the plug-in's allocations.
class Meter {
public:
    void Start();
    void Stop();
    // Adds the counters; `iterations` is what the totals are divided by.
    void Report(benchmark::State& state) const;
    const Calls& Sum() const { return sum_; }
    std::uint64_t LongestWalk() const { return longest_; }
    std::int64_t LiveBytes() const { return live_; }

private:
    Calls before_, sum_;
    std::uint64_t longest_ = 0;
    std::uint64_t work0_ = 0, work_ = 0;
    OwnerTotals alloc0_{};
    std::uint64_t allocations_ = 0;
    std::int64_t live_ = 0;
};

// A folder of its own as working directory and Documents folder, for the
// plug-in's settings file and log.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();

private:
    std::filesystem::path root_, previous_;
};

class Game {
public:
    Game(const sim::Scale& scale, std::uint32_t seed);

    // Loads the plug-in, loads the "save" (pre-load, post-load), and enters
    // the home; the registry build is timed on its own.
    void Start();

    Sandbox sandbox;
    sim::World world;
    sim::ScriptExtender skse{world};
    sim::GeneratedWorld g;

    double initSeconds = 0;
    Calls initCalls;
    std::int64_t initLiveBytes = 0;
    double generateSeconds = 0;

    // The home's holders as the storage synchronisation defines them.
    std::vector<RE::TESObjectREFR*> homeHolders;
    // Home artifacts held by exactly one container and lying nowhere else.
    std::vector<std::pair<RE::TESObjectREFR*, RE::TESBoundObject*>> singlyHeld;

    // --- Arranging the world, without events or counted calls ------------
    void SetCount(RE::TESObjectREFR* ref, RE::TESBoundObject* item, std::int32_t count);
    // Leaves the item in exactly the given list (none: in no list), at its end.
    void OnlyIn(RE::BGSListForm* list, RE::TESBoundObject* item);
    RE::BGSListForm* ListOf(RE::TESBoundObject* item) const;

    // What an operation changes of one item, to put it back afterwards.
    struct Saved {
        RE::TESBoundObject* item;
        RE::BGSListForm* list;
        std::vector<std::pair<RE::TESObjectREFR*, std::int32_t>> counts;
    };
    Saved Save(RE::TESBoundObject* item, const std::vector<RE::TESObjectREFR*>& refs);
    void Restore(const Saved& saved);
    // The storages, the player and the followers: every reference a rule may count.
    std::vector<RE::TESObjectREFR*> Askable() const;

    void SendContainerChanged(RE::FormID oldContainer, RE::FormID newContainer, RE::TESBoundObject* item,
                              RE::FormID reference = 0);

private:
    void FindHolders();
};

} // namespace bench
