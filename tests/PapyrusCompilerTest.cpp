// The mod's compiler of Papyrus sources and its compiled files: the subset it
// takes, what it refuses and where, and the file as Skyrim's format lays it out.

#include "Command.h"
#include "PluginFixtures.h"
#include "papyrus/Compiler.h"
#include "papyrus/Pex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace tools::papyrus;
using testing::HasSubstr;

const std::filesystem::path kBuiltPex =
    std::filesystem::path(TROVEHOLD_MOD_DIR) / "Scripts" / "TroveholdPlayer.pex";

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CompiledScript, TheBuildWritesWhatTheCompilerMakesOfTheSource) {
    auto script = ParseScript(ReadText(TROVEHOLD_PSC_PATH), TROVEHOLD_PSC_PATH);
    EXPECT_EQ(testing_plugins::ReadAll(kBuiltPex), WritePex(script));
}

TEST(CompiledScript, ReadsBackAsSkyrimsFormatWithTenGlobalNatives) {
    auto file = ReadPex(testing_plugins::ReadAll(kBuiltPex));
    EXPECT_EQ(file.magic, 0xFA57C0DEu);
    EXPECT_EQ(file.major, 3);
    EXPECT_EQ(file.minor, 2);
    EXPECT_EQ(file.game, 1);
    EXPECT_EQ(file.sourceFile, "TroveholdPlayer.psc");
    EXPECT_FALSE(file.debugInfo);
    EXPECT_THAT(file.userFlags,
                testing::ElementsAre(testing::Pair("hidden", 0), testing::Pair("conditional", 1)));
    ASSERT_EQ(file.objects.size(), 1u);
    auto& object = file.objects[0];
    EXPECT_EQ(object.name, "TroveholdPlayer");
    EXPECT_EQ(object.parent, "Quest");
    EXPECT_THAT(object.doc,
                testing::StartsWith("Natives of the Trovehold plug-in. It keeps the form lists of "
                                    "Trovehold.esp\nin step"));
    EXPECT_EQ(object.autoState, "");
    ASSERT_EQ(object.states.size(), 1u);
    EXPECT_EQ(object.states[0].name, "") << "the default state";
    auto& functions = object.states[0].functions;
    ASSERT_EQ(functions.size(), 10u);
    for (auto& f : functions)
        EXPECT_EQ(f.flags, kGlobalFlag | kNativeFlag) << f.name;
    EXPECT_EQ(functions[0].name, "Load");
    EXPECT_EQ(functions[0].returnType, "Bool");
    EXPECT_EQ(functions[2].returnType, "None");
    EXPECT_EQ(functions[7].returnType, "Actor[]");
    auto& reg = functions[9];
    EXPECT_EQ(reg.name, "RegisterPersistentStorage");
    ASSERT_EQ(reg.params.size(), 1u);
    EXPECT_EQ(reg.params[0].name, "akContainer");
    EXPECT_EQ(reg.params[0].type, "ObjectReference");
}

TEST(PapyrusCompiler, TakesCommentsLetterCaseAndLineEndsAsPapyrusDoes) {
    const std::string source =
        "\xEF\xBB\xBF;/ a block\r\ncomment /;\r\n"
        "scriptname Mine EXTENDS ObjectReference ; trailing\r\n"
        "{The script.}\r\n\r\n"
        "int[] function Counts(actor akWho, STRING asWhat, float afHow) NATIVE Global\r\n"
        "  {Counts.\r\n   Twice.}\r\n"
        "Function Nothing() global native";
    auto script = ParseScript(source, "dir/Mine.psc");
    EXPECT_EQ(script.name, "Mine");
    EXPECT_EQ(script.parent, "ObjectReference");
    EXPECT_EQ(script.doc, "The script.");
    ASSERT_EQ(script.functions.size(), 2u);
    auto& counts = script.functions[0];
    EXPECT_EQ(counts.line, 6u) << "lines count through the block comment";
    EXPECT_EQ(counts.returnType, "Int[]");
    EXPECT_EQ(counts.doc, "Counts.\n   Twice.");
    ASSERT_EQ(counts.params.size(), 3u);
    EXPECT_EQ(counts.params[0].type, "actor") << "a script's name as written";
    EXPECT_EQ(counts.params[1].type, "String");
    EXPECT_EQ(counts.params[2].type, "Float");

    auto file = ReadPex(WritePex(script));
    EXPECT_EQ(file.sourceFile, "Mine.psc");
    auto& read = file.objects.at(0).states.at(0).functions;
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].doc, "Counts.\n   Twice.");
    EXPECT_EQ(read[0].params[2].name, "afHow");
    EXPECT_EQ(read[1].name, "Nothing");
    EXPECT_EQ(read[1].returnType, "None");
    EXPECT_TRUE(read[1].params.empty());
}

TEST(PapyrusCompiler, RefusesWhatIsOutsideTheSubsetWithTheLine) {
    struct Case {
        const char* body; // after "ScriptName S\n", line 2 on
        std::uint32_t line;
        const char* message;
    };
    const Case cases[] = {
        {"Int Property Count Auto\n", 2, "properties are not supported"},
        {"\nInt count = 0\n", 3, "variables are not supported"},
        {"Event OnInit()\nEndEvent\n", 2, "'Event' is not supported"},
        {"Function F() global\nEndFunction\n", 2, "F is not native: functions with a body are not supported"},
        {"Function F() native\n", 2, "F is not global"},
        {"Function F() global native debugOnly\n", 2, "the function flag 'debugOnly' is not supported"},
        {"Function F() global global native\n", 2, "'global' is given twice"},
        {"Function F(Int a = 5) global native\n", 2, "default values of parameters are not supported"},
        {"Function F(Int a, Float a) global native\n", 2, "the parameter a of F is named twice"},
        {"Function F(Int[][] a) global native\n", 2, "arrays of arrays are not supported"},
        {"None Function F() global native\n", 2, "None is no type"},
        {"Function F() global native\nFunction f() global native\n", 3,
         "the function f is declared twice (first on line 2)"},
        {"Import Utility\n", 2, "'Import' is not supported"},
        {"Auto State Waiting\nEndState\n", 2, "'Auto' is not supported"},
        {"Function F() global native\n{never closed\n\n", 3, "a doc comment '{' is never closed"},
        {"\n;/ never closed\n", 3, "a block comment ';/' is never closed"},
        {"Function F(Int a) \\\n global native\n", 2, "expected the end of the line, not '\\'"},
        {"Function F(\"text\") global native\n", 2, "expected a parameter's type, not '\"text\"'"},
        {"Function F(Int \xC3\xA4) global native\n", 2, "expected the parameter's name, not '\\xC3\\xA4'"},
        {"{The script.}\n{A second doc comment}\n", 3, "a doc comment belongs on the lines right after"},
    };
    for (auto& c : cases) {
        try {
            ParseScript(std::string("ScriptName S\n") + c.body, "scripts/S.psc");
            ADD_FAILURE() << "taken: " << c.body;
        } catch (const CompileError& e) {
            EXPECT_EQ(e.line, c.line) << c.body << e.what();
            EXPECT_THAT(e.message, HasSubstr(c.message)) << c.body;
            EXPECT_THAT(e.what(),
                        testing::StartsWith("scripts/S.psc:" + std::to_string(c.line) + ": error: "));
        }
    }
    const std::pair<const char*, const char*> headers[] = {
        {"Function F() global native\n", "a script begins with 'ScriptName <name>'"},
        {"ScriptName S Hidden\n", "the script flag 'Hidden' is not supported"},
        {"ScriptName S extends\n", "expected the parent script's name, not the end of the line"},
        {"ScriptName Other\n", "the script Other must be in a file named Other.psc"},
    };
    for (auto& [source, message] : headers) {
        try {
            ParseScript(source, "S.psc");
            ADD_FAILURE() << "taken: " << source;
        } catch (const CompileError& e) {
            EXPECT_EQ(e.line, 1u) << source;
            EXPECT_THAT(e.message, HasSubstr(message)) << source;
        }
    }
}

// A broken compiled file is refused with its offset, never read past its end.
TEST(PexReader, RefusesBrokenFiles) {
    const auto good = testing_plugins::ReadAll(kBuiltPex);
    ASSERT_GT(good.size(), 100u);
    for (std::size_t size = 0; size < good.size(); ++size) {
        std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_THROW(ReadPex(cut), PexError) << size;
    }
    struct Case {
        std::size_t at;
        std::uint8_t value;
        const char* message;
    };
    // The header: magic (0), version (4, 5), game (6); the first string index after the table.
    const Case cases[] = {
        {0, 0x00, "offset 0x0: no compiled script: the magic number is 0x57C0DE"},
        {5, 0x03, "offset 0x4: version 3.3"},
        {7, 0x02, "offset 0x6: game 2"},
    };
    for (auto& c : cases) {
        auto bytes = good;
        bytes[c.at] = c.value;
        try {
            ReadPex(bytes);
            ADD_FAILURE() << c.message;
        } catch (const PexError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
    auto longer = good;
    longer.push_back(0);
    try {
        ReadPex(longer);
        ADD_FAILURE();
    } catch (const PexError& e) {
        EXPECT_THAT(e.what(), HasSubstr("1 bytes follow the last object"));
    }
}

TEST(PapyrusTool, ReportsTheLineAndWritesNothingForABadSource) {
    testing_plugins::ScratchDir dir;
    std::ofstream(dir.Path() / "Bad.psc", std::ios::binary) << "ScriptName Bad\n\nInt Property P Auto\n";
    auto out = dir.Path() / "out" / "Bad.pex";
    auto bad = support::RunCommand(support::Quote(TROVEHOLD_PAPYRUS_TOOL) + " " +
                                   support::Quote((dir.Path() / "Bad.psc").string()) + " " +
                                   support::Quote(out.string()));
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_THAT(bad.output, HasSubstr("Bad.psc:3: error: properties are not supported"));
    EXPECT_FALSE(std::filesystem::exists(out));

    auto missing = support::RunCommand(support::Quote(TROVEHOLD_PAPYRUS_TOOL) + " " +
                                       support::Quote((dir.Path() / "None.psc").string()) + " " +
                                       support::Quote(out.string()));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_THAT(missing.output, HasSubstr("None.psc: no such file"));
}

} // namespace
