/*
 * Runs a command line through the shell and collects what it prints, errors included, along with
 * its exit code. Quote keeps an argument with spaces in one piece when such a line is put
 * together.
 */
#include "Command.h"

#include <array>
#include <cstdio>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace support {

std::string Quote(const std::string& argument) {
#ifdef _WIN32
    return '"' + argument + '"';
#else
    return "'" + argument + "'";
#endif
}

Outcome RunCommand(const std::string& command) {
    Outcome out;
    const std::string line = command + " 2>&1";
#ifdef _WIN32
    // cmd takes the outer quotes off the whole line, not off the first argument.
    FILE* pipe = _popen(('"' + line + '"').c_str(), "r");
#else
    FILE* pipe = popen(line.c_str(), "r");
#endif
    if (!pipe)
        return out;
    std::array<char, 4096> buffer;
    while (auto n = fread(buffer.data(), 1, buffer.size(), pipe))
        out.output.append(buffer.data(), n);
#ifdef _WIN32
    out.exitCode = _pclose(pipe);
#else
    int status = pclose(pipe);
    // A command ended by a signal has no exit code, so it is reported as -1.
    out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return out;
}

} // namespace support
