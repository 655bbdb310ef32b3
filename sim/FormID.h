#pragma once
// A form named by ID on the command line: a load-order ID ("0x3000800",
// "03000800" or "3000800"), or a plug-in file's own ID after the
// file's name ("Skyrim.esm:0x012EB7"), which the load order turns into the
// load-order ID. White space around it is left out.

#include "Trovehold/GameForms.h"

#include <RE/Skyrim.h>

#include <optional>
#include <string>
#include <string_view>

namespace sim {

namespace GameForms = Trovehold::GameForms;

// A load-order ID as the game's tools show it: eight upper-case hexadecimal
// digits, "0300081B".
std::string HexID(RE::FormID id);

// A data file's form as its file names it: "Skyrim.esm 0x0FC1A3".
std::string FileFormText(const Trovehold::GameForms::FileForm& form);

// The text without the white space around it.
std::string_view Trimmed(std::string_view text);

// The load-order ID the text names; none when it names no ID, or a file that
// is not loaded, or an ID too large for the file (a light file has 0xFFF).
std::optional<RE::FormID> ParseFormID(std::string_view text, const RE::TESDataHandler& data);

} // namespace sim
