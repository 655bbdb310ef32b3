#pragma once

#include <RE/Skyrim.h>

#include <vector>

namespace Trovehold {

// The team's signature when the player last changed location.
extern std::uint32_t teamSignature;

std::vector<RE::Actor*> GetPlayerFollowers();
// Sum of the followers' form IDs, wrapping at 32 bits.
std::uint32_t GetTeamSignature();

} // namespace Trovehold
