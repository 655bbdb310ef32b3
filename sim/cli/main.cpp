// trovehold-sim: plays scenarios of the simulated game against the plug-in,
// and tells which forms of a world are artifacts.

#include "cli/Commands.h"
#include "platform/Folders.h"

namespace {

const char* const kDescription =
    "Plays a scenario of the simulated game against the Trovehold plug-in: the plug-in is loaded\n"
    "as the script extender loads it, and every step shows what it changed in the mod's lists\n"
    "and storage containers.";

const char* const kExitCodes =
    "Exit codes: 0 every expectation met, 1 an expectation or step failed, 2 bad scenario or\n"
    "command line, 3 the plug-in or the sandbox could not be set up. why and registry: 0 answered,\n"
    "2 bad scenario, command line or form, 3 the world could not be built or the page not written.\n"
    "The scenario format and the examples: examples/README.md in the source tree.";

} // namespace

int main(int argc, char** argv) {
    using namespace sim::cli;
    CLI::App app{kDescription};
    app.require_subcommand(1);
    app.footer(kExitCodes);
    app.set_version_flag("--version", "trovehold-sim " TROVEHOLD_VERSION);

    const Tool tool{sim::platform::ExecutablePath(argv[0]), {argv + 1, argv + argc}};
    int code = kPassed;

    PlayOptions play;
    auto* run = app.add_subcommand("run", "play scenario files (TOML), each in a process of its own");
    run->add_option("files", play.files, "the scenario files")->required();
    AddPlayOptions(*run, play);
    run->callback([&] { code = Play(play, false, tool); });
    auto* demo = app.add_subcommand("demo", "play the built-in scenario (examples/demo.toml)");
    AddPlayOptions(*demo, play);
    demo->callback([&] { code = Play(play, true, tool); });

    ExplainOptions explain;
    auto* why = app.add_subcommand(
        "why", "say whether one form of a scenario's world is an artifact, and which test of its kind's\n"
               "rule decided (without loading the plug-in or playing a step)");
    AddExplainOptions(*why, explain);
    why->add_option("form", explain.form,
                    "an alias of the scenario, an editor ID of the Data folder's files, or a form ID\n"
                    "(0x3000800 or 03000800)");
    why->callback([&] { code = Explain(explain, true); });
    auto* registry = app.add_subcommand(
        "registry",
        "count the artifacts of a scenario's world by kind and by plug-in file, as the plug-in's\n"
        "rules select them (without loading the plug-in or playing a step)");
    AddExplainOptions(*registry, explain);
    registry->add_flag("--dump", explain.dump,
                       "list every artifact as the DumpItemList setting logs it, by form ID");
    registry->add_option("--html", explain.page,
                         "also write every item form, the test that decided it and the counts into one\n"
                         "HTML page that opens from disk in a browser");
    registry->callback([&] { code = Explain(explain, false); });

    StartOptions start;
    auto* startOnly = app.add_subcommand("start-only", "");
    startOnly->group("");
    startOnly->add_option("file", start.file)->required();
    startOnly->add_option("--dir", start.folder)->required();
    startOnly->add_option("--plugin", start.plugin)->required();
    startOnly->callback([&] { code = StartOnly(start); });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kPassed : kBadInput;
    }
    return code;
}
