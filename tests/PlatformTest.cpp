// The operating system as the plug-in uses it: the Documents folder, the
// fatal report's box and the end of the process, in the linked code and in
// the library as the script extender loads it.

#include "ModWorld.h"

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(Platform, DocumentsFolderIsTheUsersOrNone) {
    support::Sandbox sandbox;
    EXPECT_EQ(host::platform::DocumentsFolder(), sandbox.Root() / "Documents");
    sim::platform::RemoveDocumentsFolder();
    EXPECT_EQ(host::platform::DocumentsFolder(), std::nullopt);
}

// A user's folders carry the user's name, in any script.
TEST(Platform, TheLogFindsADocumentsFolderSpelledInAnyScript) {
    support::ModWorld w;
    auto documents = w.sandbox.Root() / std::filesystem::path(u8"Dokumente J\u00f6rg \u0416\u6587");
    std::filesystem::create_directories(documents);
    sim::platform::RedirectDocumentsFolder(documents);
    ASSERT_TRUE(w.skse.LoadPlugin(support::LinkedPlugin()));
    std::ifstream in(documents / "My Games" / "Skyrim Special Edition" / "SKSE" / "Trovehold.log",
                     std::ios::binary);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "[info] Trovehold 1.0.0.0 is loading...\r");
}

TEST(Platform, TheFatalBoxHasOnlyAnOkButtonAndWaitsForIt) {
    support::MessageBoxAnswerer answerer;
    ::testing::internal::CaptureStderr();
    host::platform::ShowFatalMessageBox("Main.cpp(7): broken", "Trovehold.dll");
    auto written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "[Trovehold.dll] Main.cpp(7): broken\n");
#ifdef _WIN32
    ASSERT_EQ(answerer.Shown().size(), 1u) << "a modal box, answered before the call returned";
    EXPECT_EQ(answerer.Shown()[0].caption, "Trovehold.dll");
    EXPECT_EQ(answerer.Shown()[0].text, "Main.cpp(7): broken");
    EXPECT_EQ(answerer.Shown()[0].buttons, std::vector<int>{support::kOkButton});
#endif
}

// The box is captioned with the library's own file name, not the game's.
TEST(PlatformDeathTest, TheLoadedLibraryReportsUnderItsOwnName) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    support::Sandbox sandbox;
    sim::PluginLibrary library(TROVEHOLD_PLUGIN_PATH);
    auto name = std::filesystem::path(TROVEHOLD_PLUGIN_PATH).filename().string();
    EXPECT_EXIT(library.EntryPoints().load(nullptr), ::testing::ExitedWithCode(1),
                "\\[" + name + "\\] SKSE\\.cpp\\(.+\\): interface is null");
}

} // namespace
