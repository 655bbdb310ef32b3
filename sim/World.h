#pragma once
// The simulated game: it owns every game object and behaves as the game does.
// Inventory changes fire the container-changed event at once, on the thread
// that made them, including the changes the plug-in makes itself.

#include <RE/Runtime.h>
#include <RE/Skyrim.h>
#include <SKSE/SKSE.h>

#include "Arena.h"
#include "IDTable.h"
#include "Trovehold/GameForms.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace sim {

using Trovehold::GameForms::kPlayerFormID;

// The keywords component of a form, or none for a kind that carries none.
RE::BGSKeywordForm* KeywordsOf(RE::TESForm* form);

// The game's editions; their runtime versions tell them apart.
enum class Edition { SE, AE, VR };

// What a save holds: the entries scripts added to the form lists, and every reference
// with its inventory. Nothing of the plug-in's own.
struct SaveGame {
    struct Entry {
        RE::FormID object;
        std::int32_t delta;
        bool leveled;
    };
    struct Reference {
        RE::FormID formID;
        RE::FormID base;
        RE::FormID cell;
        RE::NiPoint3 position;
        RE::NiPoint3 angle;
        std::uint32_t formFlags;
        std::uint32_t boolFlags;
        bool persistent;
        bool actor;
        bool highProcess;
        bool hasChanges;
        std::vector<Entry> entries;
    };
    std::vector<Reference> references;
    std::map<RE::FormID, std::vector<RE::FormID>> lists;
    RE::FormID playerCell = 0;
    RE::FormID nextCreatedID = 0;
};

class World final : public RE::GameRuntime {
public:
    // Binds itself as the running game of this binary; the creating thread is
    // the game's main thread. One world per process.
    World();
    ~World() override;
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    static World* Current();

    // --- Building the world ------------------------------------------------
    // Full files take the next load index; light ones the next light index.
    RE::TESFile* AddFile(std::string fileName, bool light = false);
    // A form of a loaded file; the full ID carries the file's load index.
    template <class T> T* Create(std::string_view fileName, RE::FormID localID, std::string_view name = {}) {
        return Make<T>(FullID(fileName, localID), name);
    }
    template <class T> T* CreateWithID(RE::FormID formID, std::string_view name = {}) {
        return Make<T>(formID, name);
    }
    // Gives a form its name; the text is kept as long as the world.
    void SetName(RE::TESForm& form, std::string_view name);
    // Memory that lasts as long as the world, for what its forms point to.
    void* Allocate(std::size_t size, std::size_t align) { return formArena_.Allocate(size, align); }
    RE::TESObjectCELL* CreateCell(std::string_view fileName, RE::FormID localID, bool interior,
                                  RE::BGSLocation* location, std::string_view name = {});
    // A reference placed in a cell; formID 0 takes the next created ID.
    RE::TESObjectREFR* PlaceReference(RE::TESBoundObject* base, RE::TESObjectCELL* cell,
                                      RE::FormID formID = 0);
    RE::Actor* PlaceActor(RE::TESNPC* base, RE::TESObjectCELL* cell, RE::FormID formID = 0);
    RE::PlayerCharacter* CreatePlayer(RE::TESNPC* base, RE::TESObjectCELL* cell);
    // Puts items into an inventory without any event, as data-file contents are.
    void SetupItem(RE::TESObjectREFR* ref, RE::TESBoundObject* obj, std::int32_t count, bool leveled = false);
    // One more change entry, even for an object that has one already; any
    // count, 0 and below included.
    void AddChangeEntry(RE::TESObjectREFR* ref, RE::TESBoundObject* obj, std::int32_t count, bool leveled);
    RE::FormID FullID(std::string_view fileName, RE::FormID localID) const;

    void SetHighProcess(RE::Actor* actor, bool inHighProcess);
    void SetTeammate(RE::Actor* actor, bool teammate);
    // Takes the data handler, the player, the process lists or the event
    // source holder away, as a broken or early game would.
    void SetDataHandlerAvailable(bool available) { dataHandlerAvailable_ = available; }
    void SetPlayerAvailable(bool available) { playerAvailable_ = available; }
    void SetProcessListsAvailable(bool available) { processListsAvailable_ = available; }
    void SetEventSourceHolderAvailable(bool available) { eventHolderAvailable_ = available; }
    // Makes placing a new reference fail, as the game does when it cannot.
    void SetPlacingAvailable(bool available) { placingAvailable_ = available; }
    // With this, a change entry goes once its count reaches 0, as the game
    // drops emptied entries; without it the entry stays at 0.
    void SetDropEmptiedEntries(bool drop) { dropEmptiedEntries_ = drop; }
    // The reference is deleted: disabled, gone from its cell's references, and
    // one the game created is left out of saves.
    void DeleteReference(RE::TESObjectREFR* ref);
    void SetDisabled(RE::TESObjectREFR* ref, bool disabled);
    // --- Playing -----------------------------------------------------------
    // Moves items between two inventories (one event, from -> to).
    void MoveItem(RE::TESObjectREFR* from, RE::TESObjectREFR* to, RE::TESBoundObject* obj,
                  std::int32_t count = 1);
    // Drops one item from an inventory into the world beside the holder.
    RE::TESObjectREFR* DropItem(RE::TESObjectREFR* from, RE::TESBoundObject* obj);
    // Picks a loose item up: activation by the actor, then the item moves in.
    void PickUp(RE::TESObjectREFR* loose, RE::TESObjectREFR* by);
    // Uses items up (eaten, drunk, spent).
    void Consume(RE::TESObjectREFR* from, RE::TESBoundObject* obj, std::int32_t count = 1);
    // The player leaves the current cell and enters another; with
    // fullyLoaded the cell-fully-loaded event follows at once. The cells that
    // drop out of the loaded area unload first (see UnloadCell).
    void EnterCell(RE::TESObjectCELL* cell, bool fullyLoaded = true);
    // The cell is attached, its references loaded again if it had unloaded,
    // and its fully-loaded event is sent; the player need not be in it.
    void FinishCellLoad(RE::TESObjectCELL* cell);
    // Off: cells never unload, and every reference lives until a load or a
    // new game frees it, as before this game modelled the loaded area.
    void SetUnloadCells(bool unload) { unloadCells_ = unload; }
    // What ForEachReference's order is mixed with; 0 keeps the order placed.
    void SetReferenceWalkSeed(std::uint64_t seed) { walkSeed_ = seed; }
    void OpenContainerMenu(RE::TESObjectREFR* target);
    void CloseContainerMenu();
    void Activate(RE::TESObjectREFR* target, RE::TESObjectREFR* by);
    void ChangeLocation(RE::Actor* actor, RE::BGSLocation* newLocation);
    void SendModEvent(std::string name);

    // --- Events on their own ------------------------------------------------
    // Events the game sends that the steps above do not make: each sends the
    // event alone and changes nothing else in the world.
    // A menu other than the container menu opens or closes.
    void OpenMenu(std::string name);
    void CloseMenu(std::string name);
    // A container-changed event as it is; no inventory changes.
    void SendContainerChangedEvent(const RE::TESContainerChangedEvent& event);
    // The player's actor-cell event for leaving a cell; the player stays put.
    void LeaveCell(RE::TESObjectCELL* cell);
    // A follower arrives in the player's cell after the player. The game sends
    // the actor-cell events for the player alone, so only the follower's
    // location change is sent, when the two cells' locations differ.
    void FollowPlayer(RE::Actor* follower);

    SaveGame Save() const;
    // Rebuilds every reference from the save; old references are freed.
    void RestoreSave(const SaveGame& save);
    // A new game from the main menu after a played one: every reference of the
    // game being played is freed, and the world starts again as it was when
    // `start` was saved (before the first game), lists' run-time parts and the
    // IDs handed out included. The new-game message is the caller's to send.
    void NewGame(const SaveGame& start);

    // --- Time and the main thread -----------------------------------------
    // Runs every queued main-thread task, and those they queue.
    void RunTasks();
    // Moves the game clock on; timers that end wake, and their tasks run.
    void AdvanceTime(std::chrono::milliseconds delta);
    std::chrono::milliseconds Now() const;
    std::size_t PendingTimers() const;
    std::size_t PeakPendingTimers() const { return peakTimers_; }
    void QueueTask(std::function<void()> task);
    bool OnMainThread() const { return std::this_thread::get_id() == mainThread_; }

    // --- Deferred work, as the game sees it --------------------------------
    // Timers by their delay, and main-thread tasks by the delay of the timer
    // that had just ended on the thread handing them over (0: no timer's).
    struct DeferredWork {
        std::map<std::chrono::milliseconds, std::size_t> timersStarted, timersEnded, tasksRun;
        std::size_t tasksQueued = 0; // handed over and not yet run
    };
    DeferredWork Deferred() const;

    // --- Observing ---------------------------------------------------------
    const std::vector<std::string>& MessageBoxes() const { return messageBoxes_; }
    const std::vector<std::string>& Notifications() const { return notifications_; }
    RE::TESObjectREFR* MenuTarget() const;
    RE::TESObjectCELL* PlayerCell() const;
    RE::BSTEventSource<SKSE::ModCallbackEvent>& ModCallbacks() { return modCallbacks_; }
    RE::ScriptEventSourceHolder& EventHolder() { return eventHolder_; }
    RE::UI& Ui() { return ui_; }
    RE::BSTEventSource<RE::BGSActorCellEvent>& ActorCellSource() { return actorCellSource_; }
    RE::TESDataHandler& Data() { return dataHandler_; }
    const std::vector<RE::TESObjectREFR*>& References() const { return referenceOrder_; }
    // Total count as the game reports it: base container plus change deltas.
    std::int32_t CountOf(RE::TESObjectREFR* ref, const RE::TESBoundObject* obj);
    RE::TESForm* Find(RE::FormID formID) const;
    std::size_t FormCount() const { return formCount_; }
    // Observers that see every container change before the plug-in does not.
    std::function<void(const RE::TESContainerChangedEvent&)> onContainerChanged;
    // Every change to a form list, on the thread that made it: an entry
    // appended, or any other (see RE::GameRuntime).
    std::function<void(const RE::BGSListForm&, RE::FormID)> onListAppended;
    std::function<void(const RE::BGSListForm&)> onListRewritten;
    // The references of unloaded cells as the game keeps their changes, by cell.
    const std::map<RE::FormID, std::vector<SaveGame::Reference>>& UnloadedReferences() const {
        return unloaded_;
    }
    // Whether the ID names a reference of a cell that is unloaded now.
    bool IsUnloaded(RE::FormID formID) const;

    // --- The game's runtime, as the plug-in calls it ------------------------
    RE::TESDataHandler* GetDataHandler() override;
    RE::PlayerCharacter* GetPlayer() override;
    RE::ProcessLists* GetProcessLists() override;
    RE::ScriptEventSourceHolder* GetScriptEventSourceHolder() override;
    RE::UI* GetUI() override { return &ui_; }
    RE::BSTEventSource<RE::BGSActorCellEvent>* GetActorCellEventSource(RE::PlayerCharacter* player) override;
    RE::TESForm* LookupFormByID(RE::FormID formID) override;
    RE::TESObjectREFR* LookupReferenceByHandle(RE::RefHandle handle) override;
    RE::RefHandle GetContainerMenuTarget() override { return menuTarget_; }
    RE::InventoryChanges* CreateInventoryChanges(RE::TESObjectREFR& ref) override;
    void AddObjectToContainer(RE::TESObjectREFR& ref, RE::TESBoundObject* obj, RE::ExtraDataList* extra,
                              std::int32_t count, RE::TESObjectREFR* fromRefr) override;
    RE::RefHandle RemoveItem(RE::TESObjectREFR& ref, RE::TESBoundObject* obj, std::int32_t count,
                             RE::ITEM_REMOVE_REASON reason, RE::ExtraDataList* extra,
                             RE::TESObjectREFR* moveToRef, const RE::NiPoint3* dropLoc,
                             const RE::NiPoint3* rotate) override;
    RE::TESObjectREFR* PlaceObjectAtMe(RE::TESObjectREFR& at, RE::TESBoundObject* base,
                                       bool forcePersist) override;
    void Disable(RE::TESObjectREFR& ref) override;
    void ShowMessageBox(const char* message) override;
    void ShowNotification(const char* message, const char* sound, bool cancelIfAlreadyQueued) override;
    std::unique_ptr<RE::GameTimer> StartTimer(std::chrono::milliseconds delay) override;
    std::uint64_t ReferenceWalkSeed() override { return walkSeed_; }
    void OnGameAccess() override;
    void OnListAppended(const RE::BGSListForm& list, RE::FormID formID) override {
        if (onListAppended)
            onListAppended(list, formID);
    }
    void OnListRewritten(const RE::BGSListForm& list) override {
        if (onListRewritten)
            onListRewritten(list);
    }
    RE::GameCallCounts& Counts() override { return counts_; }

private:
    class Timer;
    template <class T> T* Make(RE::FormID formID, std::string_view name) {
        T* form = new (formArena_.Allocate(sizeof(T), alignof(T))) T();
        form->formID = formID;
        SetName(*form, name);
        try {
            Register(form);
        } catch (...) {
            form->~T();
            throw;
        }
        return form;
    }
    void Register(RE::TESForm* form);
    template <class T> T* NewReference(RE::TESBoundObject* base, RE::TESObjectCELL* cell, RE::FormID formID);
    void FreeReference(RE::TESObjectREFR* ref);
    bool StaysLoaded(const RE::TESObjectREFR& ref) const;
    void UnloadCell(RE::TESObjectCELL& cell);
    void LoadCell(RE::TESObjectCELL& cell);
    SaveGame::Reference Kept(const RE::TESObjectREFR& ref) const;
    RE::TESObjectREFR* Remake(const SaveGame::Reference& kept);
    void SendContainerChanged(RE::FormID oldContainer, RE::FormID newContainer, RE::TESBoundObject* obj,
                              std::int32_t count, RE::RefHandle reference);
    std::int32_t ChangeCount(RE::TESObjectREFR& ref, RE::TESBoundObject* obj, std::int32_t delta);
    void ExpireNotifications();

    std::thread::id mainThread_;
    RE::TESDataHandler dataHandler_;
    // Forms other than references last as long as the world, as the game's
    // loaded forms do: they, their names and what a loader gives them are
    // made in one arena, a load order's hundreds of thousands of them
    // without a heap block each.
    Arena formArena_;
    std::vector<std::unique_ptr<RE::TESForm>> references_;
    IDTable<RE::TESForm*> formsByID_;
    std::size_t formCount_ = 0;
    std::vector<RE::TESObjectREFR*> referenceOrder_;
    std::unordered_map<RE::RefHandle, RE::TESObjectREFR*> handles_;
    RE::RefHandle nextHandle_ = 1;
    RE::FormID nextCreatedID_ = 0xFF000800;
    RE::PlayerCharacter* player_ = nullptr;
    RE::ProcessLists processLists_;
    RE::ScriptEventSourceHolder eventHolder_;
    RE::UI ui_;
    RE::BSTEventSource<RE::BGSActorCellEvent> actorCellSource_;
    RE::BSTEventSource<SKSE::ModCallbackEvent> modCallbacks_;
    RE::RefHandle menuTarget_ = 0;
    bool dataHandlerAvailable_ = true;
    bool playerAvailable_ = true;
    bool processListsAvailable_ = true;
    bool eventHolderAvailable_ = true;
    bool placingAvailable_ = true;
    bool dropEmptiedEntries_ = false;
    bool unloadCells_ = true;
    std::uint64_t walkSeed_ = 0;
    // Cells loaded beside the player's: exterior ones the player walked on
    // from, and those that finished loading before the player came in.
    std::set<RE::TESObjectCELL*> loadedCells_;
    std::map<RE::FormID, std::vector<SaveGame::Reference>> unloaded_;

    std::vector<std::string> messageBoxes_;
    std::vector<std::string> notifications_;
    std::deque<std::pair<std::string, std::chrono::milliseconds>> queuedNotifications_;
    RE::GameCallCounts counts_;

    mutable std::mutex clockMutex_;
    std::condition_variable clockChanged_;
    std::chrono::milliseconds now_{0};
    std::multiset<std::chrono::milliseconds> timers_;
    std::size_t peakTimers_ = 0;
    mutable std::mutex taskMutex_;
    std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> tasks_;
    DeferredWork deferred_; // timer counts under clockMutex_, task counts under taskMutex_
};

} // namespace sim
