#pragma once

#include <RE/Skyrim.h>

namespace Trovehold {

std::uint32_t GetItemCount(RE::TESObjectREFR* ref, RE::TESForm* form);
std::int32_t GetItemCount(RE::TESObjectREFR* ref, RE::FormID formID);
// Whether a reference, or any reference of a form list, holds the item.
bool RefListHasItem(RE::TESForm* form, RE::FormID formID);
bool FollowerHasItem(RE::TESForm* form);

} // namespace Trovehold
