#pragma once
// What a session shows: lines a person can follow as the steps run, or one
// JSON document with the same content at the end.

#include "session/Session.h"

#include <cstdint>
#include <iosfwd>
#include <memory>

namespace sim {

// The JSON report's format: 2 added the format version itself, typed native
// results, the sandbox's fate and the error object of a bad scenario; 3 the
// deferred work and the count of game calls off the main thread.
inline constexpr int kJsonFormatVersion = 3;

struct ReportOptions {
    bool json = false;
    bool showLog = false;    // the plug-in's log lines under each step
    bool keptSandbox = true; // false: the sandbox goes once the run is over
};

std::unique_ptr<Observer> MakeReport(std::ostream& out, ReportOptions options);

// The short name a list goes by in the output ("found" for listFound).
std::string ListLabel(const std::string& alias);

// The JSON documents of a run that never started: an error of why or registry,
// and a scenario that could not be read, with its file and line.
void WriteJsonError(std::ostream& out, const std::string& message);
void WriteJsonScenarioError(std::ostream& out, const std::string& file, std::uint32_t line,
                            const std::string& message);

} // namespace sim
