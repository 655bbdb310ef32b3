// The steps that send one event alone: what each reads, and how a mistake in
// one is told, with its line.

#include "Refused.h"
#include "Scenario.h"

#include <gtest/gtest.h>

namespace {

using sim::scenario::Parse;
namespace step = sim::scenario::step;
using sim::scenario::Step;
using sim::scenario::Target;

// Line 13 is the first line after it.
constexpr const char* kWorld = R"([world]
files = ["Skyrim.esm", "Update.esm", "Trovehold.esp", "Items.esp"]
[world.forms]
ring = { type = "misc", name = "Ring" }
chestBase = { type = "container" }
lydiaBase = { type = "npc" }
[world.cells]
home = { home = true }
[world.references]
chest = { base = "chestBase", cell = "home" }
lydia = { base = "lydiaBase", cell = "home" }
looseRing = { base = "ring", cell = "home" }
)";

Step OnlyStep(const std::string& step) {
    auto scenario = Parse(std::string(kWorld) + "[[step]]\n" + step, "events.toml");
    EXPECT_EQ(scenario.steps.size(), 1u);
    return scenario.steps.empty() ? Step{} : scenario.steps.front();
}

// --- What the steps read ------------------------------------------------------

template <class T> bool Is(const Step& step) {
    return step.As<T>() != nullptr;
}

struct Read {
    const char* name;
    const char* step;
    bool (*is)(const Step&); // the kind of step it reads as
    const char* text;        // the step as the report shows it
};

std::ostream& operator<<(std::ostream& out, const Read& r) {
    return out << r.name;
}

class EventSteps : public ::testing::TestWithParam<Read> {};

TEST_P(EventSteps, ReadWhatTheyName) {
    auto& c = GetParam();
    auto step = OnlyStep(c.step);
    EXPECT_TRUE(c.is(step)) << "read as another kind of step: " << step.Text();
    EXPECT_EQ(step.Text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, EventSteps,
    ::testing::Values(
        Read{"OtherMenuOpens", "openmenu = \"BarterMenu\"\n", Is<step::OtherMenu>, "BarterMenu opens"},
        Read{"OtherMenuCloses", "closemenu = \"InventoryMenu\"\n", Is<step::OtherMenu>,
             "InventoryMenu closes"},
        Read{"ContainerMenuWithoutTarget", "open = \"none\"\n", Is<step::OpenMenu>,
             "open the container menu with no target"},
        Read{"ActivationByNobody", "activate = \"looseRing\"\nby = \"none\"\n", Is<step::Activate>,
             "activate looseRing by none"},
        Read{"ActivationOfNothing", "activate = \"none\"\n", Is<step::Activate>, "activate none"},
        Read{"RawEventDefaults", "containerchanged = \"ring\"\n", Is<step::ContainerChanged>,
             "container-changed event: ring, none -> none"},
        Read{"RawEventOfEveryKind",
             "containerchanged = \"ring\"\nold = 0xFF00ABCD\nnew = \"storage:home\"\ncount = -2\n"
             "reference = \"looseRing\"\n",
             Is<step::ContainerChanged>,
             "container-changed event: ring x-2, FF00ABCD -> the storage in home, reference looseRing"},
        Read{"RawEventIntoFormsThatAreNoReferences",
             "containerchanged = 0\nold = \"chestBase\"\nnew = \"home\"\n", Is<step::ContainerChanged>,
             "container-changed event: 00000000, chestBase -> home"},
        Read{"RawEventWithAHandleAsANumber",
             "containerchanged = \"ring\"\nold = \"player\"\nreference = 77\n", Is<step::ContainerChanged>,
             "container-changed event: ring, player -> none, reference 0000004D"},
        Read{"LeaveThePlayersCell", "leavecell = true\n", Is<step::LeaveCell>,
             "the player leaves the cell (no entry)"},
        Read{"LeaveANamedCell", "leavecell = \"home\"\n", Is<step::LeaveCell>,
             "the player leaves home (no entry)"},
        Read{"EnterWithAFollower", "enter = \"home\"\nwith = [\"lydia\"]\n", Is<step::Enter>,
             "enter home with lydia"},
        Read{"EnterWithAFollowerNamedAlone", "enter = \"home\"\nwith = \"lydia\"\nloaded = false\n",
             Is<step::Enter>, "enter home (still loading) with lydia"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventSteps, KeepWhatARawEventNamesApart) {
    auto step = OnlyStep("containerchanged = \"ring\"\nold = \"player\"\nnew = 0xFF00ABCD\n"
                         "reference = \"storage:home\"\ncount = 3\n");
    auto* event = step.As<step::ContainerChanged>();
    ASSERT_TRUE(event);
    auto& raw = *event;
    EXPECT_EQ(raw.item.target.kind, Target::Kind::Alias);
    EXPECT_EQ(raw.item.target.name, "ring");
    EXPECT_EQ(raw.oldContainer.target.name, "player");
    EXPECT_FALSE(raw.oldContainer.number);
    ASSERT_TRUE(raw.newContainer.number);
    EXPECT_EQ(*raw.newContainer.number, 0xFF00ABCDu);
    EXPECT_EQ(raw.reference.target.kind, Target::Kind::Storage);
    EXPECT_EQ(raw.reference.target.name, "home");
    EXPECT_EQ(raw.count, 3);
}

// --- Mistakes -----------------------------------------------------------------

// text: one [[step]] table's body, which starts on line 13.
using Bad = Refusal;

class BadEventSteps : public ::testing::TestWithParam<Bad> {};

TEST_P(BadEventSteps, AreRefusedWithTheLineAndTheReason) {
    auto& c = GetParam();
    ExpectRefused(std::string(kWorld) + "[[step]]\n" + c.text, c.line, c.message, "events.toml");
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, BadEventSteps,
    ::testing::Values(
        Bad{"MenuOfNoName", "openmenu = \"\"\n", 14, "'openmenu' needs a menu's name"},
        Bad{"MenuNameNotAString", "closemenu = 3\n", 14,
            "'closemenu' in this closemenu step must be a string, not an integer"},
        Bad{"ContainerMenuByName", "openmenu = \"containerMenu\"\n", 14,
            "the container menu opens with open = \"ref\""},
        Bad{"UnknownKeyInAMenuStep", "closemenu = \"BarterMenu\"\nopening = false\n", 15,
            "unknown key 'opening' in this closemenu step (it may have: note)"},
        Bad{"RawContainerOfTheWrongType", "containerchanged = \"ring\"\nold = true\n", 15,
            "'old' in this containerchanged step must be an alias, \"none\" or a form ID as a number, not "
            "true or false"},
        Bad{"RawItemOfTheWrongType", "containerchanged = [\"ring\"]\n", 14,
            "'containerchanged' in this containerchanged step must be an alias"},
        Bad{"RawFormIDBelowZero", "containerchanged = \"ring\"\nnew = -1\n", 15, "from 0 to 0xFFFFFFFF"},
        Bad{"RawFormIDTooLarge", "containerchanged = \"ring\"\nnew = 0x100000000\n", 15,
            "from 0 to 0xFFFFFFFF"},
        Bad{"RawUnknownAlias", "containerchanged = \"ring\"\nnew = \"attic\"\n", 15, "unknown form 'attic'"},
        Bad{"RawStorageOfAnUnknownCell", "containerchanged = \"ring\"\nold = \"storage:attic\"\n", 15,
            "unknown cell 'attic'"},
        Bad{"HandleOfABaseForm", "containerchanged = \"ring\"\nreference = \"ring\"\n", 15,
            "'ring' is no reference, so it has no handle"},
        Bad{"HandleOfACell", "containerchanged = \"ring\"\nreference = \"home\"\n", 15,
            "'home' is no reference"},
        Bad{"HandleOfTheWrongType", "containerchanged = \"ring\"\nreference = 1.5\n", 15,
            "must be a reference, \"none\" or a handle as a number, not a number"},
        Bad{"RawCountBeyond32Bits", "containerchanged = \"ring\"\ncount = 0x80000000\n", 15,
            "count must be a 32-bit integer"},
        Bad{"RawCountNotANumber", "containerchanged = \"ring\"\ncount = \"2\"\n", 15,
            "'count' in this containerchanged step must be an integer, not a string"},
        Bad{"UnknownKeyInARawEvent", "containerchanged = \"ring\"\nto = \"player\"\n", 15,
            "unknown key 'to' in this containerchanged step (it may have: old, new, count, reference, note)"},
        Bad{"LeaveCellFalse", "leavecell = false\n", 14, "leavecell = true leaves the player's cell"},
        Bad{"LeaveCellOfTheWrongType", "leavecell = 1\n", 14,
            "'leavecell' in this leavecell step must be a cell or true, not an integer"},
        Bad{"LeaveANonCell", "leavecell = \"chest\"\n", 14, "'chest' is not a cell"},
        Bad{"UnknownKeyInALeave", "leavecell = true\nby = \"lydia\"\n", 15, "unknown key 'by'"},
        Bad{"GoingAlongWithNoActor", "enter = \"home\"\nwith = [\"chest\"]\n", 15, "'chest' is not an actor"},
        Bad{"GoingAlongWithThePlayer", "enter = \"home\"\nwith = [\"player\"]\n", 15,
            "the player cannot go along with the player"},
        Bad{"GoingAlongOfTheWrongType", "enter = \"home\"\nwith = 3\n", 15,
            "'with' in this enter step must be a list of names, not an integer"},
        Bad{"ActivationByABaseForm", "activate = \"looseRing\"\nby = \"lydiaBase\"\n", 15,
            "'lydiaBase' is a npc, not a reference (or none)"},
        Bad{"OpenMenuOfAnItem", "open = \"looseRing\"\n", 14, "'looseRing' is not a container or an actor"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
