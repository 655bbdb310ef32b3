// The scenario tool: its reading of scenario files, and the tool itself run as
// a user runs it, on the examples and on scenarios that must fail.

#include "Command.h"
#include "Refused.h"
#include "TestPlatform.h"
#include "inspect/ScenarioWorld.h"
#include "report/Report.h"
#include "scenario/Scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#ifndef _WIN32
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

using sim::scenario::Parse;

constexpr const char* kWorld = R"([world]
files = ["Skyrim.esm", "Update.esm", "Trovehold.esp", "Items.esp"]
[world.forms]
ring = { type = "misc", name = "Ring" }
tag = { type = "keyword" }
chestBase = { type = "container" }
[world.cells]
home = { home = true }
[world.references]
chest = { base = "chestBase", cell = "home" }
)";

// --- Reading scenarios ------------------------------------------------------

using BadScenario = Refusal;

class BadScenarios : public ::testing::TestWithParam<BadScenario> {};

TEST_P(BadScenarios, AreRefusedWithTheLineAndTheReason) {
    auto& c = GetParam();
    ExpectRefused(c.text, c.line, c.message);
}

// Line 11 is the first line after kWorld.
INSTANTIATE_TEST_SUITE_P(
    Scenario, BadScenarios,
    ::testing::Values(
        BadScenario{"SyntaxError", "[world]\nfiles = [\"Skyrim.esm\"\n", 2, "end-of-file"},
        BadScenario{"NoWorld", "[[step]]\nwait = 1\n", 0, "no [world]"},
        BadScenario{"UnknownFormType", "[world.forms]\nring = { type = \"ring\" }\n", 2,
                    "unknown type \"ring\""},
        BadScenario{"MissingFormType", "[world.forms]\nring = { name = \"Ring\" }\n", 2, "has no type"},
        BadScenario{"DuplicateID",
                    "[world]\nfiles = [\"A.esp\"]\n[world.forms]\na = { type = \"misc\", id = 0x900 }\n"
                    "b = { type = \"misc\", id = \"900\" }\n",
                    5, "duplicate form ID 00000900: 'b' and 'a' (line 4)"},
        BadScenario{"IDOfAStandardForm",
                    "[world.forms]\nring = { type = \"misc\", file = \"Trovehold.esp\", id = 0x803 }\n", 2,
                    "'listNew' (a standard form of Trovehold.esp)"},
        BadScenario{"IDOfThePlayer",
                    "[world]\nfiles = [\"Skyrim.esm\"]\n[world.forms]\nx = { type = \"misc\", id = 0x14 }\n",
                    4, "belongs to the player"},
        BadScenario{"ZeroID", "[world.forms]\nring = { type = \"misc\", file = \"Skyrim.esm\", id = 0 }\n", 2,
                    "names no form"},
        BadScenario{"BadID", "[world.forms]\nring = { type = \"misc\", id = \"ring\" }\n", 2,
                    "must be a form ID"},
        BadScenario{"FileNotLoaded", "[world.forms]\nring = { type = \"misc\", file = \"Dawnguard.esm\" }\n",
                    2, "Dawnguard.esm of 'ring' is not in the load order"},
        BadScenario{"UnknownKeyword", "[world.forms]\nring = { type = \"misc\", keywords = [\"shiny\"] }\n",
                    2, "unknown form 'shiny'"},
        BadScenario{
            "KeywordOfTheWrongKind",
            "[world.forms]\nring = { type = \"misc\", keywords = [\"gem\"] }\ngem = { type = \"misc\" }\n", 2,
            "'gem' is not a keyword"},
        BadScenario{"KeyOfAnotherKind", "[world.forms]\nring = { type = \"misc\", race = \"nord\" }\n", 2,
                    "unknown key 'race' in misc 'ring'"},
        BadScenario{"AliasTwice", "[world.forms]\nhome = { type = \"misc\" }\n[world.cells]\nhome = {}\n", 4,
                    "'home' is already used on line 2"},
        BadScenario{"AliasOfAStandardForm", "[world.forms]\nlistFound = { type = \"list\" }\n", 2,
                    "is one of the standard forms"},
        BadScenario{"UnknownStep", std::string(kWorld) + "[[step]]\nteleport = \"home\"\n", 11,
                    "unknown step 'teleport'"},
        BadScenario{"TwoThingsInOneStep", std::string(kWorld) + "[[step]]\nenter = \"home\"\nwait = 10\n", 11,
                    "both 'enter' and 'wait'"},
        BadScenario{"UnknownKeyInAStep", std::string(kWorld) + "[[step]]\nenter = \"home\"\nfast = true\n",
                    13, "unknown key 'fast' in this enter step"},
        BadScenario{"UnknownItem", std::string(kWorld) + "[[step]]\ndrop = \"rign\"\n", 12,
                    "unknown item 'rign'"},
        BadScenario{"NotAnItem", std::string(kWorld) + "[[step]]\ndrop = \"tag\"\n", 12,
                    "'tag' is not an item"},
        BadScenario{"NotACell", std::string(kWorld) + "[[step]]\nenter = \"chest\"\n", 12,
                    "'chest' is not a cell"},
        BadScenario{"MoveWithoutDestination",
                    std::string(kWorld) + "[[step]]\nmove = \"ring\"\nfrom = \"player\"\n", 11, "needs 'to'"},
        BadScenario{"WrongValueType",
                    std::string(kWorld) +
                        "[[step]]\nmove = \"ring\"\nfrom = \"player\"\nto = \"chest\"\ncount = \"2\"\n",
                    15, "'count' in this move step must be an integer, not a string"},
        BadScenario{"PickUpOfAContainer", std::string(kWorld) + "[[step]]\npickup = \"chest\"\n", 12,
                    "'chest' is not an item lying in the world"},
        BadScenario{"LoadOfAnUnsavedSlot", std::string(kWorld) + "[[step]]\nload = \"one\"\n", 12,
                    "no step before this one saves to the slot \"one\""},
        BadScenario{"UnknownNative", std::string(kWorld) + "[[step]]\ncall = \"Unload\"\n", 12,
                    "unknown native \"Unload\""},
        BadScenario{"ResultOfANativeWithoutOne",
                    std::string(kWorld) + "[[step]]\ncall = \"SyncCellStorage\"\nreturns = true\n", 13,
                    "SyncCellStorage returns nothing"},
        BadScenario{"UnknownExpectation",
                    std::string(kWorld) + "[[step]]\nexpect = \"lost\"\nhas = [\"ring\"]\n", 12,
                    "unknown expectation \"lost\""},
        BadScenario{"ListOfAModThatIsNotLoaded",
                    "[world]\nfiles = [\"Skyrim.esm\"]\n[[step]]\nexpect = \"found\"\nsize = 0\n", 4,
                    "expect = \"found\" checks the mod's list listFound, which this world does not have: "
                    "Trovehold.esp is not in the load order"},
        BadScenario{"UnknownKeyInAListExpectation",
                    std::string(kWorld) + "[[step]]\nexpect = \"found\"\ncontains = [\"ring\"]\n", 13,
                    "unknown key 'contains' in this expect step (it may have: has, lacks, size, note)"},
        BadScenario{"EmptyExpectation", std::string(kWorld) + "[[step]]\nexpect = \"found\"\n", 11,
                    "needs 'has', 'lacks' or 'size'"},
        BadScenario{"StorageOfAnUnknownCell",
                    std::string(kWorld) +
                        "[[step]]\nexpect = \"count\"\nitem = \"ring\"\nin = \"storage:attic\"\nequals = 1\n",
                    14, "unknown cell 'attic'"},
        BadScenario{"BadEdition", "[world]\nedition = \"LE\"\n", 2, "edition must be SE, AE or VR"},
        BadScenario{"AuditOff", std::string(kWorld) + "[[step]]\naudit = false\n", 12,
                    "audit = true audits the mod's lists"},
        BadScenario{"AuditOfTheWrongType", std::string(kWorld) + "[[step]]\naudit = \"yes\"\n", 12,
                    "'audit' in this audit step must be true or false, not a string"},
        BadScenario{"UnknownKeyInAnAudit", std::string(kWorld) + "[[step]]\naudit = true\nstrict = true\n",
                    13, "unknown key 'strict' in this audit step"},
        BadScenario{"DriftOfAnUnknownItem",
                    std::string(kWorld) + "[[step]]\naudit = true\ndrift = [\"rign\"]\n", 13,
                    "unknown item 'rign'"},
        BadScenario{"DriftOfTheWrongType", std::string(kWorld) + "[[step]]\naudit = true\ndrift = 1\n", 13,
                    "must be a list of names, not an integer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scenario, KeepsTheOrderOfTheFileAndGivesFreeIDs) {
    auto s = Parse(R"([world]
files = ["Skyrim.esm", "Update.esm", "Trovehold.esp", "Items.esp"]
[world.forms]
zeta = { type = "misc", id = 0x800 }
alpha = { type = "misc" }
book = { type = "book", inventoryArt = "Clutter\\Note01.nif" }
[world.cells]
home = { name = "Home", home = true }
[world.references]
second = { base = "zeta", cell = "home" }
first = { base = "alpha", cell = "home" }
)",
                   "order.toml");
    std::vector<std::string> forms;
    for (auto& f : s.world.forms)
        if (f.file == "Items.esp")
            forms.push_back(f.alias + "@" + std::to_string(f.localID));
    // Written order; the IDs left out skip those given (0x800 = 2048).
    EXPECT_EQ(forms, (std::vector<std::string>{"zeta@2048", "alpha@2049", "book@2050", "book.art@2051",
                                               "home.location@2052"}));
    ASSERT_EQ(s.world.references.size(), 2u);
    EXPECT_EQ(s.world.references[0].alias, "second");
    auto* art = s.FindForm("book.art");
    ASSERT_NE(art, nullptr);
    EXPECT_EQ(art->model, "Clutter\\Note01.nif");
    auto* home = s.FindCell("home");
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(home->interior) << "a home is an interior unless said otherwise";
    EXPECT_EQ(s.FindForm(home->location)->keywords, std::vector<std::string>{"homeKeyword"});
}

TEST(Scenario, MakesTheModsFormsOnlyForTheFilesLoaded) {
    auto s = Parse("[world]\nfiles = [\"Skyrim.esm\", \"Update.esm\"]\n", "nomod.toml");
    EXPECT_NE(s.FindForm("homeKeyword"), nullptr);
    EXPECT_NE(s.FindForm("includeKeyword"), nullptr);
    EXPECT_EQ(s.FindForm("listFound"), nullptr) << "Trovehold.esp is not loaded";
    auto bare = Parse("[world]\nstandard = false\n", "bare.toml");
    EXPECT_EQ(bare.FindForm("homeKeyword"), nullptr);
}

// --- The tool ---------------------------------------------------------------
// Run as a separate process, as a user runs it.

// One argument for the shell that runs the tool: sh, or cmd on Windows.
using support::Outcome;
using support::Quote;
using support::RunCommand;

class Tool : public ::testing::Test {
protected:
    Tool() : dir_(support::MakeTemporaryFolder("trovehold-tooltest")) {}
    ~Tool() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::filesystem::path Write(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return dir_ / name;
    }

    Outcome Run(const std::string& arguments, const std::filesystem::path& tool = TROVEHOLD_SIM_PATH) const {
        return RunCommand(Quote(tool.string()) + " " + arguments + " --dir " +
                          Quote((dir_ / "sandbox").string()));
    }
    // The tool with its own fresh folder, made under this test's folder.
    // The temporary folder is this process's too, and the test's folder goes
    // at its end, so it is set for the one command only.
    Outcome RunInFreshFolder(const std::string& arguments) const {
#ifdef _WIN32
        const char* names[] = {"TMP", "TEMP"};
#else
        const char* names[] = {"TMPDIR"};
#endif
        std::vector<std::optional<std::string>> saved;
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            SetEnvironment(name, dir_.string().c_str());
        }
        auto out = RunCommand(Quote(TROVEHOLD_SIM_PATH) + " " + arguments);
        for (std::size_t i = 0; i < saved.size(); ++i)
            SetEnvironment(names[i], saved[i] ? saved[i]->c_str() : nullptr);
        return out;
    }
    // Sets a variable, or removes it when value is null.
    static void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
        _putenv_s(name, value ? value : "");
#else
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
#endif
    }
    std::vector<std::filesystem::path> FreshFolders() const {
        std::vector<std::filesystem::path> found;
        for (auto& entry : std::filesystem::directory_iterator(dir_))
            if (entry.path().filename().string().rfind("trovehold-sim-", 0) == 0)
                found.push_back(entry.path());
        return found;
    }

    std::filesystem::path dir_;
};

std::vector<std::string> Examples() {
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(TROVEHOLD_EXAMPLES_DIR))
        if (entry.path().extension() == ".toml")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Example : public Tool, public ::testing::WithParamInterface<std::string> {
protected:
    std::string File() const { return std::string(TROVEHOLD_EXAMPLES_DIR) + "/" + GetParam() + ".toml"; }
    // On Windows the plug-in's fatal report is a message box that waits for OK.
    bool EndsTheGameOnWindows() const {
#ifdef _WIN32
        return !sim::scenario::ParseFile(File()).world.documents;
#else
        return false;
#endif
    }
};

TEST_P(Example, MeetsEveryExpectation) {
    if (EndsTheGameOnWindows())
        GTEST_SKIP() << "its start shows a message box that waits for OK";
    auto out = Run("run " + Quote(File()));
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_NE(out.output.find("PASSED"), std::string::npos) << out.output;
}

// The plug-in's lists never drift in the examples, whatever step they are audited after.
TEST_P(Example, ShowsNoDriftWhenAuditedAfterEveryStep) {
    if (EndsTheGameOnWindows())
        GTEST_SKIP() << "its start shows a message box that waits for OK";
    auto out = Run("run " + Quote(File()) + " --audit");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_EQ(out.output.find("DRIFT"), std::string::npos) << out.output;
}

INSTANTIATE_TEST_SUITE_P(Tool, Example, ::testing::ValuesIn(Examples()), [](const auto& info) {
    auto name = info.param;
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
});

TEST_F(Tool, DemoIsBuiltIn) {
    auto out = Run("demo");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_NE(out.output.find("Scenario  demo.toml"), std::string::npos) << out.output;
}

TEST_F(Tool, AFailedExpectationExitsWithOneAndNamesItsLine) {
    auto file = Write("wrong.toml", std::string(kWorld) + R"([[step]]
message = "postload"

[[step]]
expect = "found"
has = ["ring"]
)");
    auto out = Run("run " + Quote(file.string()));
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_NE(
        out.output.find(file.string() + ":14: expectation failed: listFound does not hold [03000800] Ring"),
        std::string::npos)
        << out.output;
}

// Expectations of the log, the settings file, the version record, one
// reference and the deferred work, each failing with its line and what it saw.
struct FailingExpectation {
    const char* name;
    std::string steps; // after the start of a new game; the last step is the one that fails
    const char* message;
    std::string world = kWorld;
};

std::ostream& operator<<(std::ostream& out, const FailingExpectation& c) {
    return out << c.name;
}

class FailingExpectations : public Tool, public ::testing::WithParamInterface<FailingExpectation> {};

TEST_P(FailingExpectations, FailTheRunWithTheirLine) {
    auto& c = GetParam();
    auto text = c.world + "[[step]]\nmessage = \"postload\"\n[[step]]\nmessage = \"newgame\"\n" + c.steps;
    auto last = text.rfind("[[step]]");
    auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(last), '\n');
    auto file = Write("failing.toml", text);
    auto out = Run("run " + Quote(file.string()));
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_NE(
        out.output.find(file.string() + ":" + std::to_string(line) + ": expectation failed: " + c.message),
        std::string::npos)
        << out.output;
}

INSTANTIATE_TEST_SUITE_P(
    Tool, FailingExpectations,
    ::testing::Values(
        FailingExpectation{"LogLineCount",
                           "[[step]]\nexpect = \"log\"\nline = \"[info] Total artifacts: 1\"\ncount = 2\n",
                           "the line \"[info] Total artifacts: 1\" appears once in the log, not 2 times"},
        FailingExpectation{"LogLineOrder",
                           "[[step]]\nexpect = \"log\"\nline = \"[info] Trovehold 1.0.0.0 is loading...\"\n"
                           "after = \"[info] Trovehold has finished loading.\"\n",
                           "no line \"[info] Trovehold 1.0.0.0 is loading...\" after \"[info] Trovehold has "
                           "finished loading.\" in the log"},
        FailingExpectation{
            "AStepThatLogged", "[[step]]\nexpect = \"log\"\nof = \"step\"\nlines = 0\n",
            "the step before's log has 7 line(s), not 0: \"[info] [DEFAULT] DumpItemList = false\""},
        FailingExpectation{
            "LogBytesWithoutCarriageReturns",
            "[[step]]\nexpect = \"log\"\nbytes = \"[info] Trovehold 1.0.0.0 is loading...\\n\"\n",
            "the log differs from the expected text at byte 38 (line 1; "},
        FailingExpectation{"SettingsFileMissing", "[[step]]\nexpect = \"settings\"\nexists = true\n",
                           "there is no settings file "},
        FailingExpectation{
            "SettingsFileBytes", "[[step]]\nexpect = \"settings\"\nbytes = \"DumpItemList = true\\r\\n\"\n",
            "the settings file differs from the expected text at byte 15 (line 1; 22 bytes, "
            "expected 21): expected \"DumpItemList = true\\r\\n\", found \"DumpItemList = false\\r\\n\"",
            std::string(kWorld).replace(0, 7, "[world]\nsettings = \"\"")},
        FailingExpectation{
            "VersionRecord",
            "[[step]]\nexpect = \"version\"\nname = \"Trovehold\"\npluginVersion = \"1.0.0.1\"\n",
            "pluginVersion (line 18) is 1.0.0.0 (0x01000000), not 1.0.0.1 (0x01000001)"},
        FailingExpectation{
            "ReferenceFlags",
            "[[step]]\nexpect = \"reference\"\nref = \"chest\"\ncell = \"home\"\ndisabled = true\n"
            "persistent = true\n",
            "[FF000800] chest is enabled (expected disabled); [FF000800] chest is not persistent "
            "(expected persistent)"},
        FailingExpectation{
            "HiddenStorageNotYetMade",
            "[[step]]\nexpect = \"reference\"\nref = \"storage:home\"\nbase = \"storageBase\"\n",
            "no storage container lies in home"},
        FailingExpectation{"StorageNotListed",
                           "[[step]]\nexpect = \"storages\"\nhas = [\"storage:home\", \"chest\"]\n",
                           "listPersistentStorage does not hold a storage in home (none lies there); "
                           "listPersistentStorage does not hold [FF000800] chest"},
        FailingExpectation{
            "DeferredSyncs",
            "[[step]]\nenter = \"home\"\n[[step]]\nexpect = \"deferred\"\nsyncs = 1\npending = 0\n",
            "0 deferred sync(s) ran, not 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Deferred work the plug-in cannot hand to the main thread runs where it
// waited: the step fails, and the summary counts the calls.
TEST_F(Tool, GameCallsOffTheMainThreadFailTheStepAndShowInTheSummary) {
    auto file = Write("offmain.toml", std::string(kWorld).replace(0, 7, "[world]\ntaskInterface = false") +
                                          R"([world.forms.caseBase]
type = "container"
file = "Skyrim.esm"
id = 0x0DC9E7
[world.references.case]
base = "caseBase"
cell = "home"
[[step]]
message = "postload"
[[step]]
message = "newgame"
[[step]]
enter = "home"
[[step]]
open = "case"
[[step]]
close = true
[[step]]
wait = 1200
)");
    auto out = Run("run " + Quote(file.string()));
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_TRUE(std::regex_search(out.output,
                                  std::regex(":29: step failed: [1-9][0-9]* game call\\(s\\) made off the "
                                             "main thread")))
        << out.output;
    EXPECT_TRUE(std::regex_search(out.output,
                                  std::regex("Deferred  0 sync\\(s\\) and 0 rescan\\(s\\) ran, 0 pending; "
                                             "[1-9][0-9]* game call\\(s\\) off the main thread")))
        << out.output;
    auto json = Run("run " + Quote(file.string()) + " --json");
    EXPECT_EQ(json.exitCode, 1) << json.output;
    EXPECT_TRUE(std::regex_search(json.output, std::regex(R"("offMainThread"\s*:\s*[1-9])"))) << json.output;
}

TEST_F(Tool, ShowsTheDeferredWorkUnderTheStepThatRanIt) {
    auto file = Write("rescan.toml", std::string(kWorld) + R"([world.forms.lydiaBase]
type = "npc"
[world.forms.whiterun]
type = "location"
[world.references.lydia]
base = "lydiaBase"
[[step]]
message = "postload"
[[step]]
message = "newgame"
[[step]]
join = "lydia"
[[step]]
location = "whiterun"
[[step]]
wait = 2999
[[step]]
wait = 1
)");
    auto out = Run("run " + Quote(file.string()));
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_NE(out.output.find("wait 1 ms\n         notification \"Team changed, rescanning the found list\"\n"
                              "         deferred work ran: 0 sync(s), 1 rescan(s)\n"),
              std::string::npos)
        << out.output;
    EXPECT_EQ(out.output.find("wait 2999 ms\n         deferred"), std::string::npos) << out.output;
    auto json = Run("run " + Quote(file.string()) + " --json");
    EXPECT_TRUE(std::regex_search(
        json.output, std::regex(R"("deferred"\s*:\s*\{\s*"rescans"\s*:\s*1,\s*"syncs"\s*:\s*0\s*\})")))
        << json.output;
}

TEST_F(Tool, AStepThatCannotBeDoneFails) {
    auto file = Write("lacking.toml",
                      std::string(kWorld) + "[[step]]\nmove = \"ring\"\nfrom = \"player\"\nto = \"chest\"\n");
    auto out = Run("run " + Quote(file.string()));
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_NE(out.output.find(":11: step failed: player holds 0 ring, not 1"), std::string::npos)
        << out.output;
}

TEST_F(Tool, BadScenariosExitWithTwoAndNameFileAndLine) {
    const std::pair<const char*, std::string> cases[] = {
        {"syntax.toml", "[world]\nfiles = [\n"},
        {"unknown.toml", std::string(kWorld) + "[[step]]\nfly = \"home\"\n"},
    };
    for (auto& [name, text] : cases) {
        auto file = Write(name, text);
        auto out = Run("run " + Quote(file.string()));
        EXPECT_EQ(out.exitCode, 2) << name << ": " << out.output;
        EXPECT_EQ(out.output.rfind(file.string() + ":", 0), 0u) << out.output;
        EXPECT_NE(out.output.find(": error: "), std::string::npos) << out.output;
    }
    auto missing = Run("run " + Quote((dir_ / "none.toml").string()));
    EXPECT_EQ(missing.exitCode, 2) << missing.output;
}

// What is no scenario file is refused by what it is, before any of it is
// read: an endless device or pipe would be read until memory runs out.
TEST_F(Tool, WhatIsNoScenarioFileIsRefusedWithItsReason) {
    std::filesystem::create_directory(dir_ / "folder.toml");
    // Sparse: one byte past the limit, without writing 64 MiB.
    auto big = Write("big.toml", "[world]\n");
    std::filesystem::resize_file(big, sim::scenario::kMaxScenarioBytes + 1);
    std::vector<std::pair<std::string, const char*>> cases = {
        {(dir_ / "folder.toml").string(), "it is a folder, not a file"},
        {big.string(), "more than the 64 MiB read at most"},
        {(dir_ / "none.toml").string(), "there is no such file"},
    };
#ifndef _WIN32
    std::string fifo = (dir_ / "pipe.toml").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, "it is not a regular file"});
    cases.push_back({"/dev/zero", "it is not a regular file"});
#endif
    for (auto& [path, reason] : cases)
        for (auto run : {true, false}) {
            auto out = run ? Run("run " + Quote(path))
                           : RunCommand(Quote(TROVEHOLD_SIM_PATH) + " registry " + Quote(path));
            EXPECT_EQ(out.exitCode, 2) << path << ": " << out.output;
            EXPECT_EQ(out.output.rfind(path + ": error: ", 0), 0u) << out.output;
            EXPECT_NE(out.output.find(reason), std::string::npos) << path << ": " << out.output;
        }
}

#ifndef _WIN32
// A settings file the plug-in would read forever is not handed to it.
TEST_F(Tool, ASettingsFileThatIsAPipeIsRefused) {
    auto file = Write("plain.toml", std::string(kWorld) + "[[step]]\nmessage = \"postload\"\n");
    std::filesystem::create_directories(dir_ / "sandbox/Data/SKSE/Plugins");
    auto settings = dir_ / "sandbox/Data/SKSE/Plugins/Trovehold.ini";
    ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
    auto out = Run("run " + Quote(file.string()));
    EXPECT_EQ(out.exitCode, 3) << out.output;
    EXPECT_NE(out.output.find("already there cannot be used: it is not a regular file"), std::string::npos)
        << out.output;
}
#endif

TEST_F(Tool, PlaysInTheGivenFolderAndWritesTheSettings) {
    auto file = Write("settings.toml",
                      std::string(kWorld).replace(0, 7, "[world]\nsettings = \"DumpItemList = true\\r\\n\"") +
                          "[[step]]\nmessage = \"postload\"\n");
    auto out = Run("run " + Quote(file.string()) + " --json");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    auto sandbox = dir_ / "sandbox";
    std::ifstream settings(sandbox / "Data/SKSE/Plugins/Trovehold.ini", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(settings)), {});
    EXPECT_EQ(text, "DumpItemList = true\r\n");
    EXPECT_TRUE(
        std::filesystem::exists(sandbox / "Documents/My Games/Skyrim Special Edition/SKSE/Trovehold.log"));
    // One JSON document and nothing else.
    ASSERT_FALSE(out.output.empty());
    EXPECT_EQ(out.output.front(), '{') << out.output;
    EXPECT_TRUE(std::regex_search(out.output, std::regex(R"("passed"\s*:\s*true)"))) << out.output;
    EXPECT_TRUE(std::regex_search(out.output, std::regex(R"("line"\s*:\s*12\b)"))) << out.output;
    EXPECT_EQ(out.output.rfind("}\n"), out.output.size() - 2) << "one document, nothing after it";
}

#ifndef _WIN32
// Windows keeps the plug-in's open log from going, so there the folder stays.
TEST_F(Tool, AFreshFolderGoesAtTheEndUnlessKept) {
    auto out = RunInFreshFolder("demo");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_TRUE(FreshFolders().empty()) << out.output;
    EXPECT_NE(out.output.find("--keep or --dir keeps it"), std::string::npos) << out.output;

    out = RunInFreshFolder("demo --keep");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    auto kept = FreshFolders();
    ASSERT_EQ(kept.size(), 1u) << out.output;
    EXPECT_NE(out.output.find("Log       " + kept.front().string()), std::string::npos) << out.output;
}

// Also when the world cannot be built, and for why and registry too.
TEST_F(Tool, AFreshFolderGoesWhenTheWorldCannotBeBuilt) {
    auto file = Write("unbuildable.toml", "[world]\n[world.forms]\ntag = { type = \"keyword\" }\n"
                                          "sound = { type = \"sound\", keywords = [\"tag\"] }\n");
    for (std::string command : {"run", "registry", "why"}) {
        auto out =
            RunInFreshFolder(command + " " + Quote(file.string()) + (command == "why" ? " sound" : ""));
        EXPECT_EQ(out.exitCode, 3) << command << ": " << out.output;
        EXPECT_NE(out.output.find("forms of this kind carry no keywords"), std::string::npos) << out.output;
        EXPECT_TRUE(FreshFolders().empty()) << command << ": " << out.output;
    }
}

// Interrupted or terminated during a run, the tool removes its fresh folder
// all the same, and ends as the signal ends a process.
TEST_F(Tool, AFreshFolderGoesWhenTheRunIsInterrupted) {
    // More output than a pipe holds: the run waits for its reader, who stops.
    std::string steps;
    for (int i = 0; i < 10000; ++i)
        steps += "[[step]]\nwait = 1\n";
    auto file = Write("long.toml", std::string(kWorld) + steps).string();
    std::string tool = TROVEHOLD_SIM_PATH, command = "run";
    std::vector<std::string> environment{"TMPDIR=" + dir_.string()};
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("TMPDIR=", 0) != 0)
            environment.push_back(*e);
    std::vector<char*> env;
    for (auto& e : environment)
        env.push_back(e.data());
    env.push_back(nullptr);
    for (int signal : {SIGINT, SIGTERM}) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        char* argv[] = {tool.data(), command.data(), file.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        // Up to the log's line: the run has made its folder and plays.
        std::string text;
        char c = 0;
        while (text.find("\nLog ") == std::string::npos && read(out[0], &c, 1) == 1)
            text += c;
        EXPECT_EQ(FreshFolders().size(), 1u) << text;
        kill(pid, signal);
        char rest[4096];
        while (read(out[0], rest, sizeof rest) > 0) {
        }
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        EXPECT_TRUE(FreshFolders().empty()) << strsignal(signal);
    }
}
#endif

TEST_F(Tool, SeveralScenariosRunEachInItsOwnProcessAndEndWithOneSummary) {
    auto failing =
        Write("failing.toml", std::string(kWorld) + "[[step]]\nmessage = \"postload\"\n\n"
                                                    "[[step]]\nexpect = \"found\"\nhas = [\"ring\"]\n");
    auto demo = std::string(TROVEHOLD_EXAMPLES_DIR) + "/demo.toml";
    auto out = Run("run " + Quote(demo) + " " + Quote(failing.string()) + " " + Quote(demo));
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_EQ(out.output.substr(out.output.rfind('\n', out.output.size() - 2) + 1), "3 scenarios, 1 failed\n")
        << out.output;
    EXPECT_TRUE(std::filesystem::exists(dir_ / "sandbox/demo")) << "each file plays in a folder of its own";
    EXPECT_TRUE(std::filesystem::exists(dir_ / "sandbox/failing"));
}

// The text's summary shows a long list's first entries and how many more;
// the JSON has them all.
TEST_F(Tool, TheSummaryCutsALongListShortAndTheJsonKeepsItWhole) {
    std::string forms, inventory;
    for (int i = 0; i < 25; ++i) {
        forms += "gem" + std::to_string(i) +
                 " = { type = \"misc\", name = \"Gem\", keywords = [\"includeKeyword\"] }\n";
        inventory += (i ? ", gem" : "gem") + std::to_string(i) + " = 1";
    }
    auto file = Write("long-list.toml",
                      "[world]\n[world.forms]\n" + forms + "[world.player]\ninventory = { " + inventory +
                          " }\n[[step]]\nmessage = \"postload\"\n[[step]]\n"
                          "message = \"newgame\"\n[[step]]\ncall = \"RescanFoundArtifacts\"\n");
    auto out = Run("run " + Quote(file.string()));
    EXPECT_EQ(out.exitCode, 0) << out.output;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(out.output, found, std::regex("\n  found    \\(25\\)([^\n]*)\n")))
        << out.output;
    EXPECT_EQ(std::count(found[1].first, found[1].second, '['), 20) << found[1];
    EXPECT_TRUE(found[1].str().ends_with("] Gem, \u2026 and 5 more")) << found[1];
    auto json = Run("run " + Quote(file.string()) + " --json");
    EXPECT_EQ(json.exitCode, 0) << json.output;
    auto final = json.output.find("\"final\"");
    ASSERT_NE(final, std::string::npos) << json.output;
    auto listFound = json.output.find("\"listFound\"", final);
    ASSERT_NE(listFound, std::string::npos) << json.output;
    auto entries = json.output.substr(listFound, json.output.find(']', listFound) - listFound);
    std::size_t ids = 0;
    for (auto at = entries.find("\"formID\""); at != std::string::npos;
         at = entries.find("\"formID\"", at + 1))
        ++ids;
    EXPECT_EQ(ids, 25u) << entries;
}

TEST_F(Tool, TellsItsVersion) {
    auto out = RunCommand(Quote(TROVEHOLD_SIM_PATH) + " --version");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_EQ(out.output.rfind("trovehold-sim 1.", 0), 0u) << out.output;
}

TEST_F(Tool, JsonCarriesItsFormatAndTypedResults) {
    auto file = Write("typed.toml", std::string(kWorld) + R"([[step]]
message = "postload"
[[step]]
message = "newgame"
[[step]]
call = "GetArtifactCount"
[[step]]
call = "Load"
[[step]]
call = "GetCellStorage"
[[step]]
call = "GetPlayerFollowers"
)");
    auto out = Run("run " + Quote(file.string()) + " --json");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    for (auto* pattern :
         {R"("formatVersion"\s*:\s*3)", R"("type"\s*:\s*"int",\s*"value"\s*:\s*1\b)",
          R"("type"\s*:\s*"bool",\s*"value"\s*:\s*true)",
          R"("result"\s*:\s*\{\s*"type"\s*:\s*"reference"\s*\})", R"("type"\s*:\s*"array")",
          R"("deferred"\s*:\s*\{\s*"pending"\s*:\s*0,\s*"rescans"\s*:\s*0,\s*"syncs"\s*:\s*0\s*\})",
          R"("offMainThread"\s*:\s*0\b)"})
        EXPECT_TRUE(std::regex_search(out.output, std::regex(pattern))) << pattern << "\n" << out.output;
}

TEST_F(Tool, ABadScenarioInJsonIsAnErrorObjectToo) {
    auto file = Write("broken.toml", "[world]\nfiles = [\n");
    auto out = Run("run " + Quote(file.string()) + " --json");
    EXPECT_EQ(out.exitCode, 2) << out.output;
    EXPECT_TRUE(std::regex_search(out.output, std::regex(R"("error"\s*:\s*\{\s*"file"\s*:\s*")")))
        << out.output;
    for (auto* pattern : {R"("formatVersion"\s*:\s*3\b)", R"("passed"\s*:\s*false)", R"("line"\s*:\s*2\b)",
                          R"("message"\s*:\s*")"})
        EXPECT_TRUE(std::regex_search(out.output, std::regex(pattern))) << pattern << ": " << out.output;
}

// A player who starts the game in a home gets its storage with the new game.
TEST_F(Tool, APlayerWhoStartsInAHomeGetsItsStorage) {
    auto file = Write("athome.toml", std::string(kWorld) + R"([world.player]
cell = "home"
[[step]]
message = "postload"
[[step]]
message = "newgame"
[[step]]
expect = "storages"
size = 1
)");
    auto out = Run("run " + Quote(file.string()));
    EXPECT_EQ(out.exitCode, 0) << out.output;
}

// The log is opened before the script extender tells the edition, so the
// game's executable decides its folder.
TEST_F(Tool, TheVrGameWritesItsLogIntoTheVrFolder) {
    const auto vrGame = dir_ / ("SkyrimVR" + std::filesystem::path(TROVEHOLD_SIM_PATH).extension().string());
    std::filesystem::copy_file(TROVEHOLD_SIM_PATH, vrGame);
    std::filesystem::permissions(vrGame, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    auto file = Write("vr.toml", std::string(kWorld).replace(0, 7, "[world]\nedition = \"VR\"") +
                                     "[[step]]\nmessage = \"postload\"\n");
    auto out = Run("run " + Quote(file.string()) + " --plugin " + Quote(TROVEHOLD_PLUGIN_PATH), vrGame);
    EXPECT_EQ(out.exitCode, 0) << out.output;
    const auto games = dir_ / "sandbox/Documents/My Games";
    std::ifstream log(games / "Skyrim VR/SKSE/Trovehold.log", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_EQ(text.rfind("[info] Trovehold 1.0.0.0 is loading...\r\n", 0), 0u) << text;
    EXPECT_FALSE(std::filesystem::exists(games / "Skyrim Special Edition"));
}

// Only the player's teammates go along into a cell; the step fails otherwise.
TEST_F(Tool, AnActorWhoIsNoFollowerDoesNotGoAlong) {
    auto file = Write("along.toml", R"([world]
[world.forms]
lydiaBase = { type = "npc" }
[world.cells]
plains = {}
home = { home = true }
[world.references]
lydia = { base = "lydiaBase", cell = "plains" }
[world.player]
cell = "plains"
[[step]]
enter = "home"
with = ["lydia"]
)");
    auto out = Run("run " + Quote(file.string()));
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_NE(out.output.find(":11: step failed: lydia is not a follower, so it does not go along"),
              std::string::npos)
        << out.output;
}

} // namespace

// --- Broken worlds -------------------------------------------------------------

namespace {

class BrokenWorld : public Tool {};

TEST_F(BrokenWorld, ARefusedListenerLeavesTheStartToTheScripts) {
    auto file =
        Write("deaf.toml", std::string(kWorld).replace(0, 7, "[world]\nrefuse = [\"listener\"]") + R"([[step]]
message = "newgame"
[[step]]
expect = "log"
contains = "Total artifacts"
present = false
[[step]]
call = "Load"
returns = true
[[step]]
expect = "artifacts"
equals = 1
)");
    auto out = Run("run " + Quote(file.string()) + " --log");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_NE(out.output.find("[error] Failed to register messaging listener for SKSE"), std::string::npos)
        << out.output;
}

#ifndef _WIN32
// The plug-in ends the game as it starts; the tool survives it to tell how.
// (On Windows its fatal report is a message box that waits for OK.)
TEST_F(BrokenWorld, WithoutDocumentsTheStartEndsTheGame) {
    auto wrong = Write("wrong.toml", R"([world]
documents = false
[[step]]
expect = "ended"
code = 2
[[step]]
message = "postload"
)");
    auto out = Run("run " + Quote(wrong.string()));
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_NE(out.output.find("warning: the game ended during start-up with exit code 1: "),
              std::string::npos)
        << out.output;
    EXPECT_NE(out.output.find(":3: expectation failed: the game ended with exit code 1, not 2"),
              std::string::npos)
        << out.output;
    EXPECT_NE(out.output.find(":6: step failed: the game ended during start-up"), std::string::npos)
        << out.output;

    auto alive = Write("alive.toml", std::string(kWorld) + "[[step]]\nexpect = \"ended\"\n");
    out = Run("run " + Quote(alive.string()));
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_NE(out.output.find("the game did not end during start-up"), std::string::npos) << out.output;
}
#endif

// The audit after every step: one line for each step, the flags under it, and
// the same in JSON; an audit step that is to show drift fails when none is there.
TEST_F(Tool, AuditsAfterEveryStepWithTheOption) {
    auto file = Write("audited.toml", std::string(kWorld) + R"([world.player]
inventory = { ring = 1 }
[[step]]
message = "postload"
[[step]]
message = "newgame"
[[step]]
move = "ring"
from = "player"
to = "chest"
[[step]]
audit = true
)");
    auto out = Run("run " + Quote(file.string()) + " --audit");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_NE(out.output.find("message postload\n         audit: the plug-in has not built its registry yet"),
              std::string::npos)
        << out.output;
    EXPECT_NE(
        out.output.find("message newgame\n         audit: 1 artifact(s), 1 flagged as following from the "
                        "rules, 0 drift\n         ~ [03000800] Ring: player; lists none; belongs in found"),
        std::string::npos)
        << out.output;
    EXPECT_NE(out.output.find("audit: 1 artifact(s), all where their lists say\n           [03000800] Ring: "
                              "container [FF000800] chest in home (home); lists new"),
              std::string::npos)
        << "an audit step lists every artifact\n"
        << out.output;

    auto json = Run("run " + Quote(file.string()) + " --audit --json");
    EXPECT_EQ(json.exitCode, 0) << json.output;
    for (auto* pattern :
         {R"("audit"\s*:\s*\{\s*"artifacts"\s*:\s*\[\s*\{\s*"belongs"\s*:\s*"found")",
          R"("kind"\s*:\s*"container")", R"("verdict"\s*:\s*"rule")", R"("automatic"\s*:\s*false)"})
        EXPECT_TRUE(std::regex_search(json.output, std::regex(pattern))) << pattern << "\n" << json.output;

    auto wrong = Write("nodrift.toml", std::string(kWorld) + "[[step]]\nmessage = \"postload\"\n[[step]]\n"
                                                             "message = \"newgame\"\n[[step]]\naudit = true\n"
                                                             "drift = [\"ring\"]\n");
    out = Run("run " + Quote(wrong.string()));
    EXPECT_EQ(out.exitCode, 1) << out.output;
    EXPECT_NE(out.output.find(wrong.string() +
                              ":15: audit failed: [03000800] Ring was to drift, but the rules "
                              "explain it: in no list"),
              std::string::npos)
        << out.output;
}

} // namespace

namespace {

// --- Explaining the selection ------------------------------------------------

constexpr const char* kSelection = R"([world]
files = ["Skyrim.esm", "Update.esm", "Trovehold.esp", "Items.esp"]
[world.forms]
tag = { type = "keyword", name = "DwemerClutter" }
sword = { type = "weapon", name = "Sword" }
bow = { type = "weapon", name = "Bound Bow", bound = true }
plainBook = { type = "book", name = "Plain Book" }
note = { type = "book", name = "Note", inventoryArt = "Clutter\\Note01.nif" }
gear = { type = "misc", name = "Gear", keywords = ["tag"] }
gold = { type = "misc", file = "Skyrim.esm", id = 0xF, name = "Gold" }
elixir = { type = "potion", name = "Elixir", keywords = ["includeKeyword"] }
chestBase = { type = "container" }
[world.cells]
home = { home = true }
[world.references]
chest = { base = "chestBase", cell = "home" }
)";

// The state the steps give: the event counts once the plug-in listens and
// before anything else builds the registry.
TEST(KeywordState, IsTheOneTheStepsGive) {
    const std::string world = "[world]\n";
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"[[step]]\nmessage = \"postload\"\n[[step]]\nkid = true\n", true},
        {"[[step]]\nkid = true\n[[step]]\nmessage = \"postload\"\n[[step]]\nmessage = \"newgame\"\n", false},
        {"[[step]]\nmessage = \"postload\"\n[[step]]\nnewgame = true\n[[step]]\nkid = true\n", false},
        {"[[step]]\nmessage = \"postload\"\n[[step]]\nmessage = \"preloadgame\"\n[[step]]\nkid = true\n",
         false},
        {"[[step]]\nmessage = \"postload\"\n[[step]]\ncall = \"Load\"\n[[step]]\nkid = true\n", false},
        {"[[step]]\nmessage = \"postload\"\n[[step]]\nmodevent = \"Other\"\n[[step]]\nkid = true\n", true},
        // An attempt that fails stops the listening all the same.
        {"[[step]]\nmessage = \"postload\"\n[[step]]\ntakeAway = \"player\"\n[[step]]\nkid = true\n"
         "[[step]]\ngiveBack = \"player\"\n[[step]]\nkid = true\n[[step]]\nmessage = \"newgame\"\n",
         false},
        {"[[step]]\nmessage = \"postload\"\n[[step]]\ntakeAway = \"placing\"\n[[step]]\nkid = true\n", true},
        {"[[step]]\ntakeAway = \"dataHandler\"\n[[step]]\nmessage = \"newgame\"\n[[step]]\ngiveBack = "
         "\"dataHandler\"\n[[step]]\nmessage = \"postload\"\n[[step]]\nkid = true\n",
         true},
    };
    for (auto& [steps, distributed] : cases) {
        auto state = sim::KeywordStateOf(Parse(world + steps, "state.toml"));
        EXPECT_EQ(state.keywordsDistributed, distributed) << steps;
        EXPECT_FALSE(state.reason.empty());
    }
}

const std::string kFormatVersion =
    R"("formatVersion"\s*:\s*)" + std::to_string(sim::kJsonFormatVersion) + "\\b";

class Explain : public Tool {
protected:
    Outcome Tool(const std::string& arguments) const {
        return RunCommand(Quote(TROVEHOLD_SIM_PATH) + " " + arguments);
    }
    std::filesystem::path Scenario(const std::string& steps = "") const {
        return Write("selection.toml", std::string(kSelection) + steps);
    }
};

TEST_F(Explain, WhyNamesTheTestThatDecided) {
    auto file = Quote(Scenario().string());
    struct Case {
        const char* form;
        bool artifact;
        const char* rule; // part of the rule's line
    };
    const Case cases[] = {
        {"sword", true, "Rule      weapon: every test passed: playable, not bound"},
        {"bow", false, "Rule      weapon, test flags: it is a bound weapon"},
        {"plainBook", false, "Rule      book, test inventory art: it has no inventory art"},
        {"note", false, "Rule      book, test inventory art: its art's file name \"Note01.nif\""},
        {"gear", false, "Rule      misc, test keywords: it carries keywords of its own (DwemerClutter)"},
        {"gold", false, "Rule      misc, test removed IDs: 0000000F is one of the fixed forms"},
        {"elixir", true, "Rule      potion: every test passed"},
        {"0x3000801", true, "Form      [03000801] Sword: weapon 'sword' of Items.esp"},
        {"03000802", false, "Form      [03000802] Bound Bow: weapon 'bow' of Items.esp"},
        {"3000802", false, "Form      [03000802] Bound Bow: weapon 'bow' of Items.esp"},
        {"Items.esp:0x801", true, "Form      [03000801] Sword: weapon 'sword' of Items.esp"},
        {" Items.esp:000802 ", false, "Form      [03000802] Bound Bow: weapon 'bow' of Items.esp"},
        {"  sword ", true, "Rule      weapon: every test passed"},
    };
    for (auto& c : cases) {
        auto out = Tool("why " + file + " " + Quote(c.form));
        EXPECT_EQ(out.exitCode, 0) << c.form << ": " << out.output;
        EXPECT_NE(out.output.find(std::string("Artifact  ") + (c.artifact ? "yes" : "no")), std::string::npos)
            << c.form << ": " << out.output;
        EXPECT_NE(out.output.find(c.rule), std::string::npos) << c.form << ": " << out.output;
    }
}

TEST_F(Explain, WhyJudgesUnderTheStateOfTheStepsOrTheOneAsked) {
    auto early = Quote(Scenario("[[step]]\nmessage = \"postload\"\n[[step]]\nkid = true\n").string());
    auto out = Tool("why " + early + " gear");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_NE(out.output.find("Artifact  yes"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("Keywords  distributed (line 19, mod event KID_KeywordDistributionDone"),
              std::string::npos)
        << out.output;
    EXPECT_NE(out.output.find("with keywords not distributed it would not be an artifact"), std::string::npos)
        << out.output;

    out = Tool("why " + early + " gear --undistributed");
    EXPECT_NE(out.output.find("Artifact  no"), std::string::npos) << out.output;
    EXPECT_NE(out.output.find("as asked; the scenario's steps give distributed"), std::string::npos)
        << out.output;

    auto late =
        Quote(Scenario("[[step]]\nmessage = \"postload\"\n[[step]]\nmessage = \"newgame\"\n").string());
    out = Tool("why " + late + " sword --distributed");
    EXPECT_NE(out.output.find("the state decides only about miscellaneous items"), std::string::npos)
        << out.output;
    out = Tool("why " + late + " gear --distributed --undistributed");
    EXPECT_EQ(out.exitCode, 2) << out.output;
}

TEST_F(Explain, WhyRefusesWhatIsNoItemAndABadScenario) {
    auto file = Quote(Scenario().string());
    const std::pair<const char*, const char*> cases[] = {
        {"ring", "unknown form 'ring'"},
        {"0x3000900", "unknown form '0x3000900'"},
        {"Items.esp:0x1000000", "unknown form 'Items.esp:0x1000000'"},
        {"Dawnguard.esm:0x801", "unknown form 'Dawnguard.esm:0x801'"},
        {"tag", "'tag' is a keyword, not an item"},
        {"chest", "'chest' is a reference, not an item (name its base 'chestBase')"},
    };
    for (auto& [form, message] : cases) {
        auto out = Tool("why " + file + " " + form);
        EXPECT_EQ(out.exitCode, 2) << form << ": " << out.output;
        EXPECT_NE(out.output.find(message), std::string::npos) << form << ": " << out.output;
    }
    auto out = Tool("why " + file + " ring --json");
    EXPECT_EQ(out.exitCode, 2) << out.output;
    EXPECT_TRUE(
        std::regex_search(out.output, std::regex(R"("error"\s*:\s*\{\s*"message"\s*:\s*"unknown form)")))
        << out.output;
    auto broken = Write("broken.toml", "[world]\nfiles = [\n");
    for (auto* command : {"why", "registry"}) {
        auto out =
            Tool(std::string(command) + " " + Quote(broken.string()) + (command[0] == 'w' ? " sword" : ""));
        EXPECT_EQ(out.exitCode, 2) << out.output;
        EXPECT_EQ(out.output.rfind(broken.string() + ":2: error: ", 0), 0u) << out.output;
    }
}

TEST_F(Explain, WhyInJson) {
    auto out = Tool("why " + Quote(Scenario().string()) + " gear --json");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    for (auto* pattern :
         {kFormatVersion.c_str(), R"("artifact"\s*:\s*false)", R"("verdict"\s*:\s*"ownKeywords")",
          R"("test"\s*:\s*"keywords")", R"("keywordsDistributed"\s*:\s*false)", R"("alias"\s*:\s*"gear")",
          R"("otherState"\s*:\s*\{[^}]*"artifact"\s*:\s*true)"})
        EXPECT_TRUE(std::regex_search(out.output, std::regex(pattern))) << pattern << "\n" << out.output;
}

TEST_F(Explain, RegistryCountsByKindAndFileAndDumpsAsTheLogDoes) {
    auto file = Quote(Scenario().string());
    auto out = Tool("registry " + file + " --dump");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    for (auto* pattern : {R"(Artifacts 2 of 7 item forms)", R"(\nweapon +1 +2\n)", R"(\nbook +0 +2\n)",
                          R"(\nmisc +0 +2\n)", R"(\npotion +1 +1\n)", R"(\nSkyrim\.esm +0 +1\n)",
                          R"(\nItems\.esp +2 +6\n)", R"(\n\[03000801\] Sword\n\[03000807\] Elixir\n$)"})
        EXPECT_TRUE(std::regex_search(out.output, std::regex(pattern))) << pattern << "\n" << out.output;

    out = Tool("registry " + file);
    EXPECT_EQ(out.output.find("[03000801] Sword"), std::string::npos) << "no dump unless asked\n"
                                                                      << out.output;

    out = Tool("registry " + file + " --distributed --json --dump");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    for (auto* pattern : {kFormatVersion.c_str(), R"("keywordsDistributed"\s*:\s*true)", R"("total"\s*:\s*3)",
                          R"("formID"\s*:\s*"03000806")"})
        EXPECT_TRUE(std::regex_search(out.output, std::regex(pattern))) << pattern << "\n" << out.output;
}

// A name beyond ASCII takes one column a character, as the terminal shows it.
TEST_F(Explain, TableColumnsCountCharactersNotBytes) {
    auto file = Write("wide.toml",
                      "[world]\nfiles = [\"Skyrim.esm\", \"Update.esm\", \"Trovehold.esp\", "
                      "\"Sch\xC3\xA4tze.esp\"]\n[world.forms]\nring = { type = \"misc\", name = \"Ring\" }\n"
                      "\"\xC3\xA9p\xC3\xA9\x65\" = { type = \"list\" }\n"
                      "[[step]]\nmessage = \"postload\"\n[[step]]\nmessage = \"newgame\"\n");
    auto characters = [](const std::string& line) {
        return std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; });
    };
    auto registry = Tool("registry " + Quote(file.string()));
    EXPECT_EQ(registry.exitCode, 0) << registry.output;
    std::smatch header, row;
    ASSERT_TRUE(std::regex_search(registry.output, header, std::regex("\nfile +artifacts +forms\n")));
    ASSERT_TRUE(
        std::regex_search(registry.output, row, std::regex("\nSch\xC3\xA4tze\\.esp +[0-9]+ +[0-9]+\n")));
    EXPECT_EQ(characters(row.str()), characters(header.str())) << registry.output;
    // The list's label in the final lists, padded as the others are.
    auto run = Run("run " + Quote(file.string()));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("\n  \xC3\xA9p\xC3\xA9\x65     (0)\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\n  new      (0)\n"), std::string::npos) << run.output;
}

// What the tool says is what the plug-in builds: the example's artifact count
// as its own run expects it, and the plug-in's dump as the tool's.
TEST_F(Explain, TheRegistryIsTheOneThePluginBuilds) {
    auto example = Quote(std::string(TROVEHOLD_EXAMPLES_DIR) + "/selection.toml");
    auto out = Tool("registry " + example + " --dump");
    EXPECT_EQ(out.exitCode, 0) << out.output;
    auto run = Run("run " + example + " --log");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::regex dumped(R"(\n +log \[info\] (\[[0-9A-F]{8}\] [^\n]*))");
    std::vector<std::string> logged;
    for (std::sregex_iterator it(run.output.begin(), run.output.end(), dumped), end; it != end; ++it)
        logged.push_back((*it)[1]);
    ASSERT_FALSE(logged.empty()) << run.output;
    std::sort(logged.begin(), logged.end());
    std::string expected;
    for (auto& line : logged)
        expected += line + "\n";
    EXPECT_EQ(out.output.substr(out.output.size() - expected.size()), expected) << out.output;
}

} // namespace
