#pragma once
// A generated game loaded as a save, with the linked plug-in started in it and
// the player at home.

#include "ModWorld.h"
#include "generate/Generator.h"

#include <set>

namespace support {

class LoadedGame {
public:
    explicit LoadedGame(const sim::Scale& scale) : g(sim::Generate(world, scale)) {
        if (!skse.LoadPlugin(LinkedPlugin()))
            throw std::runtime_error("the plug-in did not load");
        skse.SendMessage(SKSE::MessagingInterface::kPostLoad);
        skse.SendMessage(SKSE::MessagingInterface::kPreLoadGame);
        skse.SendMessage(SKSE::MessagingInterface::kPostLoadGame);
        world.EnterCell(g.home);
    }
    std::vector<RE::BGSListForm*> Lists() const { return {g.listNew, g.listFound, g.listStored}; }
    std::vector<RE::TESObjectREFR*> Carriers() const {
        std::vector<RE::TESObjectREFR*> refs{g.player};
        refs.insert(refs.end(), g.followers.begin(), g.followers.end());
        return refs;
    }
    std::set<RE::FormID> Listed(RE::BGSListForm* list) const {
        auto ids = list->AddedIDs();
        return {ids.begin(), ids.end()};
    }

    Sandbox sandbox;
    sim::World world;
    sim::ScriptExtender skse{world};
    sim::GeneratedWorld g;
};

} // namespace support
