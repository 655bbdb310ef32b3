#pragma once

#include <chrono>
#include <functional>

namespace Trovehold {
// Waits on a thread of its own, then runs the work on the game's main thread.
void StartDeferredTask(std::chrono::milliseconds delay, std::function<void()> work);
} // namespace Trovehold
