#pragma once

namespace Trovehold {
// The plug-in's log: "Trovehold.log" in the script extender's log folder.
void InitializeLogging();
} // namespace Trovehold
