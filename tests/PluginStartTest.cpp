// Start-up as the script extender drives it: the version record, the query,
// the load, the log file and the lifecycle messages.

#include "ModWorld.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/EventListener.h"
#include "Trovehold/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

using Message = SKSE::MessagingInterface;

template <class Event> bool ListenerSubscribed(RE::BSTEventSource<Event>& source) {
    return source.HasSink(static_cast<RE::BSTEventSink<Event>*>(Trovehold::EventListener::GetSingleton()));
}

// The record as the script extender reads it: little-endian fields at fixed offsets.
void ExpectVersionRecordBytes(const SKSE::PluginVersionData* record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(record);
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
               std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
    };
    EXPECT_EQ(u32(0), 1u) << "dataVersion";
    EXPECT_EQ(u32(4), 0x01000000u) << "pluginVersion";
    EXPECT_EQ(std::memcmp(bytes + 8, "Trovehold", 10), 0) << "name";
    for (std::size_t i = 8 + 10; i < 8 + 256; ++i)
        ASSERT_EQ(bytes[i], 0) << "name padding at " << i;
    for (std::size_t i = 264; i < 264 + 256 + 252; ++i)
        ASSERT_EQ(bytes[i], 0) << "author and support e-mail are empty, byte " << i;
    EXPECT_EQ(u32(772), 1u) << "versionIndependenceEx: no direct use of the game's structure layouts";
    EXPECT_EQ(u32(776), 1u) << "versionIndependence: address library only";
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(u32(780 + 4 * i), 0x01000000u) << "compatibleVersions[" << i << "]";
    EXPECT_EQ(u32(844), 0u) << "seVersionRequired";
}

TEST(VersionRecord, HoldsTheValuesTheScriptExtenderReads) {
    static_assert(sizeof(SKSE::PluginVersionData) == 848);
    ExpectVersionRecordBytes(support::LinkedPlugin().version);
}

TEST(VersionRecord, QueryAnswersWithANamePointingIntoTheRecord) {
    auto plugin = support::LinkedPlugin();
    SKSE::PluginInfo info{};
    EXPECT_TRUE(plugin.query(nullptr, &info)) << "the query interface is not looked at";
    EXPECT_EQ(info.infoVersion, 1u);
    EXPECT_EQ(info.name, plugin.version->pluginName);
    EXPECT_EQ(info.version, 0x01000000u);
}

struct LoaderCase {
    const char* name;
    sim::Edition edition;
    bool noStructUse;
    bool loads;
};

std::ostream& operator<<(std::ostream& out, const LoaderCase& c) {
    return out << c.name;
}

class VersionRecordLoader : public ::testing::TestWithParam<LoaderCase> {};

// The script extender refuses an address-library plug-in that may use the
// game's structure layouts on every runtime from 1.6.629, the current
// Anniversary Edition among them.
TEST_P(VersionRecordLoader, DecidesAsTheScriptExtenderDoes) {
    const auto& c = GetParam();
    support::Sandbox sandbox;
    sim::World world;
    sim::ScriptExtender skse(world, c.edition);
    auto plugin = support::LinkedPlugin();
    auto record = *plugin.version;
    record.UsesNoStructs(c.noStructUse);
    plugin.version = &record;
    EXPECT_EQ(skse.LoadPlugin(plugin), c.loads);
    EXPECT_EQ(skse.Refusal(), c.loads ? "" : "disabled, only compatible with versions earlier than 1.6.629");
}

INSTANTIATE_TEST_SUITE_P(Editions, VersionRecordLoader,
                         ::testing::Values(LoaderCase{"OurRecordOnAE", sim::Edition::AE, true, true},
                                           LoaderCase{"OurRecordOnSE", sim::Edition::SE, true, true},
                                           LoaderCase{"OurRecordOnVR", sim::Edition::VR, true, true},
                                           LoaderCase{"WithoutTheBitOnAE", sim::Edition::AE, false, false},
                                           LoaderCase{"WithoutTheBitOnSE", sim::Edition::SE, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class Start : public ::testing::Test {
protected:
    support::ModWorld w;
};

TEST_F(Start, WritesTheFirstLogLinesWithCrLf) {
    ASSERT_TRUE(w.skse.LoadPlugin(support::LinkedPlugin()));
    EXPECT_EQ(w.sandbox.ReadLog(), "[info] Trovehold 1.0.0.0 is loading...\r\n"
                                   "[info] Trovehold has finished loading.\r\n");
    EXPECT_EQ(w.skse.ListenerCount(), 1u);
    EXPECT_EQ(w.skse.PapyrusCallbackCount(), 1u);
}

TEST_F(Start, EmptiesALogLeftByAnEarlierRun) {
    std::filesystem::create_directories(w.sandbox.LogPath().parent_path());
    std::ofstream(w.sandbox.LogPath(), std::ios::binary) << "[info] from yesterday\r\n";
    ASSERT_TRUE(w.skse.LoadPlugin(support::LinkedPlugin()));
    EXPECT_EQ(w.sandbox.LogLines().front(), "[info] Trovehold 1.0.0.0 is loading...");
    EXPECT_EQ(w.sandbox.ReadLog().find("yesterday"), std::string::npos);
}

TEST(StartEdition, TheLogFolderFollowsTheEdition) {
    support::Sandbox sandbox;
    sim::World world;
    sim::ScriptExtender skse(world, sim::Edition::VR);
    EXPECT_EQ(SKSE::log::log_directory(), sandbox.Root() / "Documents/My Games/Skyrim Special Edition/SKSE")
        << "this test is not the VR game's executable";
    ASSERT_TRUE(skse.LoadPlugin(support::LinkedPlugin()));
    EXPECT_EQ(SKSE::log::log_directory(), sandbox.Root() / "Documents/My Games/Skyrim VR/SKSE");
}

TEST_F(Start, RefusedRegistrationsAreLoggedAndStartUpGoesOn) {
    w.skse.refuseListener = true;
    w.skse.refusePapyrus = true;
    EXPECT_TRUE(w.skse.LoadPlugin(support::LinkedPlugin()));
    EXPECT_EQ(w.sandbox.LogLines(), (std::vector<std::string>{
                                        "[info] Trovehold 1.0.0.0 is loading...",
                                        "[error] Failed to register messaging listener for SKSE",
                                        "[error] Failed to register for papyrus interface",
                                        "[info] Trovehold has finished loading.",
                                    }));
}

TEST_F(Start, WarnsAboutANewerInterface) {
    w.skse.interfaceVersion = SKSE::MessagingInterface::kVersion + 1;
    EXPECT_TRUE(w.skse.LoadPlugin(support::LinkedPlugin()));
    EXPECT_EQ(w.sandbox.LogLines().at(1), "[warning] interface definition is out of date");
}

TEST_F(Start, BindsTheNativesOnceTheMachineExists) {
    ASSERT_TRUE(w.skse.LoadPlugin(support::LinkedPlugin()));
    auto& vm = w.skse.StartVirtualMachine();
    EXPECT_NE(vm.Find("TroveholdPlayer", "Load"), nullptr);
}

using StartDeathTest = Start;
// Death-test patterns keep to what GoogleTest's own regular expressions on
// Windows understand: no bracket expressions, so ".+" for the line number.

TEST_F(StartDeathTest, WithoutDocumentsTheProcessEndsWithTheReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            sim::platform::RemoveDocumentsFolder();
            w.skse.LoadPlugin(support::LinkedPlugin());
        },
        ::testing::ExitedWithCode(1), R"(\] Logging\.cpp\(.+\): Failed to find standard logging directory)");
}

TEST_F(StartDeathTest, ANullLoadInterfaceIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(support::LinkedPlugin().load(nullptr), ::testing::ExitedWithCode(1),
                R"(\] SKSE\.cpp\(.+\): interface is null)");
}

// --- Lifecycle messages ------------------------------------------------------

class Lifecycle : public Start {
protected:
    void SetUp() override { ASSERT_TRUE(w.skse.LoadPlugin(support::LinkedPlugin())); }
    std::size_t LogSize() { return w.sandbox.LogLines().size(); }
};

TEST_F(Lifecycle, PostLoadSubscribesToModEvents) {
    w.skse.SendMessage(Message::kPostLoad);
    EXPECT_TRUE(ListenerSubscribed(w.world.ModCallbacks()));
}

TEST_F(Lifecycle, PreLoadGameAndNewGameBuildTheRegistryOnce) {
    for (auto type : {Message::kPreLoadGame, Message::kNewGame}) {
        w.skse.SendMessage(type);
        EXPECT_TRUE(Trovehold::registryBuilt) << "message " << type;
    }
    auto lines = w.sandbox.ReadLog();
    auto first = lines.find("Total artifacts:");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(lines.find("Total artifacts:", first + 1), std::string::npos)
        << "the second call builds nothing";
}

TEST_F(Lifecycle, PostLoadGameRebuildsTheStorageMapWhateverTheData) {
    w.skse.SendMessage(Message::kNewGame);
    auto* chest = w.Chest(w.outdoors);
    w.listPersistentStorage->AddForm(chest);
    ASSERT_EQ(Trovehold::persistentStorageMap.count(chest->GetFormID()), 0u);
    int data = 42;
    w.skse.SendMessage(Message::kPostLoadGame, &data, sizeof data);
    EXPECT_EQ(Trovehold::persistentStorageMap.count(chest->GetFormID()), 1u);
}

TEST_F(Lifecycle, OtherMessagesChangeNothing) {
    auto before = LogSize();
    for (std::uint32_t type : {1u, 4u, 5u, 6u, 8u, 9u, 200u}) {
        w.skse.SendMessage(type);
        EXPECT_FALSE(Trovehold::registryBuilt) << "message " << type;
        EXPECT_FALSE(ListenerSubscribed(w.world.ModCallbacks())) << "message " << type;
        EXPECT_TRUE(Trovehold::persistentStorageMap.empty()) << "message " << type;
    }
    EXPECT_EQ(LogSize(), before);
    EXPECT_TRUE(w.world.MessageBoxes().empty());
}

// --- The real library, loaded by path -----------------------------------------

TEST(SharedLibrary, LoadsByPathAndStartsAsLinked) {
    support::Sandbox sandbox;
    sim::World world;
    sim::ScriptExtender skse(world);
    sim::PluginLibrary library(TROVEHOLD_PLUGIN_PATH);
    ExpectVersionRecordBytes(library.EntryPoints().version);
    ASSERT_TRUE(skse.LoadPlugin(library.EntryPoints()));
    EXPECT_STREQ(skse.QueriedInfo().name, library.EntryPoints().version->pluginName);
    EXPECT_EQ(sandbox.LogLines(), (std::vector<std::string>{"[info] Trovehold 1.0.0.0 is loading...",
                                                            "[info] Trovehold has finished loading."}));
    skse.SendMessage(Message::kPostLoad);
    EXPECT_EQ(world.ModCallbacks().SinkCount(), 1u);
}

#ifdef _WIN32
// The library as the game runs it: loaded by path, its log under the Windows
// user's own Documents folder (Wine's, in the build tree).
TEST(WindowsPlugin, StartsFromItsFileAndLogsUnderTheUsersDocuments) {
    support::ModWorld w;
    sim::platform::RestoreDocumentsFolder();
    const char* profile = std::getenv("USERPROFILE");
    ASSERT_NE(profile, nullptr);
    auto games = std::filesystem::path(profile) / "Documents" / "My Games";
    std::filesystem::remove_all(games);

    sim::PluginLibrary library(TROVEHOLD_PLUGIN_PATH);
    const auto& plugin = library.EntryPoints();
    ExpectVersionRecordBytes(plugin.version);
    ASSERT_TRUE(w.skse.LoadPlugin(plugin));
    EXPECT_EQ(w.skse.QueriedInfo().name, plugin.version->pluginName);
    EXPECT_EQ(w.skse.QueriedInfo().version, 0x01000000u);
    w.skse.SendMessage(Message::kPostLoad);
    EXPECT_EQ(w.world.ModCallbacks().SinkCount(), 1u);
    w.skse.SendMessage(Message::kNewGame);

    std::ifstream in(games / "Skyrim Special Edition" / "SKSE" / "Trovehold.log", std::ios::binary);
    ASSERT_TRUE(in) << "no log in " << games;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<std::ptrdiff_t>(lines.size()))
        << "a line without CR LF:\n"
        << text;
    EXPECT_TRUE(text.ends_with("\r\n")) << text;
    ASSERT_GE(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0], "[info] Trovehold 1.0.0.0 is loading...");
    EXPECT_EQ(lines[1], "[info] Trovehold has finished loading.");
    EXPECT_TRUE(std::any_of(lines.begin() + 2, lines.end(), [](auto& line) {
        return line.starts_with("[info] Total artifacts: ");
    })) << text;
}
#endif

} // namespace
