/*
 * Fixes the deadline on the steady clock at construction, so time spent before Wait counts towards
 * the delay and a deadline already passed returns at once.
 */
#include "Trovehold/Delay.h"

#include <thread>

namespace Trovehold {

namespace {
class Sleep final : public Delay {
public:
    explicit Sleep(std::chrono::milliseconds length) : deadline_(std::chrono::steady_clock::now() + length) {}
    void Wait() override { std::this_thread::sleep_until(deadline_); }

private:
    std::chrono::steady_clock::time_point deadline_;
};
} // namespace

std::unique_ptr<Delay> StartDelay(std::chrono::milliseconds length) {
    return std::make_unique<Sleep>(length);
}

} // namespace Trovehold
