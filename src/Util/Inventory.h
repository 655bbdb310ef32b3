#pragma once

#include <RE/Skyrim.h>

#include <functional>

namespace Trovehold {

std::uint32_t GetItemCount(RE::TESObjectREFR* ref, RE::TESForm* form);
std::int32_t GetItemCount(RE::TESObjectREFR* ref, RE::FormID formID);
// Whether a reference, or any reference of a form list, holds the item.
bool RefListHasItem(RE::TESForm* form, RE::FormID formID);
bool FollowerHasItem(RE::TESForm* form);
// Each follower (a high-process actor with the player-teammate flag) in the
// game's order, until the callback returns false.
void ForEachFollower(const std::function<bool(RE::Actor&)>& each);

} // namespace Trovehold
