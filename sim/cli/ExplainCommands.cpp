#include "cli/Commands.h"

#include "game/FormID.h"
#include "game/ModForms.h"
#include "inspect/DataForms.h"
#include "inspect/Explain.h"
#include "inspect/ScenarioWorld.h"
#include "installation/Installation.h"
#include "plugins/GameData.h"
#include "plugins/LoadOrder.h"
#include "report/Report.h"
#include "scenario/Scenario.h"

#include <algorithm>
#include <iostream>

namespace sim::cli {

namespace {

// An error of why or registry: on standard error, and with --json as the
// error object on standard output too.
void ExplainError(bool json, const std::string& message) {
    std::cerr << "trovehold-sim: " << message << "\n";
    if (json)
        WriteJsonError(std::cout, message);
}

// Where why and registry read a real installation from, as given on the command line.
struct WorldSource {
    InstallationRequest request;
    std::string key, text; // "data" and the folder, as the report names it
    std::string language;  // default: the installation's own
    bool missingStringsFail = true;
};

WorldSource SourceOf(const ExplainOptions& o) {
    WorldSource source;
    using Kind = InstallationRequest::Kind;
    source.request.kind = !o.data.empty() ? Kind::Data : !o.game.empty() ? Kind::Game : Kind::ModOrganizer;
    source.key = !o.data.empty() ? "data" : !o.game.empty() ? "game" : "mo2";
    source.text = !o.data.empty() ? o.data : !o.game.empty() ? o.game : o.mo2;
    source.request.path = source.text;
    source.request.profile = o.profile;
    if (!o.plugins.empty())
        source.request.pluginsFile = o.plugins;
    if (!o.ini.empty())
        source.request.iniFile = o.ini;
    source.language = o.language;
    source.missingStringsFail = o.missingStrings != "warn";
    return source;
}

// The form a why names in a Data folder: an editor ID, or a form ID (through
// the load order when it is a file's own).
RE::FormID FormOfData(const plugins::LoadedData& data, const RE::TESDataHandler& forms,
                      const std::string& name) {
    if (auto id = data.FindEditorID(name))
        return id;
    return ParseFormID(name, forms).value_or(0);
}

// What the explanations of an installation's world say besides the forms.
explain::Context ContextOf(const WorldSource& source, const Installation& installation, World& world,
                           const plugins::LoadedData& data, const ExplainOptions& o) {
    explain::Context context;
    context.sourceKey = source.key;
    context.source = source.text;
    if (source.request.kind != InstallationRequest::Kind::Data)
        context.used = installation.used;
    // As a scenario's world without the mod's file is told of.
    if (std::none_of(data.files.begin(), data.files.end(),
                     [](auto& file) { return plugins::SameName(file.name, GameForms::kModFile); }))
        context.warnings.push_back("Trovehold.esp is not in the load order: the plug-in builds no registry "
                                   "in this world; judged as if it did");
    else
        for (auto& missing : MissingModForms(world.Data()))
            context.warnings.push_back("the load order lacks " + missing +
                                       ": the plug-in builds no registry without it");
    const auto& notes = installation.order.notes;
    context.warnings.insert(context.warnings.end(), notes.begin(), notes.end());
    context.warnings.insert(context.warnings.end(), data.diagnostics.warnings.begin(),
                            data.diagnostics.warnings.end());
    context.state.keywordsDistributed = o.distributed;
    context.state.reason = o.distributed || o.undistributed ? "as asked" : "a game load builds the registry";
    context.files = FilesOf(data);
    context.describe = DescribeDataForms(data);
    return context;
}

// The text of a form that why refuses, as for a scenario: the rules judge items only.
std::string NotAnItem(const std::string& name, const RE::TESForm& form, const plugins::LoadedData& data) {
    std::string what = std::string("a ") + explain::TypeLabel(form) + ", not an item";
    if (auto* ref = form.As<RE::TESObjectREFR>(); ref && ref->GetBaseObject()) {
        auto* base = data.Source(ref->GetBaseObject()->GetFormID());
        if (base && *base->editorID)
            what += " (name its base '" + std::string(base->editorID) + "')";
    }
    return "'" + name + "' is " + what +
           ": only weapons, armour, books, misc items, potions, ingredients and soul gems can be artifacts";
}

int ExplainInstallation(const ExplainOptions& o, bool why, const explain::RegistryOutput& output) {
    const auto source = SourceOf(o);
    try {
        auto installation = OpenInstallation(source.request);
        World world;
        plugins::LoadOptions options;
        options.dataDir = installation.data->Root();
        options.data = installation.data.get();
        options.archives = installation.archives;
        options.language = source.language.empty() ? installation.language : source.language;
        options.missingStringsFail = source.missingStringsFail;
        plugins::LoadedData data;
        try {
            data = plugins::LoadPlugins(world, installation.order.files, options);
        } catch (const plugins::MissingStringsError& e) {
            ExplainError(o.json, std::string(e.what()) +
                                     " (--missing-strings=warn goes on with its names left empty)");
            return kCannotRun;
        }
        auto context = ContextOf(source, installation, world, data, o);
        if (!why) {
            explain::ReportRegistry(std::cout, context, world.Data(), output);
            return kPassed;
        }
        auto id = FormOfData(data, world.Data(), o.form);
        auto* form = id ? world.Find(id) : nullptr;
        if (!form) {
            ExplainError(o.json, "no form " + o.form + " in the load order of " + source.text);
            return kBadInput;
        }
        if (!explain::KindLabel(form->GetFormType())) {
            ExplainError(o.json, NotAnItem(o.form, *form, data));
            return kBadInput;
        }
        auto judgement = explain::Judge(world.Data(), *form, o.distributed);
        context.describe(judgement);
        explain::PrintWhy(std::cout, context, judgement, o.json);
        return kPassed;
    } catch (const std::exception& e) {
        ExplainError(o.json, e.what());
        return kCannotRun;
    }
}

int ExplainScenario(const scenario::Scenario& scenario, const ExplainOptions& o, bool why,
                    const explain::RegistryOutput& output) {
    try {
        ScenarioWorld world(scenario);
        explain::Context context;
        context.source = scenario.file;
        context.state = world.KeywordState();
        context.warnings = world.Warnings();
        if (o.distributed || o.undistributed) {
            context.state.reason = std::string("as asked; the scenario's steps give ") +
                                   (context.state.keywordsDistributed ? "distributed" : "not distributed");
            context.state.keywordsDistributed = o.distributed;
        }
        // A world on a Data folder has its files' forms too; the scenario's aliases win.
        context.files = FilesOf(world.DataLoaded());
        context.describe = [&world, fromData = DescribeDataForms(world.DataLoaded())](auto& j) {
            fromData(j);
            if (auto alias = world.AliasOf(j.form->GetFormID()); !alias.empty())
                j.alias = alias;
        };
        if (!why) {
            explain::ReportRegistry(std::cout, context, world.Data(), output);
            return kPassed;
        }
        const auto& form = world.Item(o.form);
        auto judgement = explain::Judge(world.Data(), form, context.state.keywordsDistributed);
        context.describe(judgement);
        explain::PrintWhy(std::cout, context, judgement, o.json);
        return kPassed;
    } catch (const BadForm& e) {
        ExplainError(o.json, e.what());
        return kBadInput;
    } catch (const std::exception& e) {
        ExplainError(o.json, e.what());
        return kCannotRun;
    }
}

} // namespace

int Explain(ExplainOptions o, bool why) {
    // Where the tool was started.
    std::filesystem::path page;
    if (!o.page.empty())
        page = std::filesystem::absolute(plugins::PathOf(o.page));
    const explain::RegistryOutput output{o.dump, o.json, page};
    o.form = std::string(Trimmed(o.form));
    int sources = !o.data.empty() + !o.game.empty() + !o.mo2.empty();
    if (sources > 1 || (!o.profile.empty() && o.mo2.empty())) {
        std::cerr << "trovehold-sim: "
                  << (sources > 1 ? "give one of --data, --game and --mo2" : "--profile goes with --mo2")
                  << "\n";
        return kBadInput;
    }
    if (sources == 1) {
        // With an installation the one positional argument of why is the form.
        o.file = std::string(Trimmed(o.file));
        if (why && o.form.empty())
            std::swap(o.form, o.file);
        if (!o.file.empty() || (why && o.form.empty())) {
            std::cerr << "trovehold-sim: with --data, --game or --mo2 give "
                      << (why ? "one form" : "no scenario file") << "\n";
            return kBadInput;
        }
        return ExplainInstallation(o, why, output);
    }
    if (o.file.empty() || (why && o.form.empty()) || !o.plugins.empty() || !o.ini.empty()) {
        std::cerr << "trovehold-sim: give a scenario file" << (why ? " and a form" : "")
                  << ", or --data, --game or --mo2 DIR\n";
        return kBadInput;
    }
    scenario::Scenario scenario;
    try {
        scenario = scenario::ParseFile(o.file);
    } catch (const scenario::Error& e) {
        return BadScenario(e, o.json);
    }
    return ExplainScenario(scenario, o, why, output);
}

} // namespace sim::cli
