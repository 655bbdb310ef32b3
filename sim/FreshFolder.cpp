#include "FreshFolder.h"

#include <csignal>
#include <iostream>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace sim {

namespace {

constexpr int kCannotRun = 3;

void Remove(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec || std::filesystem::exists(folder, ec))
        std::cerr << "trovehold-sim: " << folder.string() << " could not be removed"
                  << (ec ? ": " + ec.message() : std::string()) << "\n";
}

// The tool's argument vector, its own path first. On Windows the C runtime
// joins the arguments into one command line, so each is quoted.
#ifdef _WIN32
class Argv {
public:
    Argv(const std::filesystem::path& tool, const std::vector<std::string>& arguments) {
        texts_.push_back(L"\"" + tool.wstring() + L"\"");
        for (auto& a : arguments)
            texts_.push_back(L"\"" + std::filesystem::path(a).wstring() + L"\"");
        for (auto& t : texts_)
            pointers_.push_back(t.c_str());
        pointers_.push_back(nullptr);
    }
    const wchar_t* const* data() const { return pointers_.data(); }

private:
    std::vector<std::wstring> texts_;
    std::vector<const wchar_t*> pointers_;
};
#else
class Argv {
public:
    Argv(const std::filesystem::path& tool, const std::vector<std::string>& arguments) {
        texts_.push_back(tool.string());
        texts_.insert(texts_.end(), arguments.begin(), arguments.end());
        for (auto& t : texts_)
            pointers_.push_back(t.data());
        pointers_.push_back(nullptr);
    }
    char* const* data() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};
#endif

#ifdef _WIN32

// The console sends Ctrl+C to the run too, which ends it; this process stays
// to remove the folder.
BOOL WINAPI StayForTheFolder(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

#else

constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t running = 0; // the run's process ID, once it has one

extern "C" void Forward(int signal) {
    if (running > 0)
        kill(static_cast<pid_t>(running), signal);
}

#endif

} // namespace

#ifdef _WIN32

int RunThenRemove(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                  const std::filesystem::path& folder) {
    Argv argv(tool, arguments);
    SetConsoleCtrlHandler(StayForTheFolder, TRUE);
    std::cout.flush();
    auto code = _wspawnv(_P_WAIT, tool.wstring().c_str(), argv.data());
    SetConsoleCtrlHandler(StayForTheFolder, FALSE);
    Remove(folder);
    return code < 0 ? kCannotRun : static_cast<int>(code);
}

#else

int RunThenRemove(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                  const std::filesystem::path& folder) {
    Argv argv(tool, arguments);

    struct sigaction forward{};
    forward.sa_handler = Forward;
    sigemptyset(&forward.sa_mask);
    struct sigaction previous[std::size(kForwarded)];
    sigset_t signals, mask;
    sigemptyset(&signals);
    for (int signal : kForwarded)
        sigaddset(&signals, signal);
    // Held back until the run's process is known, then forwarded to it; the
    // run itself starts with them as this process had them.
    sigprocmask(SIG_BLOCK, &signals, &mask);
    for (std::size_t i = 0; i < std::size(kForwarded); ++i)
        sigaction(kForwarded[i], &forward, &previous[i]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::cout.flush();
    pid_t child = 0;
    bool started = posix_spawn(&child, tool.c_str(), nullptr, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    if (started)
        running = child;
    sigprocmask(SIG_SETMASK, &mask, nullptr);

    int status = 0;
    bool waited = false;
    if (started)
        while (!(waited = waitpid(child, &status, 0) == child) && errno == EINTR) {
        }
    running = 0;
    for (std::size_t i = 0; i < std::size(kForwarded); ++i)
        sigaction(kForwarded[i], &previous[i], nullptr);
    Remove(folder);
    if (!started) {
        std::cerr << "trovehold-sim: cannot start " << tool.string() << "\n";
        return kCannotRun;
    }
    if (waited && WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        std::raise(WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return waited && WIFEXITED(status) ? WEXITSTATUS(status) : kCannotRun;
}

#endif

int RunAndWait(const std::filesystem::path& tool, const std::vector<std::string>& arguments) {
    Argv argv(tool, arguments);
#ifdef _WIN32
    auto code = _wspawnv(_P_WAIT, tool.wstring().c_str(), argv.data());
    return code < 0 ? kCannotRun : static_cast<int>(code);
#else
    pid_t child = 0;
    if (posix_spawn(&child, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return kCannotRun;
    int status = 0;
    if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status))
        return kCannotRun;
    return WEXITSTATUS(status);
#endif
}

} // namespace sim
