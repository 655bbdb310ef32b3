#include "World.h"

#include "Kinds.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

// How a plug-in loaded into this process finds the game, as the real one is
// found through the game's executable.
#ifdef _WIN32
extern "C" __declspec(dllexport) RE::GameRuntime* TroveholdSimulatedGame() {
#else
extern "C" __attribute__((visibility("default"))) RE::GameRuntime* TroveholdSimulatedGame() {
#endif
    return sim::World::Current();
}

namespace sim {

namespace {
World* currentWorld = nullptr;
constexpr std::chrono::milliseconds kNotificationShown{3000};
} // namespace

World::World() : mainThread_(std::this_thread::get_id()) {
    currentWorld = this;
    RE::detail::BindRuntime(this);
}

World::~World() {
    // References first: they name the forms they are made of.
    references_.clear();
    // Every other form is in its kind's array, and in the arena.
    for (auto& forms : dataHandler_.formArrays)
        for (auto* form : forms)
            form->~TESForm();
    if (currentWorld == this)
        currentWorld = nullptr;
    if (RE::detail::Runtime() == this)
        RE::detail::BindRuntime(nullptr);
}

World* World::Current() {
    return currentWorld;
}

RE::BGSKeywordForm* KeywordsOf(RE::TESForm* form) {
    auto* info = form ? InfoOfType(form->GetFormType()) : nullptr;
    return info && info->keywords ? info->keywords(*form) : nullptr;
}

// --- Building --------------------------------------------------------------

RE::TESFile* World::AddFile(std::string fileName, bool light) {
    if (dataHandler_.LookupLoadedModByName(fileName))
        throw std::invalid_argument("file loaded twice: " + fileName);
    std::size_t full = 0, small = 0;
    for (auto& f : dataHandler_.files)
        ++(f->IsLight() ? small : full);
    // Load index 0xFE is the light files' once there is one.
    if (light ? small >= 0x1000 || full > 0xFE : full >= (small ? 0xFE : 0xFF))
        throw std::invalid_argument(light ? "too many light files in the load order"
                                          : "too many files in the load order");
    auto file = std::make_unique<RE::TESFile>();
    file->fileName = std::move(fileName);
    if (light) {
        file->recordFlags = RE::TESFile::kSmallFile;
        file->compileIndex = 0xFE;
        file->smallFileCompileIndex = static_cast<std::uint16_t>(small);
    } else {
        file->compileIndex = static_cast<std::uint8_t>(full);
    }
    dataHandler_.files.push_back(std::move(file));
    return dataHandler_.files.back().get();
}

RE::FormID World::FullID(std::string_view fileName, RE::FormID localID) const {
    auto* file = dataHandler_.LookupLoadedModByName(fileName);
    if (!file)
        throw std::invalid_argument("file not in the load order: " + std::string(fileName));
    return file->FullID(localID);
}

void World::SetName(RE::TESForm& form, std::string_view name) {
    form.fullName = formArena_.Keep(name).data();
}

void World::Register(RE::TESForm* form) {
    auto id = form->GetFormID();
    auto* slot = id ? &formsByID_.Slot(id) : nullptr;
    if (!slot || *slot)
        throw std::invalid_argument("form ID in use or zero: " + std::to_string(id));
    *slot = form;
    ++formCount_;
    if (!form->AsReference())
        dataHandler_.formArrays[static_cast<std::uint8_t>(form->GetFormType())].push_back(form);
}

RE::TESObjectCELL* World::CreateCell(std::string_view fileName, RE::FormID localID, bool interior,
                                     RE::BGSLocation* location, std::string_view name) {
    auto* cell = Create<RE::TESObjectCELL>(fileName, localID, name);
    cell->cellFlags = interior ? RE::TESObjectCELL::kInterior : 0;
    cell->location = location;
    return cell;
}

template <class T>
T* World::NewReference(RE::TESBoundObject* base, RE::TESObjectCELL* cell, RE::FormID formID) {
    if (!base)
        throw std::invalid_argument("reference without a base object");
    auto ref = std::make_unique<T>();
    ref->formID = formID ? formID : nextCreatedID_++;
    ref->data.objectReference = base;
    ref->parentCell = cell;
    ref->worldSpace = cell ? cell->worldSpace : nullptr;
    ref->handle = nextHandle_++;
    T* raw = ref.get();
    Register(raw);
    references_.push_back(std::move(ref));
    handles_[raw->handle] = raw;
    referenceOrder_.push_back(raw);
    if (cell)
        cell->references.push_back(raw);
    return raw;
}

RE::TESObjectREFR* World::PlaceReference(RE::TESBoundObject* base, RE::TESObjectCELL* cell,
                                         RE::FormID formID) {
    return NewReference<RE::TESObjectREFR>(base, cell, formID);
}

RE::Actor* World::PlaceActor(RE::TESNPC* base, RE::TESObjectCELL* cell, RE::FormID formID) {
    return NewReference<RE::Actor>(base, cell, formID);
}

RE::PlayerCharacter* World::CreatePlayer(RE::TESNPC* base, RE::TESObjectCELL* cell) {
    if (player_)
        throw std::invalid_argument("the player exists already");
    player_ = NewReference<RE::PlayerCharacter>(base, cell, sim::kPlayerFormID);
    return player_;
}

namespace {
// An entry that a leveled list gave: the game marks it with an extra list.
void MarkLeveled(RE::InventoryEntryData& entry) {
    auto extra = std::make_unique<RE::ExtraDataList>();
    extra->types.push_back(RE::ExtraDataType::LeveledItem);
    entry.extraLists.push_back(std::move(extra));
}
} // namespace

void World::SetupItem(RE::TESObjectREFR* ref, RE::TESBoundObject* obj, std::int32_t count, bool leveled) {
    auto* changes = ref->inventoryChanges ? ref->inventoryChanges.get() : CreateInventoryChanges(*ref);
    auto* entry = changes->Find(obj);
    if (!entry) {
        entry = new RE::InventoryEntryData(obj, 0);
        changes->entryList->push_back(entry);
    }
    entry->countDelta += count;
    if (leveled && !entry->IsLeveled())
        MarkLeveled(*entry);
}

void World::AddChangeEntry(RE::TESObjectREFR* ref, RE::TESBoundObject* obj, std::int32_t count,
                           bool leveled) {
    auto* changes = ref->inventoryChanges ? ref->inventoryChanges.get() : CreateInventoryChanges(*ref);
    auto* entry = new RE::InventoryEntryData(obj, count);
    changes->entryList->push_back(entry);
    if (leveled)
        MarkLeveled(*entry);
}

void World::DeleteReference(RE::TESObjectREFR* ref) {
    ref->formFlags |= RE::TESForm::kDeleted | RE::TESForm::kDisabled;
    if (auto* cell = ref->GetParentCell())
        std::erase(cell->references, ref);
}

void World::SetDisabled(RE::TESObjectREFR* ref, bool disabled) {
    if (disabled)
        ref->formFlags |= RE::TESForm::kDisabled;
    else
        ref->formFlags &= ~RE::TESForm::kDisabled;
}

void World::SetHighProcess(RE::Actor* actor, bool inHighProcess) {
    auto& handles = processLists_.highActorHandles;
    auto it = std::find(handles.begin(), handles.end(), actor->GetHandle());
    if (inHighProcess && it == handles.end())
        handles.push_back(actor->GetHandle());
    else if (!inHighProcess && it != handles.end())
        handles.erase(it);
}

void World::SetTeammate(RE::Actor* actor, bool teammate) {
    if (teammate)
        actor->boolFlags |= RE::Actor::kPlayerTeammate;
    else
        actor->boolFlags &= ~RE::Actor::kPlayerTeammate;
}

RE::TESForm* World::Find(RE::FormID formID) const {
    auto* slot = formsByID_.Find(formID);
    return slot ? *slot : nullptr;
}

// --- Inventories -----------------------------------------------------------

std::int32_t World::CountOf(RE::TESObjectREFR* ref, const RE::TESBoundObject* obj) {
    std::int32_t total = 0;
    if (ref->inventoryChanges)
        for (auto* entry : *ref->inventoryChanges->entryList)
            if (entry && entry->object == obj)
                total += entry->countDelta;
    if (auto* container = ref->GetContainer())
        container->ForEachContainerObject([&](RE::ContainerObject& c) {
            if (c.obj == obj)
                total += c.count;
            return RE::BSContainer::ForEachResult::kContinue;
        });
    return total;
}

std::int32_t World::ChangeCount(RE::TESObjectREFR& ref, RE::TESBoundObject* obj, std::int32_t delta) {
    auto* changes = ref.inventoryChanges ? ref.inventoryChanges.get() : CreateInventoryChanges(ref);
    auto* entry = changes->Find(obj);
    if (!entry) {
        entry = new RE::InventoryEntryData(obj, 0);
        changes->entryList->push_back(entry);
    }
    if (delta < 0)
        delta = -std::min(-delta, std::max(0, CountOf(&ref, obj)));
    entry->countDelta += delta;
    if (dropEmptiedEntries_ && entry->countDelta == 0)
        changes->Erase(entry);
    return delta;
}

void World::SendContainerChanged(RE::FormID oldContainer, RE::FormID newContainer, RE::TESBoundObject* obj,
                                 std::int32_t count, RE::RefHandle reference) {
    RE::TESContainerChangedEvent event{
        oldContainer, newContainer, obj ? obj->GetFormID() : 0, count, RE::ObjectRefHandle(reference), 0};
    if (onContainerChanged)
        onContainerChanged(event);
    eventHolder_.containerChanged.SendEvent(&event);
}

RE::InventoryChanges* World::CreateInventoryChanges(RE::TESObjectREFR& ref) {
    OnGameAccess();
    if (!ref.inventoryChanges)
        ref.inventoryChanges = std::make_unique<RE::InventoryChanges>();
    return ref.inventoryChanges.get();
}

void World::AddObjectToContainer(RE::TESObjectREFR& ref, RE::TESBoundObject* obj, RE::ExtraDataList*,
                                 std::int32_t count, RE::TESObjectREFR* fromRefr) {
    OnGameAccess();
    if (!obj || count <= 0)
        return;
    ChangeCount(ref, obj, count);
    SendContainerChanged(fromRefr ? fromRefr->GetFormID() : 0, ref.GetFormID(), obj, count, 0);
}

RE::RefHandle World::RemoveItem(RE::TESObjectREFR& ref, RE::TESBoundObject* obj, std::int32_t count,
                                RE::ITEM_REMOVE_REASON, RE::ExtraDataList*, RE::TESObjectREFR* moveToRef,
                                const RE::NiPoint3* dropLoc, const RE::NiPoint3*) {
    OnGameAccess();
    if (!obj || count <= 0)
        return 0;
    auto removed = -ChangeCount(ref, obj, -count);
    if (removed <= 0)
        return 0;
    if (moveToRef) {
        ChangeCount(*moveToRef, obj, removed);
        SendContainerChanged(ref.GetFormID(), moveToRef->GetFormID(), obj, removed, 0);
        return 0;
    }
    if (dropLoc) {
        auto* loose = NewReference<RE::TESObjectREFR>(obj, ref.GetParentCell(), 0);
        loose->data.location = *dropLoc;
        SendContainerChanged(ref.GetFormID(), 0, obj, removed, loose->handle);
        return loose->handle;
    }
    SendContainerChanged(ref.GetFormID(), 0, obj, removed, 0);
    return 0;
}

void World::MoveItem(RE::TESObjectREFR* from, RE::TESObjectREFR* to, RE::TESBoundObject* obj,
                     std::int32_t count) {
    from->RemoveItem(obj, count, RE::ITEM_REMOVE_REASON::kRemove, nullptr, to);
}

RE::TESObjectREFR* World::DropItem(RE::TESObjectREFR* from, RE::TESBoundObject* obj) {
    auto where = from->GetPosition();
    auto handle = from->RemoveItem(obj, 1, RE::ITEM_REMOVE_REASON::kRemove, nullptr, nullptr, &where);
    auto it = handles_.find(handle.native_handle());
    return it == handles_.end() ? nullptr : it->second;
}

void World::PickUp(RE::TESObjectREFR* loose, RE::TESObjectREFR* by) {
    Activate(loose, by);
    auto* obj = loose->GetBaseObject();
    auto id = loose->handle;
    // The picked-up reference leaves the world; its handle rides on the event.
    loose->formFlags |= RE::TESForm::kDeleted | RE::TESForm::kDisabled;
    if (auto* cell = loose->GetParentCell())
        std::erase(cell->references, loose);
    ChangeCount(*by, obj, 1);
    SendContainerChanged(0, by->GetFormID(), obj, 1, id);
}

void World::Consume(RE::TESObjectREFR* from, RE::TESBoundObject* obj, std::int32_t count) {
    from->RemoveItem(obj, count, RE::ITEM_REMOVE_REASON::kRemove, nullptr, nullptr);
}

RE::TESObjectREFR* World::PlaceObjectAtMe(RE::TESObjectREFR& at, RE::TESBoundObject* base,
                                          bool forcePersist) {
    OnGameAccess();
    if (!base || !placingAvailable_)
        return nullptr;
    auto* ref = NewReference<RE::TESObjectREFR>(base, at.GetParentCell(), 0);
    ref->data.location = at.GetPosition();
    ref->data.angle = at.GetAngle();
    ref->worldSpace = at.GetWorldspace();
    ref->persistent = forcePersist;
    return ref;
}

void World::Disable(RE::TESObjectREFR& ref) {
    OnGameAccess();
    ref.formFlags |= RE::TESForm::kDisabled;
}

// --- Cells loading and unloading --------------------------------------------
//
// The game keeps a cell's temporary (not persistent) references in memory only
// while the cell is loaded, and frees them when it unloads; what changed on
// them it keeps with the save's change forms and applies when the cell loads
// again. Persistent references stay in memory all the time. (AFK Mods,
// "[Skyrim] Levels of Persistence"; Creation Kit wiki, "Persistence (Papyrus)".)
//
// The loaded area, as this game models it: the player's cell, and cells that
// finished loading before the player came in. Leaving a cell unloads it at
// once, except that a step from an exterior cell to another of the same
// worldspace keeps the one left: the game loads a grid of exterior cells
// around the player (uGridsToLoad, 5 by default), which this game does not lay
// out. The game also keeps a few cells the player left in its cell buffers
// (its INI settings uInterior Cell Buffer and uExterior Cell Buffer), so its
// free comes later, at a time no plug-in can tell and we do not know; this
// game frees at the earliest the game could.
//
// Not known, and assumed here: a reference that a data file's form list names
// is kept as a persistent one (the article above says the Creation Kit makes
// it persistent); so is a follower of the player (the game's are unique
// actors, whose references are persistent). A cell's references exist once it
// is attached; the game's fully-loaded event comes when their 3D is in too,
// and this game attaches a cell when it sends that event.

bool World::StaysLoaded(const RE::TESObjectREFR& ref) const {
    if (ref.persistent || &ref == player_)
        return true;
    auto* actor = ref.As<RE::Actor>();
    return actor && actor->IsPlayerTeammate();
}

SaveGame::Reference World::Kept(const RE::TESObjectREFR& ref) const {
    SaveGame::Reference r{};
    r.formID = ref.GetFormID();
    r.base = ref.GetBaseObject()->GetFormID();
    r.cell = ref.GetParentCell() ? ref.GetParentCell()->GetFormID() : 0;
    r.position = ref.data.location;
    r.angle = ref.data.angle;
    r.formFlags = ref.formFlags;
    r.persistent = ref.persistent;
    if (auto* actor = ref.As<RE::Actor>()) {
        r.actor = true;
        r.boolFlags = actor->boolFlags;
        auto& h = processLists_.highActorHandles;
        r.highProcess = std::find(h.begin(), h.end(), actor->GetHandle()) != h.end();
    }
    r.hasChanges = ref.inventoryChanges != nullptr;
    if (ref.inventoryChanges)
        for (auto* e : *ref.inventoryChanges->entryList)
            if (e && e->object)
                r.entries.push_back({e->object->GetFormID(), e->countDelta, e->IsLeveled()});
    return r;
}

RE::TESObjectREFR* World::Remake(const SaveGame::Reference& r) {
    auto* base = Find(r.base) ? Find(r.base)->As<RE::TESBoundObject>() : nullptr;
    auto* cell = Find(r.cell) ? Find(r.cell)->As<RE::TESObjectCELL>() : nullptr;
    RE::TESObjectREFR* ref;
    if (r.formID == sim::kPlayerFormID)
        ref = player_ = NewReference<RE::PlayerCharacter>(base, cell, r.formID);
    else if (r.actor)
        ref = NewReference<RE::Actor>(base, cell, r.formID);
    else
        ref = NewReference<RE::TESObjectREFR>(base, cell, r.formID);
    ref->data.location = r.position;
    ref->data.angle = r.angle;
    ref->formFlags = r.formFlags;
    ref->persistent = r.persistent;
    if (ref->IsDeleted() && cell)
        std::erase(cell->references, ref);
    if (auto* actor = ref->As<RE::Actor>()) {
        actor->boolFlags = r.boolFlags;
        if (r.highProcess)
            processLists_.highActorHandles.push_back(actor->GetHandle());
    }
    if (r.hasChanges) {
        ref->inventoryChanges = std::make_unique<RE::InventoryChanges>();
        for (auto& e : r.entries) {
            auto* obj = Find(e.object) ? Find(e.object)->As<RE::TESBoundObject>() : nullptr;
            if (!obj)
                continue;
            auto* entry = new RE::InventoryEntryData(obj, e.delta);
            ref->inventoryChanges->entryList->push_back(entry);
            if (e.leveled)
                MarkLeveled(*entry);
        }
    }
    return ref;
}

void World::UnloadCell(RE::TESObjectCELL& cell) {
    cell.cellState = RE::TESObjectCELL::CellState::kNotLoaded;
    loadedCells_.erase(&cell);
    if (!unloadCells_)
        return;
    // What a list's `forms` holds (its data file's entries, and the forms
    // scripts added) stays: the list points at it. Whether the game keeps such
    // a reference or leaves the list pointing at freed memory is not known;
    // the Creation Kit wiki's notes on AddForm say only that a list keeps no
    // created reference in memory, and those it holds by ID.
    std::set<const RE::TESForm*> listed;
    for (auto* form : dataHandler_.GetFormArray(RE::FormType::FormList))
        for (auto* member :
             static_cast<const std::vector<RE::TESForm*>&>(static_cast<RE::BGSListForm*>(form)->forms))
            if (member && member->AsReference())
                listed.insert(member);
    auto references = cell.references;
    for (auto* ref : references) {
        if (!ref || StaysLoaded(*ref) || listed.contains(ref))
            continue;
        unloaded_[cell.GetFormID()].push_back(Kept(*ref));
        std::erase(cell.references, ref);
        std::erase(referenceOrder_, ref);
        if (auto* actor = ref->As<RE::Actor>())
            std::erase(processLists_.highActorHandles, actor->GetHandle());
        if (menuTarget_ == ref->handle)
            menuTarget_ = 0;
        FreeReference(ref);
    }
}

bool World::IsUnloaded(RE::FormID formID) const {
    for (auto& [cell, kept] : unloaded_)
        for (auto& r : kept)
            if (r.formID == formID)
                return true;
    return false;
}

void World::LoadCell(RE::TESObjectCELL& cell) {
    auto kept = unloaded_.extract(cell.GetFormID());
    if (kept.empty())
        return;
    for (auto& r : kept.mapped())
        Remake(r);
}

// --- Moving about ----------------------------------------------------------

void World::EnterCell(RE::TESObjectCELL* cell, bool fullyLoaded) {
    if (!player_)
        throw std::logic_error("no player");
    auto* old = player_->parentCell;
    if (old) {
        std::erase(old->references, player_);
        RE::BGSActorCellEvent leave{RE::ObjectRefHandle(player_->handle), old->GetFormID(),
                                    RE::BGSActorCellEvent::CellFlag::kLeave};
        actorCellSource_.SendEvent(&leave);
    }
    // Out of the loaded area now.
    auto leaving = loadedCells_;
    if (old)
        leaving.insert(old);
    for (auto* loaded : leaving) {
        bool grid = cell && !cell->IsInteriorCell() && !loaded->IsInteriorCell() &&
                    loaded->worldSpace == cell->worldSpace;
        if (loaded != cell && !grid)
            UnloadCell(*loaded);
    }
    if (cell) {
        LoadCell(*cell);
        loadedCells_.insert(cell);
    }
    player_->parentCell = cell;
    player_->worldSpace = cell ? cell->worldSpace : nullptr;
    if (cell)
        cell->references.push_back(player_);
    RE::BGSActorCellEvent enter{RE::ObjectRefHandle(player_->handle), cell ? cell->GetFormID() : 0,
                                RE::BGSActorCellEvent::CellFlag::kEnter};
    actorCellSource_.SendEvent(&enter);
    if (fullyLoaded && cell)
        FinishCellLoad(cell);
}

void World::FinishCellLoad(RE::TESObjectCELL* cell) {
    // The game attaches a cell first and sends this once its references' 3D
    // is in; nothing here tells the two apart.
    if (cell) {
        LoadCell(*cell);
        loadedCells_.insert(cell);
        cell->cellState = RE::TESObjectCELL::CellState::kAttached;
    }
    RE::TESCellFullyLoadedEvent event{cell};
    eventHolder_.cellFullyLoaded.SendEvent(&event);
}

void World::OpenContainerMenu(RE::TESObjectREFR* target) {
    menuTarget_ = target ? target->handle : 0;
    RE::MenuOpenCloseEvent event{RE::BSFixedString(std::string(RE::ContainerMenu::MENU_NAME)), true};
    ui_.menuOpenClose.SendEvent(&event);
}

void World::CloseContainerMenu() {
    RE::MenuOpenCloseEvent event{RE::BSFixedString(std::string(RE::ContainerMenu::MENU_NAME)), false};
    ui_.menuOpenClose.SendEvent(&event);
    menuTarget_ = 0;
}

RE::TESObjectREFR* World::MenuTarget() const {
    auto it = handles_.find(menuTarget_);
    return it == handles_.end() ? nullptr : it->second;
}

RE::TESObjectCELL* World::PlayerCell() const {
    return player_ ? player_->parentCell : nullptr;
}

void World::Activate(RE::TESObjectREFR* target, RE::TESObjectREFR* by) {
    RE::TESActivateEvent event{RE::NiPointer<RE::TESObjectREFR>(target),
                               RE::NiPointer<RE::TESObjectREFR>(by)};
    eventHolder_.activate.SendEvent(&event);
}

void World::ChangeLocation(RE::Actor* actor, RE::BGSLocation* newLocation) {
    RE::TESActorLocationChangeEvent event{RE::NiPointer<RE::TESObjectREFR>(actor), nullptr, newLocation};
    eventHolder_.actorLocationChange.SendEvent(&event);
}

void World::SendModEvent(std::string name) {
    SKSE::ModCallbackEvent event{RE::BSFixedString(std::move(name)), {}, 0, nullptr};
    modCallbacks_.SendEvent(&event);
}

// --- Events on their own ----------------------------------------------------

void World::OpenMenu(std::string name) {
    RE::MenuOpenCloseEvent event{RE::BSFixedString(std::move(name)), true};
    ui_.menuOpenClose.SendEvent(&event);
}

void World::CloseMenu(std::string name) {
    RE::MenuOpenCloseEvent event{RE::BSFixedString(std::move(name)), false};
    ui_.menuOpenClose.SendEvent(&event);
}

void World::SendContainerChangedEvent(const RE::TESContainerChangedEvent& event) {
    if (onContainerChanged)
        onContainerChanged(event);
    eventHolder_.containerChanged.SendEvent(&event);
}

void World::LeaveCell(RE::TESObjectCELL* cell) {
    if (!player_)
        throw std::logic_error("no player");
    RE::BGSActorCellEvent leave{RE::ObjectRefHandle(player_->handle), cell ? cell->GetFormID() : 0,
                                RE::BGSActorCellEvent::CellFlag::kLeave};
    actorCellSource_.SendEvent(&leave);
}

void World::FollowPlayer(RE::Actor* follower) {
    if (!player_)
        throw std::logic_error("no player");
    auto* old = follower->parentCell;
    auto* cell = player_->parentCell;
    if (old == cell)
        return;
    if (old)
        std::erase(old->references, follower);
    follower->parentCell = cell;
    follower->worldSpace = cell ? cell->worldSpace : nullptr;
    follower->data.location = player_->data.location;
    if (cell)
        cell->references.push_back(follower);
    auto* oldLocation = old ? old->location : nullptr;
    auto* newLocation = cell ? cell->location : nullptr;
    if (oldLocation == newLocation)
        return;
    RE::TESActorLocationChangeEvent event{RE::NiPointer<RE::TESObjectREFR>(follower), oldLocation,
                                          newLocation};
    eventHolder_.actorLocationChange.SendEvent(&event);
}

// --- Saving and loading ----------------------------------------------------

SaveGame World::Save() const {
    SaveGame save;
    // The changes of the references of cells that unloaded.
    for (auto& [cell, kept] : unloaded_)
        save.references.insert(save.references.end(), kept.begin(), kept.end());
    for (auto* ref : referenceOrder_) {
        // The game forgets a reference it made once it is deleted.
        if (ref->IsDeleted() && (ref->GetFormID() >> 24) == 0xFF)
            continue;
        save.references.push_back(Kept(*ref));
    }
    for (auto* form : dataHandler_.GetFormArray(RE::FormType::FormList))
        save.lists[form->GetFormID()] = static_cast<RE::BGSListForm*>(form)->AddedIDs();
    save.playerCell = player_ && player_->parentCell ? player_->parentCell->GetFormID() : 0;
    save.nextCreatedID = nextCreatedID_;
    return save;
}

void World::FreeReference(RE::TESObjectREFR* ref) {
    if (auto* slot = formsByID_.Find(ref->GetFormID()); slot && *slot) {
        *slot = nullptr;
        --formCount_;
    }
    handles_.erase(ref->handle);
    std::erase_if(references_, [ref](const std::unique_ptr<RE::TESForm>& f) { return f.get() == ref; });
}

void World::RestoreSave(const SaveGame& save) {
    // A load starts each list from its data file's entries; those may name
    // references, which are made anew below. The entries scripts added are
    // the save's, imported once the references are there.
    std::vector<std::pair<RE::BGSListForm*, std::size_t>> listedReferences;
    std::vector<RE::FormID> listedReferenceIDs;
    for (auto* form : dataHandler_.GetFormArray(RE::FormType::FormList)) {
        auto* list = static_cast<RE::BGSListForm*>(form);
        list->RevertToDataFile();
        auto& members = static_cast<std::vector<RE::TESForm*>&>(list->forms);
        for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i] && members[i]->AsReference()) {
                listedReferences.emplace_back(list, i);
                listedReferenceIDs.push_back(members[i]->GetFormID());
            }
    }
    for (auto* form : dataHandler_.GetFormArray(RE::FormType::Cell))
        static_cast<RE::TESObjectCELL*>(form)->references.clear();
    auto old = std::move(referenceOrder_);
    referenceOrder_.clear();
    for (auto* ref : old)
        FreeReference(ref);
    player_ = nullptr;
    processLists_.highActorHandles.clear();
    menuTarget_ = 0;
    // Every cell loads afresh; the references of those that were unloaded are in the save.
    unloaded_.clear();
    loadedCells_.clear();
    for (auto* form : dataHandler_.GetFormArray(RE::FormType::Cell))
        static_cast<RE::TESObjectCELL*>(form)->cellState = RE::TESObjectCELL::CellState::kNotLoaded;
    for (auto& r : save.references)
        Remake(r);
    for (std::size_t i = 0; i < listedReferences.size(); ++i) {
        auto& [list, at] = listedReferences[i];
        static_cast<std::vector<RE::TESForm*>&>(list->forms)[at] = Find(listedReferenceIDs[i]);
    }
    for (auto& [id, added] : save.lists)
        if (auto* list = Find(id) ? Find(id)->As<RE::BGSListForm>() : nullptr)
            list->Import(added);
    nextCreatedID_ = save.nextCreatedID;
}

void World::NewGame(const SaveGame& start) {
    RestoreSave(start);
    notifications_.clear();
    queuedNotifications_.clear();
    messageBoxes_.clear();
}

// --- Services --------------------------------------------------------------

RE::TESDataHandler* World::GetDataHandler() {
    return dataHandlerAvailable_ ? &dataHandler_ : nullptr;
}
RE::PlayerCharacter* World::GetPlayer() {
    return playerAvailable_ ? player_ : nullptr;
}
RE::ProcessLists* World::GetProcessLists() {
    return processListsAvailable_ ? &processLists_ : nullptr;
}
RE::ScriptEventSourceHolder* World::GetScriptEventSourceHolder() {
    return eventHolderAvailable_ ? &eventHolder_ : nullptr;
}
RE::BSTEventSource<RE::BGSActorCellEvent>* World::GetActorCellEventSource(RE::PlayerCharacter* player) {
    return player == player_ ? &actorCellSource_ : nullptr;
}

RE::TESForm* World::LookupFormByID(RE::FormID formID) {
    OnGameAccess();
    return Find(formID);
}

RE::TESObjectREFR* World::LookupReferenceByHandle(RE::RefHandle handle) {
    OnGameAccess();
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second;
}

void World::ShowMessageBox(const char* message) {
    OnGameAccess();
    messageBoxes_.emplace_back(message ? message : "");
}

void World::ExpireNotifications() {
    auto now = Now();
    while (!queuedNotifications_.empty() && queuedNotifications_.front().second + kNotificationShown <= now)
        queuedNotifications_.pop_front();
}

void World::ShowNotification(const char* message, const char*, bool cancelIfAlreadyQueued) {
    OnGameAccess();
    std::string text = message ? message : "";
    ExpireNotifications();
    if (cancelIfAlreadyQueued)
        for (auto& [queued, at] : queuedNotifications_)
            if (queued == text)
                return;
    queuedNotifications_.emplace_back(text, Now());
    notifications_.push_back(std::move(text));
}

void World::OnGameAccess() {
    if (!OnMainThread())
        counts_.offMainThread.fetch_add(1, std::memory_order_relaxed);
}

// --- Time ------------------------------------------------------------------

namespace {
// The delay of the last timer this thread waited out: work it hands to the
// main thread afterwards is that timer's.
thread_local std::chrono::milliseconds wokenByDelay{0};
} // namespace

class World::Timer final : public RE::GameTimer {
public:
    Timer(World& world, std::chrono::milliseconds deadline, std::chrono::milliseconds delay)
        : world_(world), deadline_(deadline), delay_(delay) {}
    ~Timer() override {
        std::lock_guard lock(world_.clockMutex_);
        world_.timers_.erase(world_.timers_.find(deadline_));
        ++world_.deferred_.timersEnded[delay_];
        world_.clockChanged_.notify_all();
    }
    void Wait() override {
        std::unique_lock lock(world_.clockMutex_);
        world_.clockChanged_.wait(lock, [&] { return world_.now_ >= deadline_; });
        wokenByDelay = delay_;
    }

private:
    World& world_;
    std::chrono::milliseconds deadline_;
    std::chrono::milliseconds delay_;
};

std::unique_ptr<RE::GameTimer> World::StartTimer(std::chrono::milliseconds delay) {
    std::lock_guard lock(clockMutex_);
    auto deadline = now_ + delay;
    timers_.insert(deadline);
    ++deferred_.timersStarted[delay];
    peakTimers_ = std::max(peakTimers_, timers_.size());
    return std::make_unique<Timer>(*this, deadline, delay);
}

World::DeferredWork World::Deferred() const {
    DeferredWork work;
    {
        std::lock_guard lock(clockMutex_);
        work.timersStarted = deferred_.timersStarted;
        work.timersEnded = deferred_.timersEnded;
    }
    std::lock_guard lock(taskMutex_);
    work.tasksRun = deferred_.tasksRun;
    work.tasksQueued = tasks_.size();
    return work;
}

std::chrono::milliseconds World::Now() const {
    std::lock_guard lock(clockMutex_);
    return now_;
}

std::size_t World::PendingTimers() const {
    std::lock_guard lock(clockMutex_);
    return timers_.size();
}

void World::QueueTask(std::function<void()> task) {
    std::lock_guard lock(taskMutex_);
    tasks_.emplace_back(wokenByDelay, std::move(task));
}

void World::RunTasks() {
    if (!OnMainThread())
        throw std::logic_error("tasks run on the main thread only");
    for (;;) {
        std::pair<std::chrono::milliseconds, std::function<void()>> task;
        {
            std::lock_guard lock(taskMutex_);
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task.second();
        std::lock_guard lock(taskMutex_);
        ++deferred_.tasksRun[task.first];
    }
}

void World::AdvanceTime(std::chrono::milliseconds delta) {
    std::unique_lock lock(clockMutex_);
    auto target = now_ + delta;
    for (;;) {
        // Step to the next deadline inside the span, so that a task started by
        // an earlier timer's work can still end within it.
        auto next = target;
        for (auto d : timers_)
            if (d > now_ && d < next) {
                next = d;
                break;
            }
        now_ = std::max(now_, next);
        clockChanged_.notify_all();
        // Every timer due by now has woken and handed its work over once it is gone.
        clockChanged_.wait(lock, [&] { return timers_.empty() || *timers_.begin() > now_; });
        lock.unlock();
        RunTasks();
        lock.lock();
        if (now_ >= target && (timers_.empty() || *timers_.begin() > now_))
            break;
    }
    lock.unlock();
    ExpireNotifications();
}

} // namespace sim
