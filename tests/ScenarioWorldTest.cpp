// The scenario keys that set up worlds the game can leave behind: broken
// starts, odd inventories, lists of lists, references changed during play.

#include "Refused.h"
#include "Scenario.h"

#include <gtest/gtest.h>

namespace {

using sim::scenario::Parse;
namespace step = sim::scenario::step;
using sim::scenario::Service;

// Line 11 is the first line after it.
constexpr const char* kWorld = R"([world]
files = ["Skyrim.esm", "Update.esm", "Trovehold.esp", "Items.esp"]
[world.forms]
ring = { type = "misc", name = "Ring" }
pile = { type = "list" }
chestBase = { type = "container" }
[world.cells]
home = { home = true }
[world.references]
chest = { base = "chestBase", cell = "home" }
)";

std::string WithWorld(const std::string& text) {
    return std::string(kWorld) + text;
}

using BadWorld = Refusal;

class BadWorlds : public ::testing::TestWithParam<BadWorld> {};

TEST_P(BadWorlds, AreRefusedWithTheLineAndTheReason) {
    auto& c = GetParam();
    ExpectRefused(c.text, c.line, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, BadWorlds,
    ::testing::Values(
        // A broken start.
        BadWorld{
            "UnknownService", "[world]\nmissing = [\"vm\"]\n", 2,
            "unknown game service \"vm\" (one of: dataHandler, player, processLists, eventSources, placing)"},
        BadWorld{"MissingOfTheWrongType", "[world]\nmissing = 3\n", 2,
                 "'missing' in [world] must be a list of names, not an integer"},
        BadWorld{"NothingMissing", "[world]\nmissing = []\n", 2, "'missing' needs at least one of"},
        BadWorld{"UnknownRefusal", "[world]\nrefuse = [\"papyrus\", \"tasks\"]\n", 2,
                 "refuses \"listener\" or \"papyrus\", not \"tasks\""},
        BadWorld{"UnreadableSettingsNotABool", "[world]\nsettingsUnreadable = \"yes\"\n", 2,
                 "'settingsUnreadable' in [world] must be true or false, not a string"},
        BadWorld{"UnreadableSettingsWithText", "[world]\nsettings = \"\"\nsettingsUnreadable = true\n", 3,
                 "leave 'settings' out with it"},
        BadWorld{"DropEmptiedEntriesNotABool", "[world]\ndropEmptiedEntries = 1\n", 2,
                 "'dropEmptiedEntries' in [world] must be true or false, not an integer"},
        BadWorld{"DocumentsNotABool", "[world]\ndocuments = \"none\"\n", 2,
                 "'documents' in [world] must be true or false, not a string"},
        BadWorld{"EndedWithATextCode", WithWorld("[[step]]\nexpect = \"ended\"\ncode = \"1\"\n"), 13,
                 "'code' in this expect step must be an integer, not a string"},
        BadWorld{"EndedWithAnUnknownKey", WithWorld("[[step]]\nexpect = \"ended\"\nline = \"x\"\n"), 13,
                 "unknown key 'line' in this expect step (it may have: code, contains, note)"},
        BadWorld{"UnknownWorldKey", "[world]\nbroken = true\n", 2,
                 "unknown key 'broken' in [world] (it may have: edition, files, standard, settings, "
                 "settingsUnreadable, documents, missing, refuse, dropEmptiedEntries,"},
        // Lists.
        BadWorld{"ListsOfANonList", WithWorld("[world.lists]\nring = [\"chest\"]\n"), 12,
                 "'ring' in [world.lists] is not a list"},
        BadWorld{"ListsOfAnUnknownList", WithWorld("[world.lists]\nheap = [\"chest\"]\n"), 12,
                 "'heap' in [world.lists] is not a list"},
        BadWorld{"ListsNotNames", WithWorld("[world.lists]\nlistNew = 3\n"), 12,
                 "'listNew' in [world.lists] must be a list of names, not an integer"},
        BadWorld{"ListEntriesTwice",
                 "[world.forms]\nring = { type = \"misc\" }\npile = { type = \"list\", forms = [\"ring\"] }\n"
                 "[world.lists]\npile = [\"ring\"]\n",
                 5, "list 'pile' has its entries already on line 3"},
        BadWorld{"ListOfACell", WithWorld("[world.lists]\npile = [\"chest\", \"home\"]\n"), 12,
                 "list 'pile' holds forms and references, and 'home' is a cell"},
        BadWorld{"ListOfThePlayer", WithWorld("[world.lists]\nlistPersistentStorage = [\"player\"]\n"), 12,
                 "'player' is the player"},
        BadWorld{"ListOfAnUnknownForm",
                 "[world.forms]\npile = { type = \"list\", forms = [\"pile\", \"x\"] }\n", 2,
                 "unknown form or reference 'x' in list 'pile'"},
        // Inventories.
        BadWorld{"NegativeCountInABase",
                 "[world.forms]\nring = { type = \"misc\" }\n"
                 "box = { type = \"container\", inventory = { ring = -1 } }\n",
                 3, "the count of 'ring' must be a positive integer"},
        BadWorld{"EntryTableInABase",
                 "[world.forms]\nring = { type = \"misc\" }\n"
                 "box = { type = \"container\", inventory = { ring = { count = 1 } } }\n",
                 3, "the count of 'ring' must be a positive count or a list of them, not a table"},
        BadWorld{"EntryWithoutCount",
                 WithWorld("[world.player]\ninventory = { ring = { leveled = true } }\n"), 12,
                 "the entry of 'ring' needs 'count'"},
        BadWorld{"EntryWithAnUnknownKey",
                 WithWorld("[world.player]\ninventory = { ring = { count = 1, extra = 2 } }\n"), 12,
                 "unknown key 'extra' in the entry of 'ring' (it may have: count, leveled)"},
        BadWorld{"LeveledNotABool",
                 WithWorld("[world.player]\ninventory = { ring = { count = 1, leveled = \"yes\" } }\n"), 12,
                 "'leveled' in the entry of 'ring' must be true or false, not a string"},
        BadWorld{"CountAsText", WithWorld("[world.player]\ninventory = { ring = \"2\" }\n"), 12,
                 "the count of 'ring' must be a count, { count = N, leveled = true } or a list of them, not "
                 "a string"},
        BadWorld{"EntriesEmpty", WithWorld("[world.player]\ninventory = { ring = [] }\n"), 12,
                 "the entries of 'ring' are an empty list"},
        BadWorld{"EntriesInEntries", WithWorld("[world.player]\ninventory = { ring = [1, [2]] }\n"), 12,
                 "not a list in a list"},
        BadWorld{"CountBeyond32Bits", WithWorld("[world.player]\ninventory = { ring = [1, 3000000000] }\n"),
                 12, "the count of 'ring' must be a 32-bit integer"},
        BadWorld{"EntryOfANonItem", WithWorld("[world.player]\ninventory = { home = -1 }\n"), 12,
                 "'home' is not an item"},
        // Steps.
        BadWorld{"TakeAwayAnUnknownService", WithWorld("[[step]]\ntakeAway = \"vm\"\n"), 12,
                 "unknown game service \"vm\""},
        BadWorld{"GiveBackNotNames", WithWorld("[[step]]\ngiveBack = 1\n"), 12,
                 "'giveBack' in this giveBack step must be a list of names, not an integer"},
        BadWorld{"GiveBackNothing", WithWorld("[[step]]\ngiveBack = []\n"), 12,
                 "'giveBack' needs at least one"},
        BadWorld{"DeleteThePlayer", WithWorld("[[step]]\ndelete = \"player\"\n"), 12,
                 "the player cannot be deleted"},
        BadWorld{"DisableACell", WithWorld("[[step]]\ndisable = \"home\"\n"), 12,
                 "'home' is a cell, not a reference"},
        BadWorld{"EnableAnUnknownReference", WithWorld("[[step]]\nenable = \"ghost\"\n"), 12,
                 "unknown reference 'ghost'"},
        BadWorld{"DisableNotAName", WithWorld("[[step]]\ndisable = true\n"), 12,
                 "'disable' in this disable step must be a string, not true or false"},
        BadWorld{"DeleteNothing", WithWorld("[[step]]\ndelete = \"\"\n"), 12, "'delete' needs a reference"},
        BadWorld{"DeleteWithACount", WithWorld("[[step]]\ndelete = \"chest\"\ncount = 2\n"), 13,
                 "unknown key 'count' in this delete step"},
        BadWorld{"TwoChangesInOneStep", WithWorld("[[step]]\ndisable = \"chest\"\nenable = \"chest\"\n"), 11,
                 "both 'disable' and 'enable'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScenarioWorld, ReadsABrokenStart) {
    auto s = Parse(R"([world]
missing = ["player", "placing"]
refuse = ["listener", "papyrus"]
settingsUnreadable = true
dropEmptiedEntries = true
documents = false
)",
                   "broken.toml");
    EXPECT_EQ(s.world.missing, (std::vector<Service>{Service::Player, Service::Placing}));
    EXPECT_TRUE(s.world.refuseListener);
    EXPECT_TRUE(s.world.refusePapyrus);
    EXPECT_TRUE(s.world.settingsUnreadable);
    EXPECT_FALSE(s.world.settings);
    EXPECT_TRUE(s.world.dropEmptiedEntries);
    EXPECT_FALSE(s.world.documents);
    auto plain = Parse("[world]\n", "plain.toml");
    EXPECT_TRUE(plain.world.missing.empty());
    EXPECT_FALSE(plain.world.refuseListener || plain.world.refusePapyrus || plain.world.settingsUnreadable ||
                 plain.world.dropEmptiedEntries || !plain.world.documents);
}

TEST(ScenarioWorld, ReadsEveryChangeEntryInTheOrderWritten) {
    auto s = Parse(R"([world.forms]
ring = { type = "misc" }
gem = { type = "misc" }
box = { type = "container", inventory = { ring = [2, 5] } }
[world.player]
inventory = { ring = [0, { count = 3, leveled = true }, -2], gem = { count = -1 } }
)",
                   "entries.toml");
    auto& inventory = s.world.player.inventory;
    ASSERT_EQ(inventory.size(), 4u);
    std::vector<std::tuple<std::string, std::int32_t, bool>> read;
    for (auto& e : inventory)
        read.emplace_back(e.item, e.count, e.leveled);
    EXPECT_EQ(read, (std::vector<std::tuple<std::string, std::int32_t, bool>>{
                        {"ring", 0, false}, {"ring", 3, true}, {"ring", -2, false}, {"gem", -1, false}}));
    auto& base = s.FindForm("box")->contents;
    ASSERT_EQ(base.size(), 2u) << "a base container with two entries of one item";
    EXPECT_EQ(base[0].count, 2);
    EXPECT_EQ(base[1].count, 5);
}

TEST(ScenarioWorld, ListsHoldReferencesListsAndThemselves) {
    auto s = Parse(WithWorld(R"([world.lists]
pile = ["pile", "chest", "ring"]
listPersistentStorage = ["pile", "chest"]
)"),
                   "lists.toml");
    EXPECT_EQ(s.FindForm("pile")->members, (std::vector<std::string>{"pile", "chest", "ring"}));
    EXPECT_EQ(s.FindForm("listPersistentStorage")->members, (std::vector<std::string>{"pile", "chest"}));
}

TEST(ScenarioWorld, StepsChangeTheWorldAndSayWhat) {
    auto s = Parse(WithWorld(R"([[step]]
takeAway = ["dataHandler", "processLists", "eventSources"]
[[step]]
giveBack = "player"
[[step]]
disable = "chest"
[[step]]
enable = "chest"
[[step]]
delete = "storage:home"
)"),
                   "steps.toml");
    ASSERT_EQ(s.steps.size(), 5u);
    auto* away = s.steps[0].As<step::TakeAway>();
    ASSERT_TRUE(away);
    EXPECT_EQ(away->services,
              (std::vector<Service>{Service::DataHandler, Service::ProcessLists, Service::EventSources}));
    EXPECT_EQ(s.steps[0].Text(), "take away the data handler, the process lists and the event sources");
    auto* back = s.steps[1].As<step::GiveBack>();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->services, std::vector<Service>{Service::Player});
    EXPECT_EQ(s.steps[1].Text(), "give back the player");
    EXPECT_EQ(s.steps[2].Text(), "disable chest");
    EXPECT_EQ(s.steps[3].Text(), "enable chest");
    EXPECT_TRUE(s.steps[4].As<step::Delete>());
    EXPECT_EQ(s.steps[4].Text(), "delete the storage in home");
}

} // namespace
