#pragma once
// Reads a Papyrus source of the subset Script.h describes. Anything else is
// refused with the file and line, never passed over: a script the compiler
// does not understand must not become a compiled file that says less.

#include "papyrus/Script.h"

#include <string_view>

namespace tools::papyrus {

// `file` names the source in errors; its stem must be the script's name, as
// the game finds a script by its file name.
Script ParseScript(std::string_view text, const std::string& file);

} // namespace tools::papyrus
