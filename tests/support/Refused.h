#pragma once
// The reader's refusal of a scenario text, as a user sees it: the file, the
// line (none for the file as a whole) and the reason, in that order.

#include "scenario/Scenario.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

// A row of a table of refused scenarios: the text (the whole file, or what the
// table adds to its world), the line of the refusal and a part of its reason.
struct Refusal {
    const char* name;
    std::string text;
    std::uint32_t line;
    const char* message;
};

inline std::ostream& operator<<(std::ostream& out, const Refusal& r) {
    return out << r.name;
}

inline void ExpectRefused(const std::string& text, std::uint32_t line, const std::string& reason,
                          const std::string& file = "bad.toml") {
    try {
        sim::scenario::Parse(text, file);
        ADD_FAILURE() << "accepted";
    } catch (const sim::scenario::Error& e) {
        EXPECT_EQ(e.file, file);
        EXPECT_EQ(e.line, line) << e.what();
        EXPECT_NE(e.message.find(reason), std::string::npos) << e.what();
        auto where = file + (line ? ":" + std::to_string(line) : std::string()) + ": ";
        EXPECT_EQ(std::string(e.what()).rfind(where, 0), 0u) << e.what();
    }
}
