#include "Trovehold/EventListener.h"

#include "Trovehold/CellStorage.h"
#include "Trovehold/DeferredTask.h"
#include "Trovehold/Followers.h"
#include "Trovehold/FoundList.h"
#include "Trovehold/Registry.h"
#include "Trovehold/Rescan.h"
#include "Trovehold/StorageSync.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>

namespace Trovehold {

namespace {
using namespace std::chrono_literals;
using Control = RE::BSEventNotifyControl;

// A keyword-distribution plug-in sends this once it has finished.
using GameForms::kKeywordsDistributedEvent;

constexpr auto kContainerSyncDelay = 1200ms;
constexpr auto kActivationSyncDelay = 200ms;
constexpr auto kTeamRescanDelay = 3000ms;

void SyncWholeCell() {
    SyncCellStorage(nullptr);
}

// Event and menu names match whatever their letter case, as the game pools
// its fixed strings; the kit's comparison with plain text is exact.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}
} // namespace

EventListener* EventListener::GetSingleton() {
    static EventListener listener;
    return &listener;
}

Control EventListener::ProcessEvent(const SKSE::ModCallbackEvent* event,
                                    RE::BSTEventSource<SKSE::ModCallbackEvent>*) {
    if (event && SameName(event->eventName.c_str(), kKeywordsDistributedEvent))
        Init(true);
    return Control::kContinue;
}

Control EventListener::ProcessEvent(const RE::TESContainerChangedEvent* event,
                                    RE::BSTEventSource<RE::TESContainerChangedEvent>*) {
    if (!event || event->baseObj == 0)
        return Control::kContinue;
    if (auto it = artifactMap.find(event->baseObj); it != artifactMap.end() && it->second)
        OnContainerChanged(event, it->second);
    return Control::kContinue;
}

Control EventListener::ProcessEvent(const RE::TESCellFullyLoadedEvent* event,
                                    RE::BSTEventSource<RE::TESCellFullyLoadedEvent>*) {
    if (event && event->cell)
        OnCellEnter(event->cell->GetLocation(), event->cell);
    return Control::kContinue;
}

Control EventListener::ProcessEvent(const RE::BGSActorCellEvent* event,
                                    RE::BSTEventSource<RE::BGSActorCellEvent>*) {
    if (event && event->flags == RE::BGSActorCellEvent::CellFlag::kEnter)
        OnCellEnter(event->cellID);
    return Control::kContinue;
}

Control EventListener::ProcessEvent(const RE::MenuOpenCloseEvent* event,
                                    RE::BSTEventSource<RE::MenuOpenCloseEvent>*) {
    if (!event || !currentCellStorage || !SameName(event->menuName.c_str(), RE::ContainerMenu::MENU_NAME))
        return Control::kContinue;

    if (event->opening) {
        // Moves inside a home container wait for the menu to close; storages
        // and containers elsewhere have nothing to sync.
        auto target = RE::TESObjectREFR::LookupByHandle(RE::ContainerMenu::GetTargetRefHandle());
        auto* player = RE::PlayerCharacter::GetSingleton();
        bool homeContainer = target && player && target->GetParentCell() == player->GetParentCell() &&
                             !persistentStorageMap.contains(target->GetFormID());
        syncOnContainerClose = homeContainer;
        delaySyncOnContainerClose = homeContainer && target->GetBaseObject() &&
                                    target->GetBaseObject()->GetFormID() == kDisplayContainerBase;
        return Control::kContinue;
    }

    if (!syncOnContainerClose)
        return Control::kContinue;
    syncOnContainerClose = false;
    if (delaySyncOnContainerClose) {
        delaySyncOnContainerClose = false;
        StartDeferredTask(kContainerSyncDelay, SyncWholeCell);
    } else {
        SyncWholeCell();
    }
    return Control::kContinue;
}

Control EventListener::ProcessEvent(const RE::TESActivateEvent* event,
                                    RE::BSTEventSource<RE::TESActivateEvent>*) {
    if (!event || !currentCellStorage || !event->actionRef || event->actionRef->GetFormID() != kPlayerFormID)
        return Control::kContinue;
    // The game moves the item only after the activation; sync once it has.
    if (auto* activated = event->objectActivated.get(); activated && IsArtifact(activated->GetBaseObject()))
        StartDeferredTask(kActivationSyncDelay, SyncWholeCell);
    return Control::kContinue;
}

Control EventListener::ProcessEvent(const RE::TESActorLocationChangeEvent* event,
                                    RE::BSTEventSource<RE::TESActorLocationChangeEvent>*) {
    if (!event || !event->actor || event->actor->GetFormID() != kPlayerFormID)
        return Control::kContinue;
    auto signature = GetTeamSignature();
    if (signature == teamSignature)
        return Control::kContinue;
    teamSignature = signature;
    // Rescan once the game has settled the new team's inventories.
    StartDeferredTask(kTeamRescanDelay, RescanAfterTeamChange);
    return Control::kContinue;
}

} // namespace Trovehold
