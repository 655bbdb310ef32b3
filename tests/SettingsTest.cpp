// The settings file: defaults, reading values, writing missing keys back, and
// never replacing a file that could not be read or would not survive a rewrite.

#include "Util/Settings.h"
#include "TestPlatform.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Lines that several tests expect in the log, written as the fixture's pattern prints them: the
// level in brackets, then the message. Tests compare the whole list of lines, so an extra, missing
// or reordered message fails them. The default is logged first, before anything about the file.
const std::string kDefaultFalse = "[info] [DEFAULT] DumpItemList = false";
const std::string kAdding = "[info] New settings detected, adding to Trovehold.ini";
const std::string kUnreadable =
    "[warning] Data/SKSE/Plugins/Trovehold.ini could not be read, using default values.";

// A fresh working directory with the game's plug-in folder, and the log caught.
class SettingsFile : public ::testing::Test {
protected:
    // The settings path is relative, so it leads into the temporary folder only once that is the
    // current directory. The old directory has to be noted before the change. The settings file
    // itself is not created, so each test decides what stands there.
    void SetUp() override {
        root_ = support::MakeTemporaryFolder("trovehold-settings");
        previous_ = fs::current_path();
        fs::create_directories(root_ / "Data/SKSE/Plugins");
        fs::current_path(root_);

        // The sink keeps a reference to log_, and the default logger is global, so TearDown must
        // replace it before the fixture and its stream are destroyed.
        auto logger = std::make_shared<spdlog::logger>(
            "settings-test", std::make_shared<spdlog::sinks::ostream_sink_st>(log_));
        // Leaves out the time and the logger's name, so that whole lines can be compared as fixed
        // text.
        logger->set_pattern("[%l] %v");
        spdlog::set_default_logger(logger);
    }

    void TearDown() override {
        spdlog::set_default_logger(
            std::make_shared<spdlog::logger>("off", std::make_shared<spdlog::sinks::null_sink_st>()));
        // The calls below report through this code instead of throwing, and it is not read:
        // trouble in clearing up does not fail a test.
        std::error_code ec;
        // Moves out of the temporary folder before it is deleted; some platforms refuse to remove
        // a current directory.
        fs::current_path(previous_, ec);
        fs::permissions(path_, fs::perms::owner_all, ec);
        fs::remove_all(root_, ec);
    }

    void Write(const std::string& bytes) {
        // Binary mode keeps the bytes as given. In text mode Windows would turn "\n" into "\r\n",
        // and the tests of line endings would start from another file. The stream closes on
        // return, so the content is on disk before the load.
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    // Also binary, so that a changed line ending shows up in the comparison.
    std::string Read() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    Lines LogLines() const {
        Lines lines;
        std::istringstream s(log_.str());
        for (std::string line; std::getline(s, line);) {
            // The capture ends lines as the platform does.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }

    // Runs the load with "DumpItemList" at the given default and returns its value.
    bool Load(bool defaultValue = false) {
        Trovehold::Settings settings{{"DumpItemList", defaultValue}};
        Trovehold::LoadINI(settings);
        // Checked before the lookup below, because operator[] can itself add a missing key.
        EXPECT_EQ(settings.size(), 1u) << "keys are never added or removed";
        return settings["DumpItemList"];
    }

    const fs::path path_{Trovehold::kSettingsPath};

private:
    fs::path root_;
    fs::path previous_;
    std::ostringstream log_;
};

TEST_F(SettingsFile, MissingFileKeepsTheDefaultAndIsNotCreated) {
    EXPECT_FALSE(Load());
    EXPECT_EQ(LogLines(),
              (Lines{kDefaultFalse,
                     "[warning] Data/SKSE/Plugins/Trovehold.ini does not exist, using default values."}));
    // Looks at the path without following a link, so even a dangling link left there would count
    // as something created.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
}

// The file the mod's package installs: read as it is, never written back.
TEST_F(SettingsFile, ThePackagedFileIsReadAndLeftAsItIs) {
    std::ifstream in(TROVEHOLD_PACKAGED_SETTINGS, std::ios::binary);
    // Without this stop, a file that failed to open would be copied as an empty one, and the
    // failures that follow would hide the real cause.
    ASSERT_TRUE(in) << TROVEHOLD_PACKAGED_SETTINGS;
    std::stringstream packaged;
    packaged << in.rdbuf();
    Write(packaged.str());
    // The default is set to the opposite of the packaged value, so a load that ignored the file
    // would return true and fail.
    EXPECT_FALSE(Load(true)) << "the packaged value, not the default";
    EXPECT_EQ(LogLines(),
              (Lines{"[info] [DEFAULT] DumpItemList = true", "[info] [INI] DumpItemList = false"}));
    EXPECT_EQ(Read(), packaged.str());
}

TEST_F(SettingsFile, EmptyFileGetsTheDefaultAsOneWindowsLine) {
    // An empty file is not treated like a missing one: it exists and can be read, so the missing
    // key is added to it and no warning is logged.
    Write("");
    EXPECT_FALSE(Load());
    EXPECT_EQ(LogLines(), (Lines{kDefaultFalse, kAdding}));
    EXPECT_EQ(Read(), "DumpItemList = false\r\n");
}

// The text after the equals sign, the default given to the load, and the value that must result.
// Recognised spellings are paired with the opposite default, so the result can only come from the
// file.
struct ValueCase {
    std::string text;
    bool defaultValue;
    bool expected;
    friend void PrintTo(const ValueCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class SettingsValue : public SettingsFile, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(SettingsValue, IsReadByItsSpellingAndTheFileIsLeftAsItWas) {
    const auto& c = GetParam();
    const std::string file = "; mine\r\nDumpItemList = " + c.text + "\r\n";
    Write(file);
    EXPECT_EQ(Load(c.defaultValue), c.expected);
    // The second line appears even when the text is not understood: "maybe" with a default of true
    // logs the INI value as true. The line that announces an addition must be absent, since the
    // key is there.
    EXPECT_EQ(LogLines(), (Lines{fmt::format("[info] [DEFAULT] DumpItemList = {}", c.defaultValue),
                                 fmt::format("[info] [INI] DumpItemList = {}", c.expected)}));
    EXPECT_EQ(Read(), file);
}

INSTANTIATE_TEST_SUITE_P(Spellings, SettingsValue,
                         ::testing::Values(ValueCase{"yes", false, true}, ValueCase{"Yes", false, true},
                                           ValueCase{"1", false, true}, ValueCase{"on", false, true},
                                           ValueCase{"true", false, true}, ValueCase{"no", true, false},
                                           ValueCase{"0", true, false}, ValueCase{"off", true, false},
                                           ValueCase{"false", true, false}, ValueCase{"2", false, false},
                                           ValueCase{"maybe", false, false}, ValueCase{"", false, false},
                                           // The default is the entry's own value, not false.
                                           ValueCase{"2", true, true}, ValueCase{"maybe", true, true},
                                           ValueCase{"", true, true}),
                         [](const auto& info) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores. The empty text therefore gets a word, and the default
                             // is part of the name because "2", "maybe" and the empty text occur
                             // with both, as in Text_2_DefaultTrue and Text_2_DefaultFalse.
                             return "Text_" + (info.param.text.empty() ? "empty" : info.param.text) +
                                    (info.param.defaultValue ? "_DefaultTrue" : "_DefaultFalse");
                         });

// The document ignores letter case, and so does the search for a setting: a
// player's own spelling is read, and the file is not written back over it.
TEST_F(SettingsFile, AKeyInOtherLetterCaseIsReadAndTheFileLeftAsItWas) {
    const std::string file = "; mine\r\ndumpitemlist = true\r\n";
    Write(file);
    EXPECT_TRUE(Load(false));
    // The log shows the setting's own spelling and not the player's, and has no line about adding
    // a key.
    EXPECT_EQ(LogLines(), (Lines{kDefaultFalse, "[info] [INI] DumpItemList = true"}));
    EXPECT_EQ(Read(), file);
}

struct WriteBackCase {
    std::string name;
    std::string before;
    std::string after;
    friend void PrintTo(const WriteBackCase& c, std::ostream* os) { *os << c.name; }
};

class SettingsWriteBack : public SettingsFile, public ::testing::WithParamInterface<WriteBackCase> {};

TEST_P(SettingsWriteBack, KeepsTheDefaultAndWritesItIntoTheUnnamedSection) {
    const auto& c = GetParam();
    Write(c.before);
    // The case with "DumpItemList = true" under [Other] must also give false: a key in a named
    // section does not count as the setting.
    EXPECT_FALSE(Load());
    EXPECT_EQ(LogLines(), (Lines{kDefaultFalse, kAdding})) << "nothing is read from the file";
    EXPECT_EQ(Read(), c.after);
}

// The expected text fixes the layout of the rewritten file, too. In the Unix case the new key
// follows Colour, ahead of [Other], and the single blank lines after the note and before [Other]
// each become two.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsWriteBack,
    ::testing::Values(
        // A line without "=" is no key to the document, so the setting is missing.
        WriteBackCase{"KeyWithoutValue", "DumpItemList\r\n", "DumpItemList = false\r\n"},
        WriteBackCase{"OnlyInNamedSection", "[Other]\r\nDumpItemList = true\r\n",
                      "DumpItemList = false\r\n\r\n\r\n[Other]\r\nDumpItemList = true\r\n"},
        // What the user wrote stays, and every line ends as the game's files do.
        WriteBackCase{
            "UnixFileWithOtherKeys", "; my notes\n\nColour = red\n\n[Other]\nx = 1\n",
            "; my notes\r\n\r\n\r\nColour = red\r\nDumpItemList = false\r\n\r\n\r\n[Other]\r\nx = 1\r\n"}),
    [](const auto& info) { return info.param.name; });

// Lines that SimpleIni reads one way and writes back in a form it reads another way.
struct MangledCase {
    std::string name;
    std::string file;
    friend void PrintTo(const MangledCase& c, std::ostream* os) { *os << c.name; }
};

class SettingsMangled : public SettingsFile, public ::testing::WithParamInterface<MangledCase> {};

TEST_P(SettingsMangled, IsNotRewritten) {
    const auto& c = GetParam();
    Write(c.file);
    EXPECT_FALSE(Load());
    // The message about adding comes before the check that stops the rewrite, so both lines appear
    // although the file stays as it was.
    EXPECT_EQ(LogLines(),
              (Lines{kDefaultFalse, kAdding,
                     "[warning] Data/SKSE/Plugins/Trovehold.ini cannot be rewritten without losing "
                     "content, leaving it unchanged."}));
    EXPECT_EQ(Read(), c.file);
}

// Two of the literals are written with care. The byte order mark stands apart from "Colour"
// because the C would otherwise be read as another hex digit of the last escape. The NUL case
// passes its length, since a string built from a plain literal would end at the NUL: 14 bytes for
// the first line, 1 for the NUL and 10 for the last line make 25.
INSTANTIATE_TEST_SUITE_P(Files, SettingsMangled,
                         ::testing::Values(MangledCase{"UnclosedSectionHeader",
                                                       "; notes\r\n[Broken\r\nColour = red\r\n"},
                                           MangledCase{"ByteOrderMarkAfterABlankLine", "\r\n\xEF\xBB\xBF"
                                                                                       "Colour = red\r\n"},
                                           MangledCase{"NulByteBeforeMoreSettings",
                                                       std::string("Colour = red\r\n\0Size = 3\r\n", 25)}),
                         [](const auto& info) { return info.param.name; });

struct UnreadableCase {
    std::string name;
    // Set where the case relies on permission bits, which do not hold back a root user.
    bool needsNonRoot;
    // Puts something unreadable at the settings path; returns a check that it is untouched.
    std::function<std::function<void()>(const fs::path&)> make;
    // Stands last and has a default, so cases that make no link can leave it out.
    bool needsSymlinks = false;
    friend void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }
};

class SettingsUnreadable : public SettingsFile, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(SettingsUnreadable, IsLeftAloneWithOneWarning) {
    const auto& c = GetParam();
    // Both skips come before make, so nothing is put at the path when the case cannot work on this
    // machine.
    if (c.needsNonRoot && !support::PermissionsStopThisProcess())
        GTEST_SKIP() << "file permissions do not stop this process";
    if (c.needsSymlinks && !support::CanMakeSymlinks())
        GTEST_SKIP() << "no symbolic links here";
    auto checkUntouched = c.make(path_);
    EXPECT_FALSE(Load());
    // Exactly one warning and no message about adding: a file that cannot be read must not be
    // taken for an empty one and filled in.
    EXPECT_EQ(LogLines(), (Lines{kDefaultFalse, kUnreadable}));
    checkUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SettingsUnreadable,
    ::testing::Values(UnreadableCase{"DirectoryAtThePath", false,
                                     [](const fs::path& path) -> std::function<void()> {
                                         fs::create_directory(path);
                                         // The check runs after make has returned, so it holds its
                                         // own copy of the path.
                                         return [path] {
                                             EXPECT_TRUE(fs::is_directory(path));
                                             // Also shows that the load wrote nothing inside the
                                             // directory.
                                             EXPECT_TRUE(fs::is_empty(path));
                                         };
                                     }},
                      // The existence test itself fails: the plug-in folder is a link to itself.
                      UnreadableCase{"ExistenceTestFails", false,
                                     [](const fs::path& path) -> std::function<void()> {
                                         const auto folder = path.parent_path();
                                         // Can be removed by a plain remove because SetUp leaves
                                         // it empty.
                                         fs::remove(folder);
                                         // The target is only the folder's own name, which is
                                         // resolved beside the link and so leads back to it.
                                         // Following the path never ends, and the system reports
                                         // an error instead of "not found".
                                         fs::create_directory_symlink(folder.filename(), folder);
                                         return [folder] {
                                             EXPECT_TRUE(fs::is_symlink(folder));
                                             EXPECT_EQ(fs::read_symlink(folder), folder.filename());
                                         };
                                     },
                                     true},
                      UnreadableCase{"NoReadPermission", true,
                                     [](const fs::path& path) -> std::function<void()> {
                                         // Holds true while the load must return false, so a value
                                         // that was read after all would be noticed.
                                         const std::string content =
                                             "DumpItemList = true\r\n[Other]\r\nx = 1\r\n";
                                         // The unnamed stream is closed at the end of this
                                         // statement, before the permissions change.
                                         std::ofstream(path, std::ios::binary) << content;
                                         // Writable but not readable: the one case where a write-back would
                                         // succeed.
                                         fs::permissions(path, fs::perms::owner_write);
                                         return [path, content] {
                                             // Gives reading back first, since the comparison
                                             // below could not open the file otherwise.
                                             fs::permissions(path,
                                                             fs::perms::owner_read | fs::perms::owner_write);
                                             std::ifstream in(path, std::ios::binary);
                                             std::stringstream s;
                                             s << in.rdbuf();
                                             EXPECT_EQ(s.str(), content);
                                         };
                                     }}),
    [](const auto& info) { return info.param.name; });

} // namespace
