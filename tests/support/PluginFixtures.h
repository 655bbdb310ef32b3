/*
 * Finds the optional plug-in files, skips a test when they are absent, reads a file into bytes and
 * gives a test a scratch folder. A test that needs the files puts the skip macro first.
 */
#pragma once
// The real plug-in files made by the game's tools, when the checkout has them
// beside it; a plain clone does not.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace testing_plugins {

inline std::filesystem::path FixturesDir() {
    return TROVEHOLD_PLUGIN_FIXTURES_DIR;
}

// One file stands for the whole set. The error_code overload turns a failed lookup into false
// instead of an exception.
inline bool HaveFixtures() {
    std::error_code ec;
    return std::filesystem::is_regular_file(FixturesDir() / "Blank.esm", ec);
}

// GTEST_SKIP returns from the function it stands in, so this is a macro and not a function.
#define SKIP_WITHOUT_PLUGIN_FIXTURES()                                                                       \
    do {                                                                                                     \
        if (!testing_plugins::HaveFixtures())                                                                \
            GTEST_SKIP() << "the real plug-in files are not beside this checkout ("                          \
                         << testing_plugins::FixturesDir().string() << "); skipped";                         \
    } while (0)

// A file that cannot be opened gives an empty vector.
inline std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of its own for one test, removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = test ? test->name() : "x";
        for (auto& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        // The object's address keeps apart two folders alive at once in one test. A test named
        // Reads/0 contributes Reads_0.
        path_ = std::filesystem::temp_directory_path() /
                ("trovehold-plugins-" + name + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace testing_plugins
