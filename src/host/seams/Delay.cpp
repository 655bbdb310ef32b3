// The plug-in's delays on the simulated game's clock: a delay is one of the
// game's timers, pending from its start until the waiter lets it go.

#include "Trovehold/Delay.h"

#include "RE/Runtime.h"

#include <thread>

namespace Trovehold {

namespace {
class GameClockDelay final : public Delay {
public:
    explicit GameClockDelay(std::unique_ptr<RE::GameTimer> timer) : timer_(std::move(timer)) {}
    void Wait() override { timer_->Wait(); }

private:
    std::unique_ptr<RE::GameTimer> timer_;
};

// Without a game, as in a plug-in that no world has bound, real time.
class Sleep final : public Delay {
public:
    explicit Sleep(std::chrono::milliseconds length) : deadline_(std::chrono::steady_clock::now() + length) {}
    void Wait() override { std::this_thread::sleep_until(deadline_); }

private:
    std::chrono::steady_clock::time_point deadline_;
};
} // namespace

std::unique_ptr<Delay> StartDelay(std::chrono::milliseconds length) {
    if (auto* game = RE::detail::Runtime())
        return std::make_unique<GameClockDelay>(game->StartTimer(length));
    return std::make_unique<Sleep>(length);
}

} // namespace Trovehold
