// The plug-in's delays on the simulated game's clock: a delay is one of the
// game's timers, pending from its start until the waiter lets it go.

#include "Trovehold/Delay.h"

#include "RE/Runtime.h"

namespace Trovehold {

namespace {
class GameClockDelay final : public Delay {
public:
    explicit GameClockDelay(std::unique_ptr<RE::GameTimer> timer) : timer_(std::move(timer)) {}
    // Without a game there is no clock to wait on, and nothing to wait for.
    void Wait() override {
        if (timer_)
            timer_->Wait();
    }

private:
    std::unique_ptr<RE::GameTimer> timer_;
};
} // namespace

std::unique_ptr<Delay> StartDelay(std::chrono::milliseconds length) {
    auto* game = RE::detail::Runtime();
    return std::make_unique<GameClockDelay>(game ? game->StartTimer(length) : nullptr);
}

} // namespace Trovehold
