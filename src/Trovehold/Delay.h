#pragma once
// Waiting out a delay on a worker thread. The game's build sleeps; a host
// whose clock is its own links its own version of StartDelay.

#include <chrono>
#include <memory>

namespace Trovehold {

class Delay {
public:
    virtual ~Delay() = default;
    // Blocks the calling thread until the delay has passed.
    virtual void Wait() = 0;
};

// Starts the delay now, on the thread that asks for it, so that it counts
// from the event and not from whenever the worker gets to run.
std::unique_ptr<Delay> StartDelay(std::chrono::milliseconds length);

} // namespace Trovehold
