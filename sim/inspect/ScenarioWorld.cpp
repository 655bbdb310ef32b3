#include "inspect/ScenarioWorld.h"

#include "game/FormID.h"

#include "plugins/LoadOrder.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

namespace sim {

namespace step = scenario::step;

namespace {

using Trovehold::GameForms::kKeywordsDistributedEvent;

bool BuildsTheRegistry(const scenario::Step& s) {
    if (auto* message = s.As<step::Message>())
        return message->type == SKSE::MessagingInterface::kPreLoadGame ||
               message->type == SKSE::MessagingInterface::kNewGame;
    if (auto* call = s.As<step::Call>())
        return call->native == "Load";
    return s.As<step::NewGame>() || s.As<step::Load>();
}

} // namespace

explain::State KeywordStateOf(const scenario::Scenario& scenario) {
    using scenario::Service;
    std::set<Service> missing(scenario.world.missing.begin(), scenario.world.missing.end());
    bool listening = false;
    std::string failures; // attempts that built nothing
    for (auto& s : scenario.steps) {
        if (auto* away = s.As<step::TakeAway>())
            missing.insert(away->services.begin(), away->services.end());
        if (auto* back = s.As<step::GiveBack>())
            for (auto service : back->services)
                missing.erase(service);
        if (auto* message = s.As<step::Message>();
            message && message->type == SKSE::MessagingInterface::kPostLoad)
            listening = true;
        auto* modEvent = s.As<step::ModEvent>();
        bool event = modEvent && modEvent->event == kKeywordsDistributedEvent && listening;
        if (!event && !BuildsTheRegistry(s))
            continue;
        // Every attempt stops the listening, whether it builds or not.
        listening = false;
        auto where = "line " + std::to_string(s.line) + ", " + s.Text();
        const Service needed[] = {Service::DataHandler, Service::Player, Service::EventSources};
        auto lacking = std::find_if(std::begin(needed), std::end(needed),
                                    [&](Service s) { return missing.count(s) != 0; });
        if (lacking == std::end(needed))
            return {event, where + ", builds the registry" +
                               (event ? " before any other step does"
                                      : " before any keyword-distribution event is heard") +
                               failures};
        failures +=
            "; " + where + ", found " + scenario::ServiceText(*lacking) + " missing and built nothing";
    }
    return {false, "no step builds the registry; the first game load would, without distributed keywords" +
                       failures};
}

ScenarioWorld::ScenarioWorld(const scenario::Scenario& scenario) : scenario_(scenario) {
    try {
        built_ = BuildWorld(game_, scenario.world);
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string("the world cannot be built: ") + e.what());
    }
}

std::string ScenarioWorld::AliasOf(RE::FormID id) const {
    auto it = built_.aliases.find(id);
    return it == built_.aliases.end() ? std::string() : it->second;
}

const RE::TESForm& ScenarioWorld::Item(const std::string& name) {
    auto named = built_.ids.find(name);
    const RE::TESForm* form = named == built_.ids.end() ? nullptr : game_.Find(named->second);
    if (!form)
        if (auto id = ParseFormID(name, game_.Data()))
            form = game_.Find(*id);
    if (!form)
        throw BadForm("unknown form '" + name + "': no alias of " + scenario_.file +
                      " and no form ID of its world (0x3000800, 03000800 or Skyrim.esm:0x012EB7)");
    if (!explain::KindLabel(form->GetFormType())) {
        std::string what = std::string("a ") + explain::TypeLabel(*form) + ", not an item";
        if (auto* ref = form->As<RE::TESObjectREFR>(); ref && ref->GetBaseObject()) {
            auto base = AliasOf(ref->GetBaseObject()->GetFormID());
            if (!base.empty())
                what += " (name its base '" + base + "')";
        }
        throw BadForm("'" + name + "' is " + what +
                      ": only weapons, armour, books, misc items, potions, ingredients and soul gems can be "
                      "artifacts");
    }
    return *form;
}

explain::State ScenarioWorld::KeywordState() const {
    return KeywordStateOf(scenario_);
}

std::vector<std::string> ScenarioWorld::Warnings() const {
    std::vector<std::string> warnings;
    auto& files = scenario_.world.files;
    auto& dataFiles = scenario_.world.dataFiles;
    if (std::find(files.begin(), files.end(), GameForms::kModFile) == files.end() &&
        std::none_of(dataFiles.begin(), dataFiles.end(), [](const std::string& path) {
            return plugins::SameName(std::filesystem::path(path).filename().string(), GameForms::kModFile);
        }))
        warnings.push_back("Trovehold.esp is not in the load order: the plug-in builds no registry in this "
                           "world; judged as if it did");
    auto& data = built_.dataLoaded.diagnostics.warnings;
    warnings.insert(warnings.end(), data.begin(), data.end());
    return warnings;
}

} // namespace sim
