#pragma once
// The running game behind every operation that is more than a read of a
// form's own fields. The game's side only: the plug-in never sees this.

#include "RE/Skyrim.h"
#include "SKSE/SKSE.h"

#include <chrono>
#include <memory>
#include <string_view>

namespace RE {

// Counts of game calls, kept by the game for whoever measures a run.
struct GameCallCounts {
    std::atomic<std::uint64_t> listHasForm{0};
    std::atomic<std::uint64_t> listForEach{0};
    std::atomic<std::uint64_t> listAdd{0};
    std::atomic<std::uint64_t> listRemove{0};
    std::atomic<std::uint64_t> listRevert{0};
    std::atomic<std::uint64_t> inventoryRead{0};
    std::atomic<std::uint64_t> containerAdd{0};
    std::atomic<std::uint64_t> containerRemove{0};
    std::atomic<std::uint64_t> formLookup{0};
    std::atomic<std::uint64_t> handleLookup{0};
    // Reads of one reference's change entries outside a full inventory listing.
    std::atomic<std::uint64_t> inventoryCount{0};
    // The most forms any single list walk had to offer (a high-water mark).
    std::atomic<std::uint64_t> listLongestWalk{0};
    // Entries the list operations compared or visited: their own cost.
    std::atomic<std::uint64_t> listEntriesScanned{0};
    std::atomic<std::uint64_t> offMainThread{0};
    // References placed and disabled, and the calls that changed the game
    // (inventories, lists, references) while a cell's references were walked.
    std::atomic<std::uint64_t> referencePlace{0};
    std::atomic<std::uint64_t> referenceDisable{0};
    std::atomic<std::uint64_t> changedInReferenceWalk{0};
    void Reset();
};

// A wait that the game's clock ends; the game knows it is pending from the
// moment it is started until it is destroyed.
class GameTimer {
public:
    virtual ~GameTimer() = default;
    virtual void Wait() = 0;
};

// What the game provides beyond its plain data. The simulator implements it;
// in the plug-in it is bound when the script extender binding is initialised.
class GameRuntime {
public:
    virtual ~GameRuntime() = default;

    virtual TESDataHandler* GetDataHandler() = 0;
    virtual PlayerCharacter* GetPlayer() = 0;
    virtual ProcessLists* GetProcessLists() = 0;
    virtual ScriptEventSourceHolder* GetScriptEventSourceHolder() = 0;
    virtual UI* GetUI() = 0;
    virtual BSTEventSource<BGSActorCellEvent>* GetActorCellEventSource(PlayerCharacter* player) = 0;

    virtual TESForm* LookupFormByID(FormID formID) = 0;
    virtual TESObjectREFR* LookupReferenceByHandle(RefHandle handle) = 0;
    virtual RefHandle GetContainerMenuTarget() = 0;

    virtual InventoryChanges* CreateInventoryChanges(TESObjectREFR& ref) = 0;
    virtual void AddObjectToContainer(TESObjectREFR& ref, TESBoundObject* obj, ExtraDataList* extra,
                                      std::int32_t count, TESObjectREFR* fromRefr) = 0;
    virtual RefHandle RemoveItem(TESObjectREFR& ref, TESBoundObject* obj, std::int32_t count,
                                 ITEM_REMOVE_REASON reason, ExtraDataList* extra, TESObjectREFR* moveToRef,
                                 const NiPoint3* dropLoc, const NiPoint3* rotate) = 0;
    virtual TESObjectREFR* PlaceObjectAtMe(TESObjectREFR& at, TESBoundObject* base, bool forcePersist) = 0;
    virtual void Disable(TESObjectREFR& ref) = 0;

    virtual void ShowMessageBox(const char* message) = 0;
    virtual void ShowNotification(const char* message, const char* sound, bool cancelIfAlreadyQueued) = 0;

    virtual std::unique_ptr<GameTimer> StartTimer(std::chrono::milliseconds delay) = 0;

    // A cell keeps its references in a hash set, so a walk meets them in no
    // order the game promises. 0: the order they were placed in; any other
    // value mixes the hashes, each value another order.
    virtual std::uint64_t ReferenceWalkSeed() = 0;

    // Called by every operation that reads or changes game objects.
    virtual void OnGameAccess() = 0;
    // Told of every change to a form list, on the thread that made it, so
    // that a tool can follow the lists without reading them whole: an entry
    // appended to `forms` or to the temporary forms, or any other change
    // (entries taken out, the data file's part changed).
    virtual void OnListAppended(const BGSListForm& /*list*/, FormID /*formID*/) {}
    virtual void OnListRewritten(const BGSListForm& /*list*/) {}
    virtual GameCallCounts& Counts() = 0;
};

namespace detail {
// The running game this binary talks to; bound by the game itself in the
// simulator's binary and found by SKSE::Init in a loaded plug-in.
GameRuntime* Runtime();
void BindRuntime(GameRuntime* runtime);
} // namespace detail

} // namespace RE
