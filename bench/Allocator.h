#pragma once
// Global allocation accounting for the benchmark binary: every allocation is
// charged to whoever was running when it was made, the plug-in or the rest
// (the simulated game, the harness), and credited back when it is freed.

#include <cstdint>

namespace bench {

enum class Owner : unsigned { World = 0, Plugin = 1 };

struct OwnerTotals {
    std::int64_t liveBytes;     // as requested
    std::int64_t liveFootprint; // as the C library's heap would hold them
    std::uint64_t allocations;
    std::uint64_t allocatedBytes;
};
OwnerTotals Totals(Owner owner);

// Charges allocations on this thread to the plug-in while it lives. Wraps
// every call into the plug-in's code; the game's work done inside such a call
// (list entries, inventory entries) is charged to the plug-in too, so the
// plug-in's figures are an upper bound.
class PluginScope {
public:
    PluginScope();
    ~PluginScope();
    PluginScope(const PluginScope&) = delete;
    PluginScope& operator=(const PluginScope&) = delete;

private:
    Owner previous_;
};

} // namespace bench
