#pragma once
// Trovehold.esp: the forms the plug-in looks up in the mod's data file, and
// nothing else.

#include "Trovehold/GameForms.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace tools::moddata {

struct ModForm {
    std::string_view signature; // "CONT", "FLST"
    std::uint32_t localID;
    std::string_view editorID;
    std::string_view name; // empty: none
};

// The five forms, in the order the file holds them.
const std::vector<ModForm>& ModForms();

// The masters, in the order the file names them.
inline constexpr std::string_view kMasters[] = {Trovehold::GameForms::kSkyrimFile,
                                                Trovehold::GameForms::kUpdateFile};

// The file's bytes: SE's format (header version 1.70, form version 44), a
// plug-in that is neither master nor light, each form a record of its own.
std::vector<std::uint8_t> ModPluginBytes();

} // namespace tools::moddata
