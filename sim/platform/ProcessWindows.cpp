#include "platform/Process.h"

#include <windows.h>

#include <iostream>
#include <optional>
#include <stdexcept>

namespace sim::platform {

namespace {

// One argument as the C runtime reads a command line back: in quotes, with
// the backslashes before a quote doubled and the quote escaped.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

std::wstring CommandLine(const std::filesystem::path& tool, const std::vector<std::string>& arguments) {
    std::wstring line;
    AppendQuoted(line, tool.wstring());
    for (auto& a : arguments) {
        line += L' ';
        AppendQuoted(line, std::filesystem::path(a).wstring());
    }
    return line;
}

// The one way a process is started here: `tool` with `arguments`, its
// standard output and error into `output` when given, inheriting the rest.
// Its exit code once it has ended, or none with the system's error when it
// could not start.
std::optional<int> SpawnAndWait(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                                HANDLE output, DWORD& error) {
    auto command = CommandLine(tool, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (output) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    PROCESS_INFORMATION process{};
    std::cout.flush();
    if (!CreateProcessW(tool.wstring().c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        error = GetLastError();
        return std::nullopt;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

// The console sends Ctrl+C to the run too, which ends it; this process stays
// to remove the folder.
BOOL WINAPI StayForTheFolder(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

} // namespace

EndedProcess RunStartApart(const std::function<void()>&, const std::filesystem::path& tool,
                           const std::vector<std::string>& arguments,
                           const std::filesystem::path& outputFile) {
    if (tool.empty())
        throw std::runtime_error(
            "this start ends the game, and only the tool can play it in a process of its own");
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot write " + outputFile.string());
    DWORD error = 0;
    auto code = SpawnAndWait(tool, arguments, output, error);
    CloseHandle(output);
    if (!code)
        throw std::runtime_error("cannot start the game in a process of its own (error " +
                                 std::to_string(error) + ")");
    return {*code, ReadAndRemove(outputFile)};
}

int RunThenRemove(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                  const std::filesystem::path& folder) {
    SetConsoleCtrlHandler(StayForTheFolder, TRUE);
    DWORD error = 0;
    auto code = SpawnAndWait(tool, arguments, nullptr, error);
    SetConsoleCtrlHandler(StayForTheFolder, FALSE);
    RemoveFolder(folder);
    if (!code)
        std::cerr << "trovehold-sim: cannot start " << tool.string() << "\n";
    return code.value_or(kCannotRunExitCode);
}

int RunAndWait(const std::filesystem::path& tool, const std::vector<std::string>& arguments) {
    DWORD error = 0;
    return SpawnAndWait(tool, arguments, nullptr, error).value_or(kCannotRunExitCode);
}

} // namespace sim::platform
