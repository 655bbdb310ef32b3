#include "Trovehold/DeferredTask.h"

#include "Trovehold/Delay.h"

#include <SKSE/SKSE.h>
#include <spdlog/spdlog.h>

#include <system_error>
#include <thread>

namespace Trovehold {

namespace {
// Game objects may only be touched on the main thread; the task facility
// runs the work there on one of the next frames.
void RunOnMainThread(std::function<void()> work) {
    if (auto* tasks = SKSE::GetTaskInterface())
        tasks->AddTask(std::move(work));
    else
        work();
}
} // namespace

void StartDeferredTask(std::chrono::milliseconds delay, std::function<void()> work) {
    auto wait = StartDelay(delay);
    try {
        std::thread([wait = std::move(wait), work]() mutable {
            wait->Wait();
            RunOnMainThread(std::move(work));
            // The delay ends only once the work is handed over.
            wait.reset();
        }).detach();
    } catch (const std::system_error& e) {
        spdlog::warn("Failed to start a deferred task thread ({}), running the task now", e.what());
        RunOnMainThread(std::move(work));
    }
}

} // namespace Trovehold
