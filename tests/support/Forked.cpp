#include "Forked.h"

#include <algorithm>
#include <stdexcept>

#ifdef _WIN32

namespace support {

bool RunsInFreshProcesses() {
    return false;
}

ChildOutcome RunInChild(const std::function<int(const std::function<void(const std::string&)>&)>& body, bool,
                        unsigned) {
    ChildOutcome outcome;
    int code = 3;
    try {
        code = body([&](const std::string& text) { outcome.report += text; });
    } catch (const std::exception& e) {
        outcome.report = std::string("exception\n") + e.what() + "\n";
        code = 2;
    }
    outcome.passed = code == 0;
    if (!outcome.passed) {
        outcome.signature = outcome.report.substr(0, outcome.report.find('\n'));
        if (outcome.signature.empty())
            outcome.signature = "exit " + std::to_string(code);
    }
    return outcome;
}

#else

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

namespace {

void WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        auto n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace

bool RunsInFreshProcesses() {
    return true;
}

ChildOutcome RunInChild(const std::function<int(const std::function<void(const std::string&)>&)>& body,
                        bool quiet, unsigned timeoutSeconds) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        if (quiet) {
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0)
                ::dup2(null, STDERR_FILENO);
        }
        // A hang shows as SIGALRM instead of stopping the whole test run.
        ::alarm(timeoutSeconds);
        int code = 3;
        try {
            code = body([&](const std::string& text) { WriteAll(fds[1], text); });
        } catch (const std::exception& e) {
            WriteAll(fds[1], std::string("exception\n") + e.what() + "\n");
            code = 2;
        }
        std::fflush(nullptr);
        // No static destructors or test-framework exit handlers: the parent
        // owns those.
        ::_exit(code);
    }
    ::close(fds[1]);
    ChildOutcome outcome;
    char buffer[4096];
    for (;;) {
        auto n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        outcome.report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        outcome.passed = true;
        return outcome;
    }
    auto firstLine = outcome.report.substr(0, outcome.report.find('\n'));
    if (WIFSIGNALED(status))
        outcome.signature =
            "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    else if (!firstLine.empty())
        outcome.signature = firstLine;
    else
        outcome.signature = "exit " + std::to_string(WEXITSTATUS(status));
    return outcome;
}

#endif

std::vector<std::size_t> ShrinkFailure(std::size_t count,
                                       const std::function<bool(const std::vector<std::size_t>&)>& stillFails,
                                       std::size_t maxRuns) {
    std::vector<std::size_t> current(count);
    for (std::size_t i = 0; i < count; ++i)
        current[i] = i;
    std::size_t runs = 0;
    auto fails = [&](const std::vector<std::size_t>& candidate) {
        if (runs >= maxRuns)
            return false;
        ++runs;
        return stillFails(candidate);
    };
    auto without = [](const std::vector<std::size_t>& from, std::size_t begin, std::size_t end) {
        std::vector<std::size_t> rest(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(begin));
        rest.insert(rest.end(), from.begin() + static_cast<std::ptrdiff_t>(end), from.end());
        return rest;
    };

    std::size_t parts = 2;
    while (current.size() >= 2 && runs < maxRuns) {
        std::size_t chunk = (current.size() + parts - 1) / parts;
        bool reduced = false;
        for (std::size_t begin = 0; begin < current.size() && !reduced; begin += chunk) {
            auto end = std::min(current.size(), begin + chunk);
            std::vector<std::size_t> part(current.begin() + static_cast<std::ptrdiff_t>(begin),
                                          current.begin() + static_cast<std::ptrdiff_t>(end));
            if (part.size() < current.size() && fails(part)) {
                current = std::move(part);
                parts = 2;
                reduced = true;
            }
        }
        for (std::size_t begin = 0; begin < current.size() && !reduced; begin += chunk) {
            auto rest = without(current, begin, std::min(current.size(), begin + chunk));
            if (!rest.empty() && fails(rest)) {
                current = std::move(rest);
                parts = std::max<std::size_t>(parts - 1, 2);
                reduced = true;
            }
        }
        if (reduced)
            continue;
        if (parts >= current.size())
            break;
        parts = std::min(current.size(), parts * 2);
    }
    return current;
}

} // namespace support
