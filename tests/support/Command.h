#pragma once
// Runs the tool as a user's shell would, for the tests that read what it prints.

#include <string>

namespace support {

struct Outcome {
    int exitCode = -1;
    std::string output; // standard output and error together
};

// One argument, quoted for the system's shell.
std::string Quote(const std::string& argument);
// Runs a command line with its error output joined to its output.
Outcome RunCommand(const std::string& command);

} // namespace support
