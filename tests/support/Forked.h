#pragma once
// Runs a piece of a test in a forked child process, so that each run starts
// with the plug-in's process-wide state fresh. The caller must have no other
// threads when it forks. Where processes cannot be forked (Windows) the piece
// runs in the test's own process, which only a test's first run may do.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace support {

struct ChildOutcome {
    bool passed = false;
    // What went wrong, comparable between runs: the first report line, or how
    // the child died ("signal 11", "exit 66").
    std::string signature;
    std::string report; // everything the child wrote to its report
};

// Whether RunInChild starts a fresh process for every run.
bool RunsInFreshProcesses();

// The body gets a writer for its report and returns the child's exit code
// (0: passed). quiet sends the child's standard error to /dev/null, for the
// many runs of a shrink. The child is killed after timeoutSeconds.
ChildOutcome RunInChild(const std::function<int(const std::function<void(const std::string&)>& report)>& body,
                        bool quiet = false, unsigned timeoutSeconds = 120);

// Delta debugging: the smallest sub-sequence of indices 0..count-1 (in order)
// for which stillFails holds, removing chunks, then single indices. maxRuns
// bounds the number of stillFails calls.
std::vector<std::size_t> ShrinkFailure(std::size_t count,
                                       const std::function<bool(const std::vector<std::size_t>&)>& stillFails,
                                       std::size_t maxRuns = 1500);

} // namespace support
