// Any bytes as a scenario file: either a scenario or a clear error (a message
// and a line inside the text), never a crash and no other exception.

#include "scenario/Scenario.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "scenario fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto lines = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    try {
        auto scenario = sim::scenario::Parse(text, "fuzz.toml");
        Check(scenario.file == "fuzz.toml", "the scenario forgot its file");
    } catch (const sim::scenario::Error& e) {
        Check(!e.message.empty(), "an error without a message");
        Check(e.file == "fuzz.toml", "an error names another file");
        Check(e.line <= lines, "an error names a line past the end of the text");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scenario fuzz: %s escaped the reader\n", e.what());
        std::abort();
    }
    return 0;
}
