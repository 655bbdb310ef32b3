#pragma once

#include <SKSE/SKSE.h>

namespace Trovehold {
// Listener for the script extender's lifecycle messages.
void OnSKSEMessage(SKSE::MessagingInterface::Message* message);
} // namespace Trovehold
