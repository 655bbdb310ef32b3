// The registry page as the tool writes it: the data block safe inside the
// page whatever the names hold, and a page that cannot be written told and
// never left half written. What the page shows is tested in a browser
// (tests/browser).

#include "RegistryPage.h"
#include "Command.h"
#include "PluginFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using support::Quote;
using testing::HasSubstr;
using testing::Not;

std::string Json(std::string_view text) {
    std::ostringstream out;
    sim::WriteJsonString(out, text);
    return out.str();
}

struct JsonCase {
    const char* what;
    std::string text, json;
};

class JsonStrings : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonStrings, StayInsideTheScriptBlock) {
    EXPECT_EQ(Json(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    RegistryPage, JsonStrings,
    testing::Values(JsonCase{"plain", "Dawn Blade", "\"Dawn Blade\""},
                    JsonCase{"end of script", "</script><script>",
                             R"("\u003c/script\u003e\u003cscript\u003e")"},
                    JsonCase{"comment and entity", "<!-- &amp;", R"("\u003c!-- \u0026amp;")"},
                    JsonCase{"quotes and backslash", "a \"b\" \\c", R"("a \"b\" \\c")"},
                    JsonCase{"control characters", "a\nb\tc\x01", R"("a\u000ab\u0009c\u0001")"},
                    JsonCase{"line separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
                    JsonCase{"UTF-8 kept", "Gold Ring \u20AC \u00E9 \U0001F48E",
                             "\"Gold Ring \u20AC \u00E9 \U0001F48E\""},
                    JsonCase{"a lone continuation byte", "a\x80z", R"("a\ufffdz")"},
                    JsonCase{"Windows-1252 left unconverted", "Caf\xE9", R"("Caf\ufffd")"},
                    JsonCase{"overlong slash", "\xC0\xAF", R"("\ufffd\ufffd")"},
                    JsonCase{"surrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
                    JsonCase{"cut short at the end", "ab\xE2\x82", R"("ab\ufffd\ufffd")"}),
    [](const auto& info) {
        std::string name = info.param.what;
        for (auto& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(RegistryPage, APageThatCannotBeWrittenIsToldAndNothingIsPrintedAsDone) {
    testing_plugins::ScratchDir dir;
    auto scenario = std::string(TROVEHOLD_EXAMPLES_DIR) + "/selection.toml";
    auto missing = (dir.Path() / "no such folder" / "page.html").string();
    auto out = support::RunCommand(Quote(TROVEHOLD_SIM_PATH) + " registry " + Quote(scenario) + " --html " +
                                   Quote(missing));
    EXPECT_EQ(out.exitCode, 3) << out.output;
    EXPECT_THAT(out.output, HasSubstr("cannot write the page"));
    EXPECT_THAT(out.output, Not(HasSubstr("Artifacts ")));

    // A page that is there is replaced whole, and no partial file stays beside it.
    auto page = dir.Path() / "page.html";
    std::ofstream(page) << "an older page";
    auto written = support::RunCommand(Quote(TROVEHOLD_SIM_PATH) + " registry " + Quote(scenario) +
                                       " --html " + Quote(page.string()));
    ASSERT_EQ(written.exitCode, 0) << written.output;
    EXPECT_THAT(written.output, HasSubstr("Page      " + page.string()));
    std::ifstream in(page);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(text, testing::StartsWith("<!DOCTYPE html>"));
    EXPECT_THAT(text, HasSubstr("\"total\":{\"forms\":25,\"artifacts\":10}"));
    EXPECT_THAT(text, Not(HasSubstr("/*registry-data*/")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "page.html.partial"));
}

} // namespace
