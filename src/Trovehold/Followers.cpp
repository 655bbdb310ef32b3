/*
 * Reduces the player's followers to a list or a single number by walking them with
 * ForEachFollower, whose callback returns true to go on.
 */
#include "Trovehold/Followers.h"

#include "Util/Inventory.h"

namespace Trovehold {

std::uint32_t teamSignature = 0;

std::vector<RE::Actor*> GetPlayerFollowers() {
    std::vector<RE::Actor*> followers;
    ForEachFollower([&](RE::Actor& follower) {
        followers.push_back(&follower);
        return true;
    });
    return followers;
}

std::uint32_t GetTeamSignature() {
    std::uint32_t signature = 0;
    ForEachFollower([&](RE::Actor& follower) {
        // Addition makes the result independent of the order in which followers are visited.
        signature += follower.GetFormID();
        return true;
    });
    return signature;
}

} // namespace Trovehold
