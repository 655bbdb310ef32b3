#pragma once
// The registry as one HTML page a mod author opens from disk: every item form
// with the test that decided it, and the counts, in one file that needs
// nothing else. The page's code is sim/RegistryPage.html, built in; the forms
// go into it as one JSON block that the page renders a screenful at a time.

#include "Explain.h"

#include <filesystem>
#include <iosfwd>
#include <string_view>

namespace sim {

// The page's data, as the JSON block holds it.
void WriteRegistryData(std::ostream& out, const explain::Context& context, RE::TESDataHandler& data,
                       const explain::RegistrySummary& summary);

// The whole page into `path`, through a file beside it that replaces it only
// once complete; throws std::runtime_error naming the path when it cannot.
void WriteRegistryPage(const std::filesystem::path& path, const explain::Context& context,
                       RE::TESDataHandler& data, const explain::RegistrySummary& summary);

// Text as a JSON string that is safe inside an HTML script element: no "<",
// ">" or "&" in it (so no "</script>" or "<!--" ends or changes the block),
// the line separators escaped, and bytes that are no UTF-8 replaced.
void WriteJsonString(std::ostream& out, std::string_view text);

} // namespace sim
