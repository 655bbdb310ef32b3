// Texts the TOML library mishandles, refused before it sees them: characters
// beyond ASCII outside strings and comments (TOML allows them in strings and
// comments only, and some of them send the library into undefined
// behaviour), and keys nested so deep that freeing its tables overflows the
// stack.

#include "Refused.h"
#include "scenario/Scenario.h"

#include <gtest/gtest.h>

namespace {

using sim::scenario::Error;
using sim::scenario::Parse;

struct Text {
    const char* name;
    std::string text;
    std::uint32_t line; // of the refusal; 0: read as a scenario
};

std::ostream& operator<<(std::ostream& out, const Text& t) {
    return out << t.name;
}

class ScenarioText : public ::testing::TestWithParam<Text> {};

TEST_P(ScenarioText, OutsideStringsAndCommentsIsRefusedWithItsLine) {
    auto& t = GetParam();
    if (t.line == 0) {
        EXPECT_NO_THROW(Parse(t.text, "text.toml"));
        return;
    }
    try {
        Parse(t.text, "text.toml");
        FAIL() << "accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.line, t.line) << e.what();
        EXPECT_EQ(e.message, "a character beyond ASCII outside a string or comment");
    }
}

// U+00A1 and U+FEF8 are two of those the library cannot take as white space.
const std::string kInverted = "\xC2\xA1";
const std::string kArabic = "\xEF\xBB\xB8";
const std::string kForm = "[world.forms.ring]\ntype = \"misc\"\n";

INSTANTIATE_TEST_SUITE_P(
    Scenario, ScenarioText,
    ::testing::Values(
        Text{"AloneOnTheFirstLine", kInverted, 1},
        Text{"AfterAValue", "[world]\nstandard = true " + kInverted + "\n", 2},
        Text{"StartingALine", "[world]\n" + kArabic + "x = 1\n", 2},
        Text{"InATableName", "[world]\n\n[world.forms." + kInverted + "]\n", 3},
        Text{"AfterAStringOnItsLine", "[world]\n" + kForm + "name = \"Ring\" " + kArabic + "\n", 4},
        Text{"AfterAMultiLineString", "[world]\n" + kForm + "name = \"\"\"a\nb\"\"\"" + kArabic, 5},
        Text{"InABasicString", "[world]\n" + kForm + "name = \"" + kInverted + kArabic + "\"\n", 0},
        Text{"InALiteralString", "[world]\n" + kForm + "name = '" + kArabic + "'\n", 0},
        Text{"InAMultiLineString",
             "[world]\n" + kForm + "name = \"\"\"\\\"\"\"" + kArabic + "\n" + kInverted + "\"\"\"\n", 0},
        Text{"InAMultiLineLiteral", "[world]\n" + kForm + "name = '''\n" + kArabic + "'''\n", 0},
        Text{"AfterAnEscapedQuote", "[world]\n" + kForm + "name = \"\\\"" + kArabic + "\"\n", 0},
        Text{"InAComment", "[world] # " + kInverted + kArabic + "\n# \"" + kArabic + "\n", 0},
        Text{"AfterAByteOrderMark", "\xEF\xBB\xBF[world]\n", 0},
        // The library reads a value on past quotes that cannot start a string.
        Text{"AfterQuotesThatOpenNoString", "[world]\n" + kForm + "name =0\"\"\"" + kArabic + "\n\"\"\"\n",
             4},
        Text{"InAnArrayOfStrings", "[world]\nfiles = [\n  \"" + kArabic + ".esm\", '" + kInverted + "']\n",
             0},
        Text{"InAQuotedKey", "[world.forms]\n\"" + kArabic + "\" = { type = \"misc\" }\n", 0}));

// After a backslash the library asks whether the character is white space, as
// a multi-line string's line-ending backslash may be followed by some.
TEST(ScenarioTextEscapes, ACharacterBeyondAsciiAfterABackslashIsRefusedWithItsLine) {
    for (std::string quotes : {"\"", "\"\"\""}) {
        try {
            Parse("[world]\n" + kForm + "name = " + quotes + "a\\" + kArabic + quotes + "\n", "text.toml");
            FAIL() << "accepted in " << quotes;
        } catch (const Error& e) {
            EXPECT_EQ(e.line, 4u) << e.what();
            EXPECT_EQ(e.message, "a character beyond ASCII after a backslash in a string");
        }
    }
}

// The parts of a dotted key: "a.a.a" for three.
std::string Parts(std::size_t n) {
    std::string key = "a";
    for (std::size_t i = 1; i < n; ++i)
        key += ".a";
    return key;
}

class DeepKeys : public ::testing::TestWithParam<Refusal> {};

TEST_P(DeepKeys, AreRefusedWithTheirLine) {
    auto& c = GetParam();
    ExpectRefused(c.text, c.line, c.message);
}

constexpr const char* kTooDeep = "a key nested more than 64 levels deep";

INSTANTIATE_TEST_SUITE_P(
    Scenario, DeepKeys,
    ::testing::Values(
        // 20,000 parts overflowed the stack as the library freed its tables.
        Refusal{"ADottedKeyOfTwentyThousandParts", "[world]\n" + Parts(20000) + " = 1\n", 2, kTooDeep},
        Refusal{"ATableHeaderOfTwentyThousandParts", "[world]\nx = 1\n[" + Parts(20000) + "]\n", 3, kTooDeep},
        Refusal{"AnArrayOfTablesHeader", "[world]\n\n[[" + Parts(64) + "]]\n", 3, kTooDeep},
        Refusal{"AHeaderAndAKeyTogether", "[" + Parts(40) + "]\n# " + Parts(99) + "\n" + Parts(30) + " = 1\n",
                3, kTooDeep},
        Refusal{"InlineTablesAndTheirKeys",
                "[world]\nx = { " + Parts(30) + " = [{ " + Parts(40) + " = 1 }] }\n", 2, kTooDeep},
        Refusal{"NestedArrays", "[world]\nx = " + std::string(70, '[') + std::string(70, ']') + "\n", 2,
                kTooDeep},
        // Dots inside strings and quoted keys are no parts; 64 levels are read on.
        Refusal{"DotsInStringsAndQuotedKeys",
                "[world]\nx = \"" + Parts(100) + "\"\n'" + Parts(100) + "' = '''\n" + Parts(100) + "'''\n", 3,
                "unknown key 'a.a.a."},
        Refusal{"SixtyFourLevels", "[world]\n" + Parts(63) + " = 1\n", 2, "unknown key 'a' in [world]"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
