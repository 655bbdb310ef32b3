// trovehold-sim: plays scenarios of the simulated game against the plug-in.

#include "game/FormID.h"
#include "game/ModForms.h"
#include "inspect/DataForms.h"
#include "inspect/Explain.h"
#include "inspect/ScenarioWorld.h"
#include "installation/Installation.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "plugins/GameData.h"
#include "plugins/LoadOrder.h"
#include "report/Report.h"
#include "scenario/Scenario.h"
#include "session/Session.h"

#include "DemoScenario.h"

#include <CLI/CLI.hpp>
#include <toml++/toml.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace {

constexpr int kPassed = 0;
constexpr int kFailed = 1;
constexpr int kBadInput = 2;
constexpr int kCannotRun = 3;

// A JSON string, escaped by the TOML library's JSON writer, as the reports are.
std::string JsonText(const std::string& text) {
    std::ostringstream out;
    out << toml::json_formatter{toml::value<std::string>{text}};
    return out.str();
}

// The form a why names in a Data folder: an editor ID, or a form ID (through
// the load order when it is a file's own).
RE::FormID FormOfData(const sim::plugins::LoadedData& data, const RE::TESDataHandler& forms,
                      const std::string& name) {
    if (auto id = data.FindEditorID(name))
        return id;
    return sim::ParseFormID(name, forms).value_or(0);
}

// An error of why or registry: on standard error, and with --json as the
// error object on standard output too.
void ExplainError(bool json, const std::string& message) {
    std::cerr << "trovehold-sim: " << message << "\n";
    if (json)
        std::cout << "{\"formatVersion\":" << sim::kJsonFormatVersion
                  << ",\"error\":{\"message\":" << JsonText(message) << "}}\n";
}

// Where why and registry read a real installation from, as given on the command line.
struct WorldSource {
    sim::InstallationRequest request;
    std::string key, text; // "data" and the folder, as the report names it
    std::string language;  // default: the installation's own
    bool missingStringsFail = true;
};

int ExplainData(const WorldSource& source, const std::string* formName,
                const sim::explain::RegistryOutput& output, bool distributed, bool undistributed) {
    bool json = output.json;
    const auto& dataDir = source.text;
    try {
        auto installation = sim::OpenInstallation(source.request);
        const auto& order = installation.order;
        sim::World world;
        sim::plugins::LoadOptions options;
        options.dataDir = installation.data->Root();
        options.data = installation.data.get();
        options.archives = installation.archives;
        options.language = source.language.empty() ? installation.language : source.language;
        options.missingStringsFail = source.missingStringsFail;
        sim::plugins::LoadedData data;
        try {
            data = sim::plugins::LoadPlugins(world, order.files, options);
        } catch (const sim::plugins::MissingStringsError& e) {
            ExplainError(json, std::string(e.what()) +
                                   " (--missing-strings=warn goes on with its names left empty)");
            return kCannotRun;
        }

        sim::explain::Context context;
        context.sourceKey = source.key;
        context.source = dataDir;
        if (source.request.kind != sim::InstallationRequest::Kind::Data)
            context.used = installation.used;
        // As a scenario's world without the mod's file is told of.
        if (std::none_of(data.files.begin(), data.files.end(),
                         [](auto& file) { return sim::plugins::SameName(file.name, "Trovehold.esp"); }))
            context.warnings.push_back(
                "Trovehold.esp is not in the load order: the plug-in builds no registry "
                "in this world; judged as if it did");
        else
            for (auto& missing : sim::MissingModForms(world.Data()))
                context.warnings.push_back("the load order lacks " + missing +
                                           ": the plug-in builds no registry without it");
        context.warnings.insert(context.warnings.end(), order.notes.begin(), order.notes.end());
        context.warnings.insert(context.warnings.end(), data.diagnostics.warnings.begin(),
                                data.diagnostics.warnings.end());
        context.state.keywordsDistributed = distributed;
        context.state.reason = distributed || undistributed ? "as asked" : "a game load builds the registry";
        context.files = sim::FilesOf(data);
        context.describe = sim::DescribeDataForms(data);
        if (formName) {
            auto id = FormOfData(data, world.Data(), *formName);
            auto* form = id ? world.Find(id) : nullptr;
            if (!form) {
                ExplainError(json, "no form " + *formName + " in the load order of " + dataDir);
                return kBadInput;
            }
            // As a scenario's why refuses one: the rules judge items only.
            if (!sim::explain::KindLabel(form->GetFormType())) {
                std::string what = std::string("a ") + sim::explain::TypeLabel(*form) + ", not an item";
                if (auto* ref = form->As<RE::TESObjectREFR>(); ref && ref->GetBaseObject()) {
                    auto* base = data.Source(ref->GetBaseObject()->GetFormID());
                    if (base && *base->editorID)
                        what += " (name its base '" + std::string(base->editorID) + "')";
                }
                auto message =
                    "'" + *formName + "' is " + what +
                    ": only weapons, armour, books, misc items, potions, ingredients and soul gems "
                    "can be artifacts";
                std::cerr << "trovehold-sim: " << message << "\n";
                if (json)
                    std::cout << "{\"formatVersion\":" << sim::kJsonFormatVersion
                              << ",\"error\":{\"message\":" << JsonText(message) << "}}\n";
                return kBadInput;
            }
            auto judgement = sim::explain::Judge(world.Data(), *form, distributed);
            context.describe(judgement);
            sim::explain::PrintWhy(std::cout, context, judgement, json);
        } else {
            sim::explain::ReportRegistry(std::cout, context, world.Data(), output);
        }
        return kPassed;
    } catch (const std::exception& e) {
        ExplainError(json, e.what());
        return kCannotRun;
    }
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Plays a scenario of the simulated game against the Trovehold plug-in: the plug-in is loaded\n"
        "as the script extender loads it, and every step shows what it changed in the mod's lists\n"
        "and storage containers."};
    app.require_subcommand(1);
    app.footer(
        "Exit codes: 0 every expectation met, 1 an expectation or step failed, 2 bad scenario or\n"
        "command line, 3 the plug-in or the sandbox could not be set up. why and registry: 0 answered,\n"
        "2 bad scenario, command line or form, 3 the world could not be built or the page not written.\n"
        "The scenario format and the examples: examples/README.md in the source tree.");

    app.set_version_flag("--version", "trovehold-sim " TROVEHOLD_VERSION);

    std::vector<std::string> files;
    std::string plugin, folder;
    bool followLog = false, json = false, keep = false, audit = false, freshFolder = false;
    auto common = [&](CLI::App* command) {
        command->add_option("--plugin", plugin,
                            "the plug-in library to load (default: " TROVEHOLD_PLUGIN_FILE
                            " next to this tool)");
        command->add_flag("--log", followLog, "show the plug-in's log lines under the step that wrote them");
        command->add_flag("--json", json, "write the run as one JSON document instead");
        command->add_flag(
            "--audit", audit,
            "audit the mod's lists after every step: where each artifact is against the lists\n"
            "that hold it; drift (a disagreement no rule explains) fails the step it appears in");
        command->add_option(
            "--dir", folder,
            "the folder to play in, kept: its Documents folder gets the log, and it holds\n"
            "Data/SKSE/Plugins/Trovehold.ini; with several files, one folder each inside it\n"
            "(default: a fresh folder under the system's temporary folder, removed at the end)");
        command->add_flag("--keep", keep,
                          "keep the fresh folder, to read the log and settings file afterwards");
        // The --dir is the fresh folder of the process that started this one (hidden).
        command->add_flag("--fresh-folder", freshFolder)->group("");
    };
    auto* run = app.add_subcommand("run", "play scenario files (TOML), each in a process of its own");
    run->add_option("files", files, "the scenario files")->required();
    common(run);
    auto* demo = app.add_subcommand("demo", "play the built-in scenario (examples/demo.toml)");
    common(demo);

    std::string explained, formName, dataDir, gameDir, mo2Dir, profile, pluginsFile, iniFile, language,
        missingStrings = "error";
    bool dump = false, distributed = false, undistributed = false;
    auto explaining = [&](CLI::App* command) {
        command->add_option("file", explained, "the scenario file (not with --data)");
        command->add_option("--data", dataDir,
                            "read the game's plug-in files from this Data folder instead of a scenario");
        command->add_option("--plugins", pluginsFile,
                            "with --data: the Plugins.txt that says which files are active (default: every\n"
                            "plug-in file of the folder; SE's masters and Skyrim.ccc's files always)");
        command->add_option(
            "--ini", iniFile,
            "with --plugins: the game's Skyrim.ini (Documents/My Games/Skyrim Special Edition),\n"
            "whose sTestFile1-10 the game makes active too (default: none read)");
        command->add_option(
            "--game", gameDir,
            "read the plug-in files of this game folder (the one holding Data and Skyrim.ccc):\n"
            "Plugins.txt and Skyrim.ini are found where the game finds them, in the user's\n"
            "folders or, on Linux, in the game's Proton prefix");
        command->add_option(
            "--mo2", mo2Dir,
            "read the world a Mod Organizer 2 instance (the folder of its ModOrganizer.ini)\n"
            "shows the game: its profile's lists, its enabled mods laid over the Data folder");
        command->add_option("--profile", profile,
                            "with --mo2: the profile (default: the instance's selected one)");
        command->add_option(
            "--language", language,
            "with --data, --game or --mo2: the string tables' language (default: Skyrim.ini's\n"
            "sLanguage, else English)");
        command
            ->add_option("--missing-strings", missingStrings,
                         "a localized file whose string tables are found nowhere: error (the default,\n"
                         "exit 3) or warn (go on, its names left empty)")
            ->check(CLI::IsMember({"error", "warn"}));
        command->add_flag("--json", json, "write one JSON document instead");
        auto* on = command->add_flag("--distributed", distributed,
                                     "judge as if the keyword-distribution event had built the registry");
        auto* off = command->add_flag("--undistributed", undistributed,
                                      "judge as if a game load had built the registry");
        on->excludes(off);
    };
    auto* why = app.add_subcommand(
        "why", "say whether one form of a scenario's world is an artifact, and which test of its kind's\n"
               "rule decided (without loading the plug-in or playing a step)");
    explaining(why);
    why->add_option("form", formName,
                    "an alias of the scenario, an editor ID of the Data folder's files, or a form ID\n"
                    "(0x3000800 or 03000800)");
    auto* registry = app.add_subcommand(
        "registry",
        "count the artifacts of a scenario's world by kind and by plug-in file, as the plug-in's\n"
        "rules select them (without loading the plug-in or playing a step)");
    explaining(registry);
    registry->add_flag("--dump", dump, "list every artifact as the DumpItemList setting logs it, by form ID");
    std::string page;
    registry->add_option("--html", page,
                         "also write every item form, the test that decided it and the counts into one\n"
                         "HTML page that opens from disk in a browser");
    // The start of a scenario that ends the game, for a tool that waits for it (hidden).
    auto* startOnly = app.add_subcommand("start-only", "");
    startOnly->group("");
    std::string startFile;
    startOnly->add_option("file", startFile)->required();
    startOnly->add_option("--dir", folder)->required();
    startOnly->add_option("--plugin", plugin)->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kPassed : kBadInput;
    }

    if (startOnly->parsed()) {
        try {
            auto scenario = sim::scenario::ParseFile(startFile);
            sim::SessionOptions options;
            options.plugin = std::filesystem::absolute(plugin);
            options.folder = folder;
            options.startOnly = true;
            sim::Session session(scenario, options);
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            return sim::platform::kStartFailedExitCode;
        }
        return kPassed;
    }

    // Several scenarios: each in a process of its own, then one summary line.
    if (run->parsed() && files.size() > 1) {
        const auto self = sim::platform::ExecutablePath(argv[0]);
        int worst = kPassed;
        std::size_t failed = 0;
        for (auto& f : files) {
            std::vector<std::string> arguments{"run", f};
            if (!plugin.empty())
                arguments.insert(arguments.end(), {"--plugin", std::filesystem::absolute(plugin).string()});
            if (followLog)
                arguments.push_back("--log");
            if (json)
                arguments.push_back("--json");
            if (audit)
                arguments.push_back("--audit");
            if (keep)
                arguments.push_back("--keep");
            if (!folder.empty())
                arguments.insert(
                    arguments.end(),
                    {"--dir",
                     (std::filesystem::absolute(folder) / std::filesystem::path(f).stem()).string()});
            std::cout.flush();
            // Again in a process of its own: the plug-in keeps its state once
            // per process, as it does in the game.
            int code = sim::platform::RunAndWait(self, arguments);
            if (code != kPassed)
                ++failed;
            worst = std::max(worst, code);
        }
        // JSON readers get one document a line on standard output.
        (json ? std::cerr : std::cout) << files.size() << " scenarios, " << failed << " failed\n";
        return worst;
    }

    // Before a scenario's world is built, which works in a folder of its own.
    std::filesystem::path pagePath;
    if (!page.empty())
        pagePath = std::filesystem::absolute(sim::plugins::PathOf(page));
    formName = std::string(sim::Trimmed(formName));
    int sources = !dataDir.empty() + !gameDir.empty() + !mo2Dir.empty();
    if (sources > 1 || (!profile.empty() && mo2Dir.empty())) {
        std::cerr << "trovehold-sim: "
                  << (sources > 1 ? "give one of --data, --game and --mo2" : "--profile goes with --mo2")
                  << "\n";
        return kBadInput;
    }
    bool installed = sources == 1;
    explained = why->parsed() && installed ? std::string(sim::Trimmed(explained)) : explained;
    if ((why->parsed() || registry->parsed()) && installed) {
        // With --data the one positional argument of why is the form.
        if (why->parsed() && formName.empty())
            std::swap(formName, explained);
        if (!explained.empty() || (why->parsed() && formName.empty())) {
            std::cerr << "trovehold-sim: with --data, --game or --mo2 give "
                      << (why->parsed() ? "one form" : "no scenario file") << "\n";
            return kBadInput;
        }
        WorldSource source;
        using Kind = sim::InstallationRequest::Kind;
        source.request.kind = !dataDir.empty()   ? Kind::Data
                              : !gameDir.empty() ? Kind::Game
                                                 : Kind::ModOrganizer;
        source.key = !dataDir.empty() ? "data" : !gameDir.empty() ? "game" : "mo2";
        source.text = !dataDir.empty() ? dataDir : !gameDir.empty() ? gameDir : mo2Dir;
        source.request.path = source.text;
        source.request.profile = profile;
        if (!pluginsFile.empty())
            source.request.pluginsFile = pluginsFile;
        if (!iniFile.empty())
            source.request.iniFile = iniFile;
        source.language = language;
        source.missingStringsFail = missingStrings != "warn";
        return ExplainData(source, why->parsed() ? &formName : nullptr, {dump, json, pagePath}, distributed,
                           undistributed);
    }
    if ((why->parsed() || registry->parsed()) && (explained.empty() || (why->parsed() && formName.empty()) ||
                                                  !pluginsFile.empty() || !iniFile.empty())) {
        std::cerr << "trovehold-sim: give a scenario file" << (why->parsed() ? " and a form" : "")
                  << ", or --data, --game or --mo2 DIR\n";
        return kBadInput;
    }

    // A fresh folder goes at the end however the run ends, so the run plays in
    // a process of its own and this one removes the folder after it.
    if ((run->parsed() || demo->parsed()) && folder.empty() && !keep) {
        std::filesystem::path sandbox;
        try {
            sandbox = sim::Sandbox::Make(std::nullopt).Root();
        } catch (const std::exception& e) {
            std::cerr << "trovehold-sim: " << e.what() << "\n";
            return kCannotRun;
        }
        std::vector<std::string> arguments(argv + 1, argv + argc);
        arguments.insert(arguments.end(), {"--dir", sandbox.string(), "--fresh-folder"});
        return sim::platform::RunThenRemove(sim::platform::ExecutablePath(argv[0]), arguments, sandbox);
    }

    sim::scenario::Scenario scenario;
    try {
        scenario = run->parsed()                         ? sim::scenario::ParseFile(files.front())
                   : why->parsed() || registry->parsed() ? sim::scenario::ParseFile(explained)
                                                         : sim::scenario::Parse(kDemoScenario, "demo.toml");
    } catch (const sim::scenario::Error& e) {
        std::cerr << e.file << (e.line ? ":" + std::to_string(e.line) : "") << ": error: " << e.message
                  << "\n";
        if (json)
            std::cout << "{\"formatVersion\":" << sim::kJsonFormatVersion
                      << ",\"passed\":false,\"error\":{\"file\":" << JsonText(e.file)
                      << ",\"line\":" << e.line << ",\"message\":" << JsonText(e.message) << "}}\n";
        return kBadInput;
    }

    if (why->parsed() || registry->parsed()) {
        try {
            sim::ScenarioWorld world(scenario);
            sim::explain::Context context;
            context.source = scenario.file;
            context.state = world.KeywordState();
            context.warnings = world.Warnings();
            if (distributed || undistributed) {
                context.state.reason =
                    std::string("as asked; the scenario's steps give ") +
                    (context.state.keywordsDistributed ? "distributed" : "not distributed");
                context.state.keywordsDistributed = distributed;
            }
            // A world on a Data folder has its files' forms too; the scenario's aliases win.
            context.files = sim::FilesOf(world.DataLoaded());
            context.describe = [&world, fromData = sim::DescribeDataForms(world.DataLoaded())](auto& j) {
                fromData(j);
                if (auto alias = world.AliasOf(j.form->GetFormID()); !alias.empty())
                    j.alias = alias;
            };
            if (why->parsed()) {
                const auto& form = world.Item(formName);
                auto judgement = sim::explain::Judge(world.Data(), form, context.state.keywordsDistributed);
                context.describe(judgement);
                sim::explain::PrintWhy(std::cout, context, judgement, json);
            } else {
                sim::explain::ReportRegistry(std::cout, context, world.Data(), {dump, json, pagePath});
            }
            return kPassed;
        } catch (const sim::BadForm& e) {
            ExplainError(json, e.what());
            return kBadInput;
        } catch (const std::exception& e) {
            ExplainError(json, e.what());
            return kCannotRun;
        }
    }

    sim::SessionOptions options;
    options.plugin = plugin.empty()
                         ? sim::platform::ExecutablePath(argv[0]).parent_path() / TROVEHOLD_PLUGIN_FILE
                         : std::filesystem::absolute(plugin);
    if (!folder.empty())
        options.folder = folder;
    options.followLog = followLog;
    options.audit = audit;
    options.tool = sim::platform::ExecutablePath(argv[0]);
    int code = kCannotRun;
    try {
        sim::Session session(scenario, options);
        auto report = sim::MakeReport(std::cout, {json, followLog, !freshFolder});
        auto failures = session.Run(*report);
        if (json)
            for (auto& f : failures)
                std::cerr << scenario.file << (f.line ? ":" + std::to_string(f.line) : std::string()) << ": "
                          << f.message << "\n";
        code = failures.empty() ? kPassed : kFailed;
    } catch (const std::exception& e) {
        std::cerr << "trovehold-sim: " << e.what() << "\n";
    }
    return code;
}
