// The registry build as the game triggers it, through the real start-up.

#include "Trovehold/Registry.h"
#include "Trovehold/EventListener.h"

#include "ModWorld.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>

namespace {

using support::ModWorld;
using support::ModWorldOptions;

// These texts are compared whole against log lines and message boxes, level prefix included, so
// rewording a message in the plugin means changing it here as well.
constexpr const char* kModDataWarning = "[warning] Unable to load data from Trovehold.esp";
constexpr const char* kModDataBox = "Unable to load data from Trovehold.esp, the mod is disabled.";
constexpr const char* kNoDataHandlerError = "[error] Unable to call RE::TESDataHandler::GetSingleton()";
constexpr const char* kNoDataHandlerBox = "Unable to initialize Trovehold.";
constexpr const char* kNoPlayerWarning =
    "[warning] Unable to find the player or the game's event sources, Trovehold will retry";

// Each event type has its own sink base inside EventListener. The static_cast selects that base
// and adjusts the pointer to it, which gives the address the source would have registered for this
// Event.
template <class Event> bool Subscribed(RE::BSTEventSource<Event>& source) {
    return source.HasSink(static_cast<RE::BSTEventSink<Event>*>(Trovehold::EventListener::GetSingleton()));
}

// Counts exact matches only, so the line passed in must carry its "[info] " or "[warning] "
// prefix.
std::size_t CountLines(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

bool AnyLineStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
}

// These are the three sources that a successful build subscribes to. The mod-callback source is
// left out because start-up subscribes to it before any build, so tests check it separately.
void ExpectNoGameSubscriptions(ModWorld& mw) {
    EXPECT_FALSE(Subscribed(mw.world.ActorCellSource()));
    EXPECT_FALSE(Subscribed(mw.world.EventHolder().containerChanged));
    EXPECT_FALSE(Subscribed(mw.world.EventHolder().actorLocationChange));
}

// One way for the build to fail. The test applies options, then breakGame, then starts the plugin,
// and expects logLine once per attempt. A case without repair ends after the failure checks.
struct FailedAttempt {
    const char* name;
    ModWorldOptions options;
    std::function<void(ModWorld&)> breakGame;
    std::string logLine;
    std::string messageBox; // empty: none shown
    // Puts right what breakGame broke; none when only other data would help.
    std::function<void(ModWorld&)> repair;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct. It has to stay in the namespace of the type.
void PrintTo(const FailedAttempt& attempt, std::ostream* os) {
    *os << attempt.name;
}

class FailedAttemptTest : public ::testing::TestWithParam<FailedAttempt> {};

// A failed Init must leave no partial registry and no game subscriptions, yet must not block a
// later attempt. The first half checks the state after three failures, the second that the same
// process can still build once the cause is gone.
TEST_P(FailedAttemptTest, RetriesOnEveryCallAndBuildsNothing) {
    const auto& param = GetParam();
    ModWorld mw(param.options);
    // Created before the failure is set up, so that the same form can show both outcomes: no
    // artifact while the build fails, an artifact after the repair.
    auto* artifact = mw.Artifact("Gem");
    param.breakGame(mw);
    mw.StartPlugin();
    // Start-up must have subscribed here, or the later check that the failed attempts dropped this
    // subscription would prove nothing.
    ASSERT_TRUE(Subscribed(mw.world.ModCallbacks()));

    constexpr int kAttempts = 3;
    // The argument alternates true, false, true, so failure is shown not to depend on whether
    // keywords were distributed.
    for (int attempt = 0; attempt < kAttempts; ++attempt)
        EXPECT_FALSE(Trovehold::Init(attempt % 2 == 0));

    auto lines = mw.sandbox.LogLines();
    // Three calls must give exactly three lines. Fewer would mean that an attempt was skipped or
    // stayed silent, more that start-up or a single attempt logged it too.
    EXPECT_EQ(CountLines(lines, param.logLine), static_cast<std::size_t>(kAttempts));
    EXPECT_FALSE(AnyLineStartsWith(lines, "[info] Total artifacts"));
    // An empty messageBox gives a vector of size 0, any other text three copies of it. Comparing
    // the whole vector also catches boxes with a different text.
    std::vector<std::string> expectedBoxes(param.messageBox.empty() ? 0 : kAttempts, param.messageBox);
    EXPECT_EQ(mw.world.MessageBoxes(), expectedBoxes);
    EXPECT_FALSE(Trovehold::registryBuilt);
    EXPECT_TRUE(Trovehold::artifactMap.empty());
    EXPECT_TRUE(Trovehold::artifactFormTypes.empty());
    EXPECT_FALSE(Trovehold::IsArtifact(artifact));
    // The mod-callback subscription goes even though nothing was built. After a failure only a
    // direct call to Init, such as the ones below, can try again.
    EXPECT_FALSE(Subscribed(mw.world.ModCallbacks()));
    ExpectNoGameSubscriptions(mw);

    if (!param.repair)
        return;
    param.repair(mw);
    EXPECT_TRUE(Trovehold::Init(false));
    EXPECT_TRUE(Trovehold::IsArtifact(artifact));
    // A count of exactly 1 shows that the three failed attempts before this one left no extra sink
    // behind.
    EXPECT_EQ(mw.world.ActorCellSource().SinkCount(), 1u);
    EXPECT_TRUE(Subscribed(mw.world.ActorCellSource()));
    EXPECT_TRUE(Subscribed(mw.world.EventHolder().containerChanged));
    EXPECT_TRUE(Subscribed(mw.world.EventHolder().actorLocationChange));
    EXPECT_FALSE(Subscribed(mw.world.ModCallbacks()));
}

// A "Trovehold.esp" loaded after the item files, with 0x803 of the given kind.
template <class ListKind> void ModFileWith0x803(ModWorld& mw) {
    // Everything except 0x803 has the right type. With a keyword as ListKind, the lookup of that
    // one form is therefore the only thing that can fail.
    mw.world.AddFile("Trovehold.esp");
    mw.world.Create<RE::TESObjectCONT>("Trovehold.esp", 0x800, "Trovehold Storage");
    mw.world.Create<ListKind>("Trovehold.esp", 0x803);
    // Together with 0x803 these make up the four lists the plugin binds. They are valid, so they
    // must not be the cause of a failure.
    for (RE::FormID id : {0x805u, 0x806u, 0x807u})
        mw.world.Create<RE::BGSListForm>("Trovehold.esp", id);
}

// The first three cases fail on the mod's data and have no repair. They switch off the world's own
// mod file so that a case can supply a faulty one or none. The last three keep good data and take
// away a game object, which the repair gives back.
INSTANTIATE_TEST_SUITE_P(
    Registry, FailedAttemptTest,
    ::testing::Values(
        FailedAttempt{
            "ModFileNotLoaded", {.withModFile = false}, [](ModWorld&) {}, kModDataWarning, kModDataBox, {}},
        FailedAttempt{"ListOfTheWrongKind",
                      {.withModFile = false},
                      ModFileWith0x803<RE::BGSKeyword>,
                      kModDataWarning,
                      kModDataBox,
                      {}},
        FailedAttempt{"StorageBaseNotPlaceable",
                      {.withModFile = false},
                      [](ModWorld& mw) {
                          // The mirror image of ModFileWith0x803: here all four lists are valid,
                          // while 0x800 exists but is a keyword, which cannot be placed in the
                          // world as storage.
                          mw.world.AddFile("Trovehold.esp");
                          mw.world.Create<RE::BGSKeyword>("Trovehold.esp", 0x800);
                          for (RE::FormID id : {0x803u, 0x805u, 0x806u, 0x807u})
                              mw.world.Create<RE::BGSListForm>("Trovehold.esp", id);
                      },
                      kModDataWarning,
                      kModDataBox,
                      {}},
        FailedAttempt{"NoDataHandler",
                      {},
                      [](ModWorld& mw) { mw.world.SetDataHandlerAvailable(false); },
                      kNoDataHandlerError,
                      kNoDataHandlerBox,
                      [](ModWorld& mw) { mw.world.SetDataHandlerAvailable(true); }},
        FailedAttempt{"NoPlayer",
                      {},
                      [](ModWorld& mw) { mw.world.SetPlayerAvailable(false); },
                      kNoPlayerWarning,
                      "",
                      [](ModWorld& mw) { mw.world.SetPlayerAvailable(true); }},
        FailedAttempt{"NoEventSourceHolder",
                      {},
                      [](ModWorld& mw) { mw.world.SetEventSourceHolderAvailable(false); },
                      kNoPlayerWarning,
                      "",
                      [](ModWorld& mw) { mw.world.SetEventSourceHolderAvailable(true); }}),
    [](const auto& info) { return info.param.name; });

// Binding does not stop at the first missing form and does not undo what it found. Only listNew,
// which comes from 0x803, stays null because that form is a keyword here; the storage base and the
// other lists checked are bound although Init returns false.
TEST(RegistryBindings, FailedAttemptsKeepWhatTheyFound) {
    ModWorld mw({.withModFile = false});
    ModFileWith0x803<RE::BGSKeyword>(mw);
    mw.StartPlugin();
    EXPECT_FALSE(Trovehold::Init(false));
    EXPECT_EQ(Trovehold::listNew, nullptr);
    EXPECT_NE(Trovehold::cellStorageBase, nullptr);
    EXPECT_NE(Trovehold::listStored, nullptr);
    EXPECT_NE(Trovehold::listPersistentStorage, nullptr);
    EXPECT_EQ(Trovehold::homeKeyword, mw.homeKeyword);
}

// The counterpart to the test above: with no mod file at all, every pointer into it stays null.
// The home keyword is still bound, so its lookup must not depend on the mod file.
TEST(RegistryBindings, WithoutTheModFileOnlyTheGameKeywordIsBound) {
    ModWorld mw({.withModFile = false});
    mw.StartPlugin();
    EXPECT_FALSE(Trovehold::Init(false));
    EXPECT_EQ(Trovehold::cellStorageBase, nullptr);
    EXPECT_EQ(Trovehold::listNew, nullptr);
    EXPECT_EQ(Trovehold::listStored, nullptr);
    EXPECT_EQ(Trovehold::listFound, nullptr);
    EXPECT_EQ(Trovehold::listPersistentStorage, nullptr);
    EXPECT_EQ(Trovehold::homeKeyword, mw.homeKeyword);
}

// The successful path, with each bound pointer compared to the very form the world created. This
// catches two lists being swapped, which a check for non-null would miss.
TEST(RegistryBuild, BindsTheModFormsAndSubscribes) {
    ModWorld mw;
    auto* gem = mw.Artifact("Gem");
    auto* junk = mw.Junk("Rock");
    mw.StartPlugin();
    ASSERT_TRUE(Trovehold::Init(false));

    EXPECT_TRUE(Trovehold::registryBuilt);
    EXPECT_EQ(Trovehold::cellStorageBase, mw.cellStorageBase);
    EXPECT_EQ(Trovehold::listNew, mw.listNew);
    EXPECT_EQ(Trovehold::listStored, mw.listStored);
    EXPECT_EQ(Trovehold::listFound, mw.listFound);
    EXPECT_EQ(Trovehold::listPersistentStorage, mw.listPersistentStorage);
    EXPECT_EQ(Trovehold::homeKeyword, mw.homeKeyword);
    EXPECT_TRUE(Subscribed(mw.world.ActorCellSource()));
    EXPECT_TRUE(Subscribed(mw.world.EventHolder().containerChanged));
    EXPECT_TRUE(Subscribed(mw.world.EventHolder().actorLocationChange));
    // Once built, the registry no longer needs the mod event, so the listener leaves that source
    // while it joins the three game sources.
    EXPECT_FALSE(Subscribed(mw.world.ModCallbacks()));

    EXPECT_TRUE(Trovehold::IsArtifact(gem));
    EXPECT_FALSE(Trovehold::IsArtifact(junk)) << "its type is known, its form ID is not";
    EXPECT_FALSE(Trovehold::IsArtifact(mw.chestBase));
    // IsArtifact has to accept a null form and answer false.
    EXPECT_FALSE(Trovehold::IsArtifact(nullptr));
    EXPECT_TRUE(mw.world.MessageBoxes().empty());
}

// Once the registry is built, Init returns true and does nothing else. The state is recorded after
// the first call and compared after two more: log size, message boxes, sink counts, artifact map
// and a bound list.
TEST(RegistryBuild, LaterCallsChangeNothing) {
    ModWorld mw;
    mw.Artifact("Gem");
    mw.StartPlugin();
    ASSERT_TRUE(Trovehold::Init(false));

    auto lines = mw.sandbox.LogLines().size();
    // This is a copy, not a reference, so a rebuild that changed the live map would show up in the
    // comparison at the end.
    auto artifacts = Trovehold::artifactMap;
    auto* bound = Trovehold::listNew;
    auto* late = mw.Junk("Rock"); // an artifact only if a rebuild ran with keywords distributed
    // Takes a fresh count of every source on each call. The mod-callback source must stay first,
    // because the test adjusts entry 0 by index.
    auto sinkCounts = [&] {
        return std::vector<std::size_t>{mw.world.ModCallbacks().SinkCount(),
                                        mw.world.ActorCellSource().SinkCount(),
                                        mw.world.EventHolder().containerChanged.SinkCount(),
                                        mw.world.EventHolder().actorLocationChange.SinkCount(),
                                        mw.world.EventHolder().activate.SinkCount(),
                                        mw.world.EventHolder().cellFullyLoaded.SinkCount(),
                                        mw.world.Ui().menuOpenClose.SinkCount()};
    };
    auto sinks = sinkCounts();
    // A later sink on the mod-callback source must stay where it is.
    Trovehold::Subscribe(&mw.world.ModCallbacks());
    // The test has just added one sink itself, so the expected count rises by one. If a later Init
    // unsubscribed again, the count would fall short.
    sinks[0] += 1;

    // The call with true comes first because it is the one that would turn the late junk item into
    // an artifact if a rebuild ran.
    EXPECT_TRUE(Trovehold::Init(true));
    EXPECT_TRUE(Trovehold::Init(false));

    EXPECT_EQ(mw.sandbox.LogLines().size(), lines);
    EXPECT_TRUE(mw.world.MessageBoxes().empty());
    EXPECT_EQ(sinkCounts(), sinks);
    EXPECT_EQ(Trovehold::artifactMap, artifacts);
    EXPECT_FALSE(Trovehold::IsArtifact(late));
    EXPECT_EQ(Trovehold::listNew, bound);
}

class KeywordsDistributedTest : public ::testing::TestWithParam<bool> {};

// The parameter is both the input and the expected result. With true, an item that has only
// unrelated keywords is taken as an artifact; with false it is left out.
TEST_P(KeywordsDistributedTest, DecidesItemsWithUnrelatedKeywords) {
    ModWorld mw;
    auto* junk = mw.Junk("Rock");
    mw.StartPlugin();
    ASSERT_TRUE(Trovehold::Init(GetParam()));
    EXPECT_EQ(Trovehold::IsArtifact(junk), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Registry, KeywordsDistributedTest, ::testing::Bool());

// Which trigger builds decides the rule for items with unrelated keywords.
enum class Trigger { KeywordEvent, PreLoadGame, NewGame };

// A sequence of triggers and the one expected to build. keywordsDistributed is the expected value
// of the rule that this trigger passes on, visible through the junk item.
struct TriggerCase {
    const char* name;
    std::vector<Trigger> triggers;
    bool firstAttemptFails; // no data handler until the first trigger has been tried
    std::size_t builtBy;    // index of the trigger that builds
    bool keywordsDistributed;
};

void PrintTo(const TriggerCase& c, std::ostream* os) {
    *os << c.name;
}

class TriggerOrderTest : public ::testing::TestWithParam<TriggerCase> {};

// Triggers go through the same channels as in the game instead of calling Init directly, so the
// wiring made at start-up is tested as well.
TEST_P(TriggerOrderTest, TheFirstBuildingTriggerDecidesAndLaterOnesBuildNothing) {
    const auto& c = GetParam();
    ModWorld mw;
    auto* gem = mw.Artifact("Gem");
    auto* junk = mw.Junk("Rock");
    mw.StartPlugin();
    if (c.firstAttemptFails)
        mw.world.SetDataHandlerAvailable(false);

    for (std::size_t i = 0; i < c.triggers.size(); ++i) {
        switch (c.triggers[i]) {
        case Trigger::KeywordEvent:
            // This reaches the plugin only while it is subscribed to the mod-callback source.
            // After the first attempt it has no effect.
            mw.world.SendModEvent("KID_KeywordDistributionDone");
            break;
        case Trigger::PreLoadGame:
            mw.skse.SendMessage(SKSE::MessagingInterface::kPreLoadGame);
            break;
        case Trigger::NewGame:
            mw.skse.SendMessage(SKSE::MessagingInterface::kNewGame);
            break;
        }
        // With builtBy 2 the expected values are false, false, true: nothing before the building
        // trigger, and the registry stays built afterwards.
        EXPECT_EQ(Trovehold::registryBuilt, i >= c.builtBy) << "after trigger " << i;
        // Holds from the first trigger on, whether that attempt built the registry or failed.
        EXPECT_FALSE(Subscribed(mw.world.ModCallbacks())) << "after trigger " << i;
        // Runs after every trigger but matters only after the first, since the handler is
        // available from then on.
        mw.world.SetDataHandlerAvailable(true);
    }

    // The total is 2 when the junk item counts beside the gem and 1 when it does not. Finding the
    // line exactly once also proves that a single build ran.
    EXPECT_EQ(CountLines(mw.sandbox.LogLines(),
                         "[info] Total artifacts: " + std::to_string(c.keywordsDistributed ? 2 : 1)),
              1u);
    EXPECT_TRUE(Trovehold::IsArtifact(gem));
    EXPECT_EQ(Trovehold::IsArtifact(junk), c.keywordsDistributed);
}

// In the second case PreLoadGame fails without a data handler, the keyword event then finds no
// subscriber, and NewGame builds at index 2. As that trigger does not report distributed keywords,
// the total is 1.
INSTANTIATE_TEST_SUITE_P(
    Registry, TriggerOrderTest,
    ::testing::Values(
        TriggerCase{
            "KeywordEventBeforeTheFirstLoad", {Trigger::KeywordEvent, Trigger::PreLoadGame}, false, 0, true},
        // The failed attempt dropped the mod event, so only the game can build.
        TriggerCase{"KeywordEventAfterAFailedAttempt",
                    {Trigger::PreLoadGame, Trigger::KeywordEvent, Trigger::NewGame},
                    true,
                    2,
                    false}),
    [](const auto& info) { return info.param.name; });

struct DumpCase {
    const char* name;
    const char* settings; // none: no settings file
    int artifacts;
    bool dumped;
};

void PrintTo(const DumpCase& dump, std::ostream* os) {
    *os << dump.name;
}

class DumpItemListTest : public ::testing::TestWithParam<DumpCase> {};

// The dump is expected directly below the count line, one line per artifact in any order. Settings
// are written before the plugin starts so that start-up can read them.
TEST_P(DumpItemListTest, LogsTheCountAndOptionallyEveryArtifact) {
    const auto& param = GetParam();
    ModWorld mw;
    if (param.settings)
        mw.sandbox.WriteSettings(param.settings);
    // Pairs of form ID and name, kept in a set because the order of the dump is not part of the
    // contract.
    std::set<std::pair<std::string, std::string>> expected;
    for (int i = 0; i < param.artifacts; ++i) {
        RE::TESForm* form = nullptr;
        if (i == 0) {
            // Potions need no name; an unnamed one dumps an empty name.
            auto* potion = mw.world.Create<RE::AlchemyItem>("Items.esp", 0xABCDEF);
            // The potion is given the include keyword, while the gems below are created without
            // any keyword. All of them are expected to count as artifacts.
            potion->AddKeywords({mw.includeKeyword});
            form = potion;
        } else {
            // Form IDs with letters show the hexadecimal case.
            form = mw.world.Create<RE::TESObjectMISC>("Items.esp", 0xFACE00 + i, "Gem " + std::to_string(i));
        }
        // Takes the full ID from the form, not the local number passed to Create, and pads it to
        // eight uppercase digits as the dump does.
        expected.emplace(fmt::format("{:08X}", form->GetFormID()), form->GetName());
    }
    // Must be neither counted nor dumped, since Init is called with false below.
    mw.Junk("Rock");
    mw.StartPlugin();
    ASSERT_TRUE(Trovehold::Init(false));

    auto lines = mw.sandbox.LogLines();
    auto count =
        std::find(lines.begin(), lines.end(), "[info] Total artifacts: " + std::to_string(param.artifacts));
    // Stops the test if the line is missing, because count + 1 below would step past the end.
    ASSERT_NE(count, lines.end());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("[info] Total artifacts"); }),
              1);

    // Only uppercase hexadecimal digits match, so a dump in lowercase fails. The name may be
    // empty, which the unnamed potion needs.
    static const std::regex dumpLine(R"(\[info\] \[([0-9A-F]{8})\] (.*))");
    std::set<std::pair<std::string, std::string>> dumped;
    auto after = count + 1;
    // Reads the unbroken run of dump lines and stops at the first other line, leaving after just
    // behind the block.
    for (; after != lines.end(); ++after) {
        std::smatch m;
        if (!std::regex_match(*after, m, dumpLine))
            break;
        dumped.emplace(m[1], m[2]);
    }
    // The set below would hide an artifact dumped twice, so the number of lines is checked too: 3
    // when dumping three artifacts, 0 when dumping is off or there are none.
    EXPECT_EQ(std::distance(count + 1, after), param.dumped ? param.artifacts : 0);
    EXPECT_EQ(dumped, param.dumped ? expected : decltype(expected){});
    // The loop above looked only at the lines directly after the count. With dumping off, no dump
    // line may appear anywhere in the log.
    if (!param.dumped) {
        EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                                 [](const std::string& l) { return std::regex_match(l, dumpLine); }));
    }
}

// The case without a settings file shows that dumping is off by default. The last case shows that
// zero artifacts still log a total.
INSTANTIATE_TEST_SUITE_P(Registry, DumpItemListTest,
                         ::testing::Values(DumpCase{"NoSettingsFile", nullptr, 3, false},
                                           DumpCase{"DumpOff", "DumpItemList = false\r\n", 3, false},
                                           DumpCase{"DumpOn", "DumpItemList = true\r\n", 3, true},
                                           DumpCase{"DumpOnNoArtifacts", "DumpItemList = true\r\n", 0, true}),
                         [](const auto& info) { return info.param.name; });

} // namespace
