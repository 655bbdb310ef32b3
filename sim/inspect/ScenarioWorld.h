#pragma once
// A scenario's world as a source of forms for the explanations: built as a
// run builds it, with no plug-in loaded into it and no step played.

#include "game/World.h"
#include "inspect/Explain.h"
#include "scenario/BuildWorld.h"
#include "scenario/Scenario.h"

#include <stdexcept>
#include <string>

namespace sim {

// A form the command line names that the world does not hold as an item.
class BadForm : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ScenarioWorld {
public:
    // Throws std::runtime_error when the world cannot be built.
    explicit ScenarioWorld(const scenario::Scenario& scenario);
    ScenarioWorld(const ScenarioWorld&) = delete;
    ScenarioWorld& operator=(const ScenarioWorld&) = delete;

    RE::TESDataHandler& Data() { return game_.Data(); }
    // An item form by alias, or by ID ("0x3000800" or eight hex digits);
    // throws BadForm for anything else.
    const RE::TESForm& Item(const std::string& name);
    std::string AliasOf(RE::FormID id) const;
    // The Data folder's files the world was built on; empty when it has none.
    const plugins::LoadedData& DataLoaded() const { return built_.dataLoaded; }

    // The state the scenario's own steps give the registry build.
    explain::State KeywordState() const;
    // What the plug-in would not build in this world.
    std::vector<std::string> Warnings() const;

private:
    const scenario::Scenario& scenario_;
    World game_;
    BuiltWorld built_;
};

// The state the steps give: the keyword-distribution event, heard once the
// post-load message has subscribed the plug-in, counts only when it comes
// before the first step that builds the registry.
explain::State KeywordStateOf(const scenario::Scenario& scenario);

} // namespace sim
