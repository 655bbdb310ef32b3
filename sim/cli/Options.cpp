#include "cli/Commands.h"

namespace sim::cli {

void AddPlayOptions(CLI::App& command, PlayOptions& o) {
    command.add_option("--plugin", o.plugin,
                       "the plug-in library to load (default: " TROVEHOLD_PLUGIN_FILE " next to this tool)");
    command.add_flag("--log", o.followLog, "show the plug-in's log lines under the step that wrote them");
    command.add_flag("--json", o.json, "write the run as one JSON document instead");
    command.add_flag("--audit", o.audit,
                     "audit the mod's lists after every step: where each artifact is against the lists\n"
                     "that hold it; drift (a disagreement no rule explains) fails the step it appears in");
    command.add_option("--dir", o.folder,
                       "the folder to play in, kept: its Documents folder gets the log, and it holds\n"
                       "Data/SKSE/Plugins/Trovehold.ini; with several files, one folder each inside it\n"
                       "(default: a fresh folder under the system's temporary folder, removed at the end)");
    command.add_flag("--keep", o.keep, "keep the fresh folder, to read the log and settings file afterwards");
    // The --dir is the fresh folder of the process that started this one (hidden).
    command.add_flag("--fresh-folder", o.freshFolder)->group("");
}

void AddExplainOptions(CLI::App& command, ExplainOptions& o) {
    command.add_option("file", o.file, "the scenario file (not with --data)");
    command.add_option("--data", o.data,
                       "read the game's plug-in files from this Data folder instead of a scenario");
    command.add_option("--plugins", o.plugins,
                       "with --data: the Plugins.txt that says which files are active (default: every\n"
                       "plug-in file of the folder; SE's masters and Skyrim.ccc's files always)");
    command.add_option("--ini", o.ini,
                       "with --plugins: the game's Skyrim.ini (Documents/My Games/Skyrim Special Edition),\n"
                       "whose sTestFile1-10 the game makes active too (default: none read)");
    command.add_option("--game", o.game,
                       "read the plug-in files of this game folder (the one holding Data and Skyrim.ccc):\n"
                       "Plugins.txt and Skyrim.ini are found where the game finds them, in the user's\n"
                       "folders or, on Linux, in the game's Proton prefix");
    command.add_option("--mo2", o.mo2,
                       "read the world a Mod Organizer 2 instance (the folder of its ModOrganizer.ini)\n"
                       "shows the game: its profile's lists, its enabled mods laid over the Data folder");
    command.add_option("--profile", o.profile,
                       "with --mo2: the profile (default: the instance's selected one)");
    command.add_option("--language", o.language,
                       "with --data, --game or --mo2: the string tables' language (default: Skyrim.ini's\n"
                       "sLanguage, else English)");
    command
        .add_option("--missing-strings", o.missingStrings,
                    "a localized file whose string tables are found nowhere: error (the default,\n"
                    "exit 3) or warn (go on, its names left empty)")
        ->check(CLI::IsMember({"error", "warn"}));
    command.add_flag("--json", o.json, "write one JSON document instead");
    auto* on = command.add_flag("--distributed", o.distributed,
                                "judge as if the keyword-distribution event had built the registry");
    auto* off = command.add_flag("--undistributed", o.undistributed,
                                 "judge as if a game load had built the registry");
    on->excludes(off);
}

} // namespace sim::cli
