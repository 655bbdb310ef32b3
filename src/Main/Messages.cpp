#include "Main/Messages.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/EventListener.h"
#include "Trovehold/Registry.h"

namespace Trovehold {

void OnSKSEMessage(SKSE::MessagingInterface::Message* message) {
    switch (message->type) {
    case SKSE::MessagingInterface::kPostLoad:
        Subscribe(SKSE::GetModCallbackEventSource());
        break;
    case SKSE::MessagingInterface::kPreLoadGame:
        Init(false);
        break;
    case SKSE::MessagingInterface::kNewGame:
        Init(false);
        // A new game after a played one: the game freed the old game's
        // references, storages among them, as a load does.
        OnGameLoad();
        break;
    case SKSE::MessagingInterface::kPostLoadGame:
        OnGameLoad();
        break;
    default:
        break;
    }
}

} // namespace Trovehold
