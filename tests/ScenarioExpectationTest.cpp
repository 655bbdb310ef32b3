// Reading the expectations of the log, the settings file, the version record,
// one reference and the deferred work: what each key gives, and the errors of
// a wrong type, an unknown key or a check left out, each with its line.

#include "Refused.h"
#include "Scenario.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using sim::scenario::Error;
using sim::scenario::Parse;
using sim::scenario::RecordField;
namespace expect = sim::scenario::expect;

// What an expect step checks, when it is a T.
template <class T> const T* Expected(const sim::scenario::Step& step) {
    auto* e = step.As<sim::scenario::step::Expect>();
    return e ? std::get_if<T>(&e->expectation) : nullptr;
}

const std::string kWorld = R"([world]
files = ["Skyrim.esm", "Update.esm", "Trovehold.esp", "Items.esp"]
[world.forms]
ring = { type = "misc", name = "Ring" }
chestBase = { type = "container" }
[world.cells]
home = { home = true }
[world.references]
chest = { base = "chestBase", cell = "home" }
)";
const auto kWorldLines = static_cast<std::uint32_t>(std::count(kWorld.begin(), kWorld.end(), '\n'));

// text: the body of one [[step]] table; line: counted from its [[step]] line as 1.
using Bad = Refusal;

class BadExpectation : public ::testing::TestWithParam<Bad> {};

TEST_P(BadExpectation, IsRefusedWithItsLineAndTheReason) {
    auto& c = GetParam();
    ExpectRefused(kWorld + "[[step]]\n" + c.text, kWorldLines + c.line, c.message);
}

const std::string kSixteen = "\"1.0.0.0\", \"1.0.0.0\", \"1.0.0.0\", \"1.0.0.0\", \"1.0.0.0\", \"1.0.0.0\", "
                             "\"1.0.0.0\", \"1.0.0.0\", \"1.0.0.0\", \"1.0.0.0\", \"1.0.0.0\", \"1.0.0.0\", "
                             "\"1.0.0.0\", \"1.0.0.0\", \"1.0.0.0\", \"1.0.0.0\"";

INSTANTIATE_TEST_SUITE_P(
    Scenario, BadExpectation,
    ::testing::Values(
        // The log.
        Bad{"LogWithoutACheck", "expect = \"log\"\n", 1, "needs one of 'line'"},
        Bad{"LogWithTwoChecks", "expect = \"log\"\nline = \"a\"\nbytes = \"a\"\n", 1, "needs one of 'line'"},
        Bad{"LogOfAnUnknownScope", "expect = \"log\"\nlines = 0\nof = \"all\"\n", 4, "of is \"step\""},
        Bad{"LogCountNotANumber", "expect = \"log\"\nline = \"a\"\ncount = \"2\"\n", 4,
            "'count' in this expect step must be an integer, not a string"},
        Bad{"LogCountBelowZero", "expect = \"log\"\nline = \"a\"\ncount = -1\n", 4, "0 or more"},
        Bad{"LogCountAndPresent", "expect = \"log\"\nline = \"a\"\ncount = 1\npresent = true\n", 5,
            "give 'count' or 'present', not both"},
        Bad{"LogBytesTakeNoCount", "expect = \"log\"\nbytes = \"\"\ncount = 1\n", 4,
            "unknown key 'count' in this expect step (it may have: bytes, of, note)"},
        Bad{"LogLinesBelowZero", "expect = \"log\"\nlines = -1\n", 3, "lines is a count"},
        Bad{"LogEmptyLine", "expect = \"log\"\nline = \"\"\n", 3, "'line' needs some text"},
        Bad{"LogEmptyAfter", "expect = \"log\"\nline = \"a\"\nafter = \"\"\n", 4, "needs some text"},
        Bad{"LogAfterNotAString", "expect = \"log\"\ncontains = \"a\"\nafter = 3\n", 4,
            "'after' in this expect step must be a string, not an integer"},
        Bad{"LogBytesNotAString", "expect = \"log\"\nbytes = [\"a\"]\n", 3,
            "'bytes' in this expect step must be a string, not a list"},
        // The settings file.
        Bad{"SettingsWithoutACheck", "expect = \"settings\"\n", 1, "needs 'exists', 'bytes' or both"},
        Bad{"SettingsMissingWithBytes", "expect = \"settings\"\nexists = false\nbytes = \"\"\n", 4,
            "a settings file that is not there has no bytes"},
        Bad{"SettingsExistsNotABool", "expect = \"settings\"\nexists = \"yes\"\n", 3,
            "'exists' in this expect step must be true or false, not a string"},
        Bad{"SettingsUnknownKey", "expect = \"settings\"\nexists = true\nsize = 3\n", 4,
            "unknown key 'size' in this expect step (it may have: exists, bytes, note)"},
        // The version record.
        Bad{"VersionWithoutAField", "expect = \"version\"\n", 1, "needs at least one field of the record"},
        Bad{"VersionUnknownField", "expect = \"version\"\ndataVersion = 1\npluginName = \"Trovehold\"\n", 4,
            "unknown key 'pluginName' in this expect step (it may have: dataVersion, pluginVersion, name"},
        Bad{"VersionOfThreeNumbers", "expect = \"version\"\npluginVersion = \"1.0.0\"\n", 3,
            "must be four numbers such as \"1.0.0.0\""},
        Bad{"VersionBuildTooLarge", "expect = \"version\"\npluginVersion = \"1.0.0.16\"\n", 3,
            "build up to 15"},
        Bad{"VersionNotAVersion", "expect = \"version\"\nseVersionRequired = true\n", 3,
            "'seVersionRequired' in this expect step must be a version (\"1.0.0.0\") or an integer"},
        Bad{"VersionNumberBelowZero", "expect = \"version\"\ndataVersion = -1\n", 3,
            "unsigned 32-bit integer"},
        Bad{"VersionNameNotAString", "expect = \"version\"\nname = 1\n", 3,
            "'name' in this expect step must be a string, not an integer"},
        Bad{"VersionNameTooLong", "expect = \"version\"\nauthor = \"" + std::string(256, 'a') + "\"\n", 3,
            "holds at most 255 characters"},
        Bad{"VersionSeventeenCompatible",
            "expect = \"version\"\ncompatibleVersions = [" + kSixteen + ", 1]\n", 3, "at most 16 entries"},
        Bad{"VersionZeroCompatible", "expect = \"version\"\ncompatibleVersions = [\n  \"1.0.0.0\",\n  0]\n",
            5, "ends at its first zero entry"},
        Bad{"VersionCompatibleNotAList", "expect = \"version\"\ncompatibleVersions = \"1.0.0.0\"\n", 3,
            "must be a list of versions, not a string"},
        // One reference.
        Bad{"ReferenceWithoutRef", "expect = \"reference\"\ndisabled = true\n", 1, "needs 'ref'"},
        Bad{"ReferenceOfAForm", "expect = \"reference\"\nref = \"ring\"\ndisabled = true\n", 3,
            "'ring' is a misc, not a reference"},
        Bad{"ReferenceWithoutACheck", "expect = \"reference\"\nref = \"chest\"\n", 1,
            "needs something to check"},
        Bad{"ReferenceBaseACell", "expect = \"reference\"\nref = \"chest\"\nbase = \"home\"\n", 4,
            "'home' is not a form"},
        Bad{"ReferenceCellAReference", "expect = \"reference\"\nref = \"chest\"\ncell = \"chest\"\n", 4,
            "'chest' is not a cell"},
        Bad{"ReferencePositionOfTwo", "expect = \"reference\"\nref = \"chest\"\nposition = [1, 2]\n", 4,
            "'position' in this expect step must be a list of three numbers [x, y, z], not a list"},
        Bad{"ReferencePositionOfText",
            "expect = \"reference\"\nref = \"chest\"\nposition = [\n  1,\n  \"2\",\n  3]\n", 6,
            "must be a list of three numbers [x, y, z], not a string"},
        Bad{"ReferenceHoldsNoContainer", "expect = \"reference\"\nref = \"player\"\nhas = [\"chest\"]\n", 4,
            "'chest' is not an item"},
        Bad{"ReferenceFlagNotABool", "expect = \"reference\"\nref = \"chest\"\npersistent = 1\n", 4,
            "'persistent' in this expect step must be true or false, not an integer"},
        Bad{"ReferenceUnknownKey", "expect = \"reference\"\nref = \"chest\"\ndisabled = true\ncount = 1\n", 5,
            "unknown key 'count' in this expect step (it may have: ref, base, cell, position"},
        // The deferred work.
        Bad{"DeferredWithoutACount", "expect = \"deferred\"\n", 1, "needs 'syncs', 'rescans', 'pending'"},
        Bad{"DeferredBelowZero", "expect = \"deferred\"\nsyncs = -1\n", 3, "'syncs' is a count"},
        Bad{"DeferredNotANumber", "expect = \"deferred\"\nrescans = true\n", 3,
            "'rescans' in this expect step must be an integer, not true or false"},
        Bad{"DeferredUnknownKey", "expect = \"deferred\"\nsyncs = 0\ntimers = 1\n", 4,
            "unknown key 'timers' in this expect step (it may have: syncs, rescans, pending, offMainThread"},
        // What a list holds.
        Bad{"ListHoldsNoCell", "expect = \"storages\"\nhas = [\"home\"]\n", 3,
            "'home' is a cell; a list holds forms and references"},
        Bad{"ListStorageOfAnUnknownCell", "expect = \"storages\"\nlacks = [\"storage:attic\"]\n", 3,
            "unknown cell 'attic'"},
        Bad{"ListHoldsAnUnknownName", "expect = \"found\"\nhas = [\"crown\"]\n", 3,
            "unknown form or reference 'crown'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScenarioExpectations, PlacesTheWorldsReferencesAndThePlayer) {
    auto s = Parse(std::string(kWorld).replace(kWorld.find("cell = \"home\" }"), 15,
                                               "cell = \"home\", position = [1, 2.5, -3] }") +
                       "[world.player]\nposition = [0, 0, 7]\n",
                   "placed.toml");
    ASSERT_TRUE(s.world.references[0].position);
    EXPECT_FLOAT_EQ(s.world.references[0].position->y, 2.5f);
    ASSERT_TRUE(s.world.player.position);
    EXPECT_FLOAT_EQ(s.world.player.position->z, 7.0f);
    try {
        Parse(kWorld + "[world.player]\nposition = \"here\"\n", "bad.toml");
        FAIL() << "accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.line, kWorldLines + 2) << e.what();
        EXPECT_NE(e.message.find("'position' in [world.player] must be a list of three numbers"),
                  std::string::npos)
            << e.what();
    }
}

TEST(ScenarioExpectations, WorldWithoutTaskInterfaceMustSayTrueOrFalse) {
    try {
        Parse("[world]\ntaskInterface = \"no\"\n", "bad.toml");
        FAIL() << "accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.line, 2u) << e.what();
        EXPECT_NE(e.message.find("must be true or false, not a string"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(Parse("[world]\ntaskInterface = false\n", "ok.toml").world.taskInterface);
    EXPECT_TRUE(Parse("[world]\n", "ok.toml").world.taskInterface);
}

// Each key as the session gets it.
TEST(ScenarioExpectations, ReadEveryKeyAsWritten) {
    auto s = Parse(kWorld + R"([[step]]
expect = "log"
of = "step"
bytes = """
a\r
b\r
"""
[[step]]
expect = "log"
contains = "Total"
count = 0
after = "[info] start"
[[step]]
expect = "settings"
exists = true
bytes = "DumpItemList = false\r\n"
[[step]]
expect = "version"
pluginVersion = "1.2.3.4"
seVersionRequired = 0x01060000
name = "Trovehold"
compatibleVersions = ["1.0.0.0", 0x01000001]
[[step]]
expect = "reference"
ref = "storage:home"
base = "storageBase"
cell = "none"
position = [1, -2.5, 3e2]
persistent = true
lacks = ["ring"]
[[step]]
expect = "deferred"
syncs = 2
offMainThread = 0
[[step]]
expect = "storages"
has = ["chest", "storage:home", "player"]
)",
                   "good.toml");
    ASSERT_EQ(s.steps.size(), 7u);
    auto* log = Expected<expect::Log>(s.steps[0]);
    ASSERT_TRUE(log);
    auto& bytes = *log;
    EXPECT_TRUE(bytes.ofStep);
    EXPECT_EQ(bytes.bytes, "a\r\nb\r\n") << "the newline after the opening quotes is not part of the text";

    log = Expected<expect::Log>(s.steps[1]);
    ASSERT_TRUE(log);
    auto& line = *log;
    EXPECT_FALSE(line.ofStep);
    EXPECT_EQ(line.contains, "Total");
    EXPECT_EQ(line.count, 0);
    EXPECT_EQ(line.after, "[info] start");

    auto* settingsRead = Expected<expect::Settings>(s.steps[2]);
    ASSERT_TRUE(settingsRead);
    auto& settings = *settingsRead;
    EXPECT_EQ(settings.exists, true);
    EXPECT_EQ(settings.bytes, "DumpItemList = false\r\n");

    auto* version = Expected<expect::Version>(s.steps[3]);
    ASSERT_TRUE(version);
    auto& record = version->fields;
    ASSERT_EQ(record.size(), 4u);
    // Packed as the script extender packs: patch in bits 4-15, build in 0-3.
    EXPECT_EQ(record[0].name, "pluginVersion");
    EXPECT_EQ(record[0].number, 0x01020034);
    EXPECT_EQ(record[0].offset, 4u);
    EXPECT_EQ(record[1].name, "name") << "in the order of the record";
    EXPECT_EQ(record[1].text, "Trovehold");
    EXPECT_EQ(record[1].size, 256u);
    EXPECT_EQ(record[2].type, RecordField::Type::Versions);
    EXPECT_EQ(record[2].versions, (std::vector<std::int64_t>{0x01000000, 0x01000001}));
    EXPECT_EQ(record[2].offset, 780u);
    EXPECT_EQ(record[3].name, "seVersionRequired");
    EXPECT_EQ(record[3].number, 0x01060000);
    EXPECT_EQ(record[3].offset, 844u);

    auto* ref = Expected<expect::Reference>(s.steps[4]);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->ref.kind, sim::scenario::Target::Kind::Storage);
    EXPECT_EQ(ref->ref.name, "home");
    EXPECT_EQ(ref->base, "storageBase");
    EXPECT_EQ(ref->cell, "none");
    ASSERT_TRUE(ref->position);
    EXPECT_FLOAT_EQ(ref->position->y, -2.5f);
    EXPECT_FLOAT_EQ(ref->position->z, 300.0f);
    EXPECT_EQ(ref->persistent, true);
    EXPECT_FALSE(ref->disabled) << "left out, not checked";
    EXPECT_EQ(ref->lacks, std::vector<std::string>{"ring"});

    auto* deferredRead = Expected<expect::Deferred>(s.steps[5]);
    ASSERT_TRUE(deferredRead);
    auto& deferred = *deferredRead;
    EXPECT_EQ(deferred.syncs, 2);
    EXPECT_EQ(deferred.offMainThread, 0);
    EXPECT_FALSE(deferred.rescans);

    auto* storages = Expected<expect::List>(s.steps[6]);
    ASSERT_TRUE(storages);
    EXPECT_EQ(storages->list, "listPersistentStorage");
    EXPECT_EQ(storages->has, (std::vector<std::string>{"chest", "storage:home", "player"}));
}

} // namespace
