#pragma once
// A scenario's world made in a simulated game: its Data folder's files, its
// forms, cells, player and references, each known by its alias. A run plays
// in it; why and registry read it without a session or a sandbox.

#include "game/World.h"
#include "plugins/GameData.h"
#include "scenario/Scenario.h"

#include <map>
#include <string>
#include <vector>

namespace sim {

struct BuiltWorld {
    plugins::LoadedData dataLoaded;        // the Data folder's files, when the world has one
    std::map<std::string, RE::FormID> ids; // alias to form ID
    std::map<RE::FormID, std::string> aliases;
    std::vector<std::string> lists; // aliases of the lists shown: the mod's first, in their usual order
};

// Throws std::invalid_argument for what the world cannot hold, and
// std::runtime_error for a form of the Data folder that could not be read.
BuiltWorld BuildWorld(World& game, const scenario::World& world);

} // namespace sim
