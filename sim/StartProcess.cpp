/*
 * Plays a start that may end its process in a child process, and hands back the exit code and what
 * the child wrote. On Windows the child is the tool itself, run with the given arguments;
 * elsewhere it is a fork that calls the given function. Either way standard output and error go to
 * a file, which the parent reads and removes once the child has ended.
 */
#include "StartProcess.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sim {

namespace {

std::string ReadAndRemove(const std::filesystem::path& file) {
    std::string text;
    {
        // The inner block closes the stream before the removal, because Windows does not delete a
        // file that is open this way. A failed removal is ignored; the text is already read.
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return text;
}

#ifdef _WIN32
std::wstring Quoted(const std::wstring& argument) {
    return L"\"" + argument + L"\"";
}
#endif

} // namespace

#ifdef _WIN32

EndedProcess RunStartApart(const std::function<void()>&, const std::filesystem::path& tool,
                           const std::vector<std::string>& arguments,
                           const std::filesystem::path& outputFile) {
    if (tool.empty())
        throw std::runtime_error(
            "this start ends the game, and only the tool can play it in a process of its own");
    std::wstring command = Quoted(tool.wstring());
    for (auto& a : arguments)
        command += L" " + Quoted(std::filesystem::path(a).wstring());
    // The child can write through this handle only if it is inheritable and CreateProcessW is told
    // to inherit handles; both are needed.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot write " + outputFile.string());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &process);
    CloseHandle(output);
    if (!started)
        throw std::runtime_error("cannot start the game in a process of its own (error " +
                                 std::to_string(GetLastError()) + ")");
    // Must come before the exit code is asked for: a process still running reports STILL_ACTIVE
    // instead of its own code.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {static_cast<int>(code), ReadAndRemove(outputFile)};
}

#else

EndedProcess RunStartApart(const std::function<void()>& start, const std::filesystem::path&,
                           const std::vector<std::string>&, const std::filesystem::path& outputFile) {
    // Text still buffered at the fork would be copied into the child and written a second time
    // from there.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("cannot start the game in a process of its own");
    if (child == 0) {
        int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        // Zero is reported only when the start returns normally. An exception leaves its message
        // in the output file and a code of its own; a start that exits by itself never comes back
        // here, and the parent sees the code it chose.
        int code = 0;
        try {
            start();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            code = kStartFailedExitCode;
        }
        // _exit skips the exit handlers and static destructors copied from the parent, but also
        // the flushing of stdio, so that is done by hand first.
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    // A child killed by a signal has no exit code and ends in this exception, with its output file
    // left on disk.
    if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status))
        throw std::runtime_error("the game's start ended without an exit code");
    return {WEXITSTATUS(status), ReadAndRemove(outputFile)};
}

#endif

} // namespace sim
