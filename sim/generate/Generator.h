#pragma once
// A load order at the size of a heavily modded game, built into a World from
// a seed: the same scale and seed give the same world, form for form, on every
// standard library (only std::mt19937's own output is used).

#include "game/ModForms.h"
#include "game/World.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct Scale {
    std::string name;
    std::size_t itemForms = 0; // weapons, armour, books, misc, potions, ingredients, soul gems
    std::size_t files = 0;     // plug-in files in the load order, the base game's included
    std::size_t artifacts = 0; // item forms that the selection rules accept, all of them in the lists
    std::size_t storages = 0;  // entries of listPersistentStorage, the home's storage included
    std::size_t followers = 0;
    std::size_t followerItems = 0;
    std::size_t bystanders = 0; // high-process actors that are not followers
    std::size_t homeReferences = 0;
    std::size_t homeContainers = 0;
    std::size_t containerItems = 0;
    std::size_t homeArtifacts = 0;

    static Scale Small();
    static Scale Medium();
    static Scale Large();
    // Large's load order with a given number of artifacts; what the player
    // owns grows with it, the home too (400 references at 10,000 artifacts).
    static Scale WithArtifacts(std::size_t artifacts);
    // "small", "medium", "large", or a number of artifacts.
    static std::optional<Scale> Named(std::string_view name);
};

// What was built, for whoever drives the world afterwards. Nothing here is
// read by the plug-in; it finds everything through the game.
struct GeneratedWorld : ModForms {
    Scale scale;
    std::uint32_t seed = 0;

    // Every item form by what the selection rules make of it. The fixed forms
    // that the rules accept but the registry drops are among the others.
    std::vector<RE::TESBoundObject*> artifacts;
    std::vector<RE::TESBoundObject*> others;
    std::size_t itemFormsOfType[256] = {};

    // The run-time part of each list, as a consistent game left them.
    std::vector<RE::TESBoundObject*> newArtifacts;
    std::vector<RE::TESBoundObject*> foundArtifacts;
    std::vector<RE::TESBoundObject*> storedArtifacts;

    RE::PlayerCharacter* player = nullptr;
    RE::TESObjectCELL* outdoors = nullptr;
    std::vector<RE::Actor*> followers;
    std::vector<RE::Actor*> bystanders;
    // In list order; homeStorage and homeChest are among them.
    std::vector<RE::TESObjectREFR*> storages;
    // Barrels, chests and satchels out in the world that are no storage.
    std::vector<RE::TESObjectREFR*> worldContainers;

    // The player's home: the player and the followers stand in it.
    RE::TESObjectCELL* home = nullptr;
    RE::TESObjectREFR* homeStorage = nullptr;
    RE::TESObjectREFR* homeChest = nullptr;   // a registered storage in the home
    RE::TESObjectREFR* displayCase = nullptr; // base 0x000DC9E7
    std::vector<RE::TESObjectREFR*> homeContainers;
    std::vector<RE::Actor*> mannequins; // race 0x0010760A, enabled
    std::vector<RE::TESObjectREFR*> looseArtifacts;
    std::vector<RE::TESBoundObject*> homeArtifactForms;
};

inline constexpr std::uint32_t kDefaultSeed = 0x7E0E401Du;

// Builds the whole load order into an empty world (no files loaded yet).
GeneratedWorld Generate(World& world, const Scale& scale, std::uint32_t seed = kDefaultSeed);

// Uniform draws from std::mt19937 without the standard distributions, whose
// output differs between standard libraries.
class Draw {
public:
    explicit Draw(std::uint32_t seed) : engine_(seed) {}
    // 0 <= result < n; n > 0.
    std::size_t Below(std::size_t n) {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(engine_()) * n) >> 32);
    }
    bool Chance(unsigned perMille) { return Below(1000) < perMille; }
    template <class T> void Shuffle(std::vector<T>& items) {
        for (std::size_t i = items.size(); i > 1; --i)
            std::swap(items[i - 1], items[Below(i)]);
    }
    template <class T> T& Pick(std::vector<T>& items) { return items[Below(items.size())]; }

private:
    std::mt19937 engine_;
};

} // namespace sim
