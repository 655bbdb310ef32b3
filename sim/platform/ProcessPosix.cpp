#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sim::platform {

namespace {

// The tool's argument vector, its own path first.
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

constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP};
volatile std::sig_atomic_t running = 0; // the run's process ID, once it has one

extern "C" void Forward(int signal) {
    if (running > 0)
        kill(static_cast<pid_t>(running), signal);
}

} // namespace

EndedProcess RunStartApart(const std::function<void()>& start, const std::filesystem::path&,
                           const std::vector<std::string>&, const std::filesystem::path& outputFile) {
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
        int code = 0;
        try {
            start();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            code = kStartFailedExitCode;
        }
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status))
        throw std::runtime_error("the game's start ended without an exit code");
    return {WEXITSTATUS(status), ReadAndRemove(outputFile)};
}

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
    RemoveFolder(folder);
    if (!started) {
        std::cerr << "trovehold-sim: cannot start " << tool.string() << "\n";
        return kCannotRunExitCode;
    }
    if (waited && WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        std::raise(WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return waited && WIFEXITED(status) ? WEXITSTATUS(status) : kCannotRunExitCode;
}

int RunAndWait(const std::filesystem::path& tool, const std::vector<std::string>& arguments) {
    Argv argv(tool, arguments);
    pid_t child = 0;
    if (posix_spawn(&child, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return kCannotRunExitCode;
    int status = 0;
    if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status))
        return kCannotRunExitCode;
    return WEXITSTATUS(status);
}

} // namespace sim::platform
