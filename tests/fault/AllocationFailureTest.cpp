// Running out of memory at every point where the plug-in allocates: its
// outcome is a logged error or the fatal report, never a lost settings file.

#include "FailingAllocator.h"
#include "ModWorld.h"

#include "Util/Settings.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
#define TROVEHOLD_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TROVEHOLD_LEAK_CHECKS 1
#endif
#endif
#ifdef TROVEHOLD_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// SimpleIni (4.19) keeps no hold on the blocks it had taken when one of its
// own allocations fails; those leaks are the library's, not looked for here.
class LeaksNotChecked {
public:
    LeaksNotChecked() { Set(false); }
    ~LeaksNotChecked() { Set(true); }
    LeaksNotChecked(const LeaksNotChecked&) = delete;
    LeaksNotChecked& operator=(const LeaksNotChecked&) = delete;

private:
    static void Set([[maybe_unused]] bool checked) {
#ifdef TROVEHOLD_LEAK_CHECKS
        if (checked)
            __lsan_enable();
        else
            __lsan_disable();
#endif
    }
};

std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(SettingsOutOfMemory, NeverCostsTheFileAndIsLoggedAsAnError) {
    support::Sandbox sandbox;
    auto logPath = sandbox.Root() / "settings.log";
    auto logger = std::make_shared<spdlog::logger>(
        "settings", std::make_shared<spdlog::sinks::basic_file_sink_st>(logPath.native()));
    logger->set_pattern("[%l] %v");
    logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(logger);

    const auto file = sandbox.Root() / Trovehold::kSettingsPath;
    const std::string original = "; the player's own\r\nFov = 90\r\n[Display]\r\nGamma = 1.2\r\n";
    sandbox.WriteSettings(original);
    Trovehold::Settings settings{{"DumpItemList", false}};
    Trovehold::LoadINI(settings);
    const auto rewritten = Read(file);
    ASSERT_NE(rewritten, original) << "the file lacks the key, so it is written back";
    // When adding the key itself fails, the rest may still be written back.
    auto withoutKey = rewritten;
    withoutKey.erase(withoutKey.find("DumpItemList = false\r\n"), 22);

    std::size_t failures = 0;
    for (std::size_t nth = 1;; ++nth) {
        sandbox.WriteSettings(original);
        Trovehold::Settings values{{"DumpItemList", false}};
        bool failed;
        {
            LeaksNotChecked simpleIni;
            fault::FailAllocation(nth);
            Trovehold::LoadINI(values);
            failed = fault::AllocationFailed();
            fault::FailAllocation(0);
        }
        auto now = Read(file);
        EXPECT_TRUE(now == original || now == rewritten || now == withoutKey)
            << "allocation " << nth << " failed; the file is now " << ::testing::PrintToString(now);
        EXPECT_FALSE(values["DumpItemList"]);
        if (!failed)
            break; // every allocation of the run was tried
        ++failures;
    }
    spdlog::set_default_logger(nullptr);
    EXPECT_GT(failures, 0u);
    auto log = Read(logPath);
    EXPECT_NE(log.find("[error] std::bad_alloc"), std::string::npos) << log;
}

using NativesOutOfMemoryDeathTest = ::testing::Test;

TEST_F(NativesOutOfMemoryDeathTest, BindingEndsTheGameWithTheReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            support::ModWorld w;
            w.StartPlugin();
            // The machine itself is the first allocation, the first native the second.
            fault::FailAllocation(2);
            w.skse.StartVirtualMachine();
        },
        ::testing::ExitedWithCode(1), R"(\] Functions\.cpp\(.+\): out of memory)");
}

} // namespace
