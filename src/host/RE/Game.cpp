#include "RE/Skyrim.h"

#include <algorithm>
#include <thread>

namespace RE {

namespace detail {
namespace {
std::atomic<GameRuntime*> boundRuntime{nullptr};
}
GameRuntime* Runtime() {
    return boundRuntime.load(std::memory_order_acquire);
}
void BindRuntime(GameRuntime* runtime) {
    boundRuntime.store(runtime, std::memory_order_release);
}
} // namespace detail

namespace {
GameRuntime* Game() {
    return detail::Runtime();
}
void Access() {
    if (auto* game = Game())
        game->OnGameAccess();
}
template <class F> void Count(F field) {
    if (auto* game = Game())
        (game->Counts().*field).fetch_add(1, std::memory_order_relaxed);
}
void Scanned(std::size_t entries) {
    if (auto* game = Game())
        game->Counts().listEntriesScanned.fetch_add(entries, std::memory_order_relaxed);
}
// A list is searched entry by entry, the data file's forms first.
bool Search(const BGSListForm& list, const TESForm* form) {
    auto f = std::find(list.forms.begin(), list.forms.end(), form);
    if (f != list.forms.end()) {
        Scanned(static_cast<std::size_t>(f - list.forms.begin()) + 1);
        return true;
    }
    auto& added = list.scriptAddedTempForms;
    auto a = std::find(added.begin(), added.end(), form->GetFormID());
    bool found = a != added.end();
    Scanned(list.forms.size() + static_cast<std::size_t>(a - added.begin()) + (found ? 1 : 0));
    return found;
}
// A walk of the whole list: counted, and its length kept if it is the longest.
void StartWalk(const BGSListForm& list) {
    Access();
    Count(&GameCallCounts::listForEach);
    if (auto* game = Game()) {
        auto& longest = game->Counts().listLongestWalk;
        std::uint64_t length = list.forms.size() + list.scriptAddedTempForms.size();
        for (auto seen = longest.load(std::memory_order_relaxed);
             seen < length && !longest.compare_exchange_weak(seen, length, std::memory_order_relaxed);)
            ;
    }
}
} // namespace

void GameCallCounts::Reset() {
    for (auto* c : {&listHasForm, &listForEach, &listAdd, &listRemove, &listRevert, &inventoryRead,
                    &containerAdd, &containerRemove, &formLookup, &handleLookup, &inventoryCount,
                    &listLongestWalk, &listEntriesScanned, &offMainThread})
        c->store(0);
}

bool TESForm::HasKeyword(const BGSKeyword* keyword) const {
    if (!keyword)
        return false;
    for (auto* k : keywords)
        if (k == keyword)
            return true;
    return false;
}

TESContainer* GetBaseContainer(TESBoundObject* base) {
    if (!base)
        return nullptr;
    if (auto* cont = base->As<TESObjectCONT>())
        return &cont->container;
    if (auto* npc = base->As<TESNPC>())
        return &npc->container;
    return nullptr;
}

void TESObjectCELL::ForEachReference(const std::function<bool(TESObjectREFR&)>& callback) const {
    Access();
    for (auto* ref : references)
        if (ref && !callback(*ref))
            return;
}

bool BGSListForm::HasForm(const TESForm* form) const {
    Access();
    Count(&GameCallCounts::listHasForm);
    return form && Search(*this, form);
}

void BGSListForm::AddForm(TESForm* form) {
    Access();
    Count(&GameCallCounts::listAdd);
    if (!form || Search(*this, form))
        return;
    scriptAddedTempForms.push_back(form->GetFormID());
}

void BGSListForm::RemoveAddedForm(TESForm* form) {
    Access();
    Count(&GameCallCounts::listRemove);
    if (!form)
        return;
    Scanned(scriptAddedTempForms.size());
    std::erase(scriptAddedTempForms, form->GetFormID());
}

void BGSListForm::Revert() {
    Access();
    Count(&GameCallCounts::listRevert);
    scriptAddedTempForms.clear();
}

void BGSListForm::ForEachForm(const std::function<BSContainerForEachResult(TESForm&)>& callback) const {
    StartWalk(*this);
    std::size_t visited = 0;
    for (auto* f : forms) {
        ++visited;
        if (f && callback(*f) == BSContainerForEachResult::kStop) {
            Scanned(visited);
            return;
        }
    }
    // The callback may change the list; walk what was there when it started.
    auto added = scriptAddedTempForms;
    for (auto id : added) {
        ++visited;
        auto* form = Game() ? Game()->LookupFormByID(id) : nullptr;
        if (form && callback(*form) == BSContainerForEachResult::kStop)
            break;
    }
    Scanned(visited);
}

void BGSListForm::ForEachFormID(const std::function<BSContainerForEachResult(FormID)>& callback) const {
    StartWalk(*this);
    std::size_t visited = 0;
    for (auto* f : forms) {
        ++visited;
        if (f && callback(f->GetFormID()) == BSContainerForEachResult::kStop) {
            Scanned(visited);
            return;
        }
    }
    for (auto id : scriptAddedTempForms) {
        ++visited;
        if (callback(id) == BSContainerForEachResult::kStop)
            break;
    }
    Scanned(visited);
}

namespace {
InventoryChanges* ChangesOf(TESObjectREFR& ref) {
    Access();
    if (!ref.inventoryChanges && Game())
        return Game()->CreateInventoryChanges(ref);
    return ref.inventoryChanges.get();
}
} // namespace

InventoryChanges* TESObjectREFR::GetInventoryChanges() {
    Count(&GameCallCounts::inventoryCount);
    return ChangesOf(*this);
}

TESObjectREFR::InventoryItemMap TESObjectREFR::GetInventory(const InventoryFilter& filter) {
    Access();
    Count(&GameCallCounts::inventoryRead);
    InventoryItemMap result;
    if (auto* changes = ChangesOf(*this)) {
        for (auto& entry : changes->entryList) {
            if (!entry || !entry->object)
                continue;
            if (filter && !filter(*entry->object))
                continue;
            auto& slot = result[entry->object];
            slot.first += entry->countDelta;
            slot.second = entry.get();
        }
    }
    if (auto* container = GetBaseContainer(GetBaseObject())) {
        for (auto* c : container->entries) {
            if (!c || !c->obj)
                continue;
            auto it = result.find(c->obj);
            if (it == result.end()) {
                if (filter && !filter(*c->obj))
                    continue;
                it = result.emplace(c->obj, std::pair<std::int32_t, const InventoryEntryData*>{0, nullptr})
                         .first;
            }
            it->second.first += c->count;
        }
    }
    return result;
}

void TESObjectREFR::AddObjectToContainer(TESBoundObject* obj, ExtraDataList* extra, std::int32_t count,
                                         TESObjectREFR* fromRefr) {
    Count(&GameCallCounts::containerAdd);
    if (auto* game = Game())
        game->AddObjectToContainer(*this, obj, extra, count, fromRefr);
}

RefHandle TESObjectREFR::RemoveItem(TESBoundObject* obj, std::int32_t count, ITEM_REMOVE_REASON reason,
                                    ExtraDataList* extra, TESObjectREFR* moveToRef, const NiPoint3* dropLoc,
                                    const NiPoint3* rotate) {
    Count(&GameCallCounts::containerRemove);
    if (auto* game = Game())
        return game->RemoveItem(*this, obj, count, reason, extra, moveToRef, dropLoc, rotate);
    return 0;
}

NiPointer<TESObjectREFR> TESObjectREFR::PlaceObjectAtMe(TESBoundObject* base, bool forcePersist) {
    auto* game = Game();
    return NiPointer<TESObjectREFR>(game ? game->PlaceObjectAtMe(*this, base, forcePersist) : nullptr);
}

void TESObjectREFR::Disable() {
    if (auto* game = Game())
        game->Disable(*this);
}

PlayerCharacter* PlayerCharacter::GetSingleton() {
    return Game() ? Game()->GetPlayer() : nullptr;
}

BSTEventSource<BGSActorCellEvent>* PlayerCharacter::AsBGSActorCellEventSource() {
    return Game() ? Game()->GetActorCellEventSource(this) : nullptr;
}

ProcessLists* ProcessLists::GetSingleton() {
    return Game() ? Game()->GetProcessLists() : nullptr;
}

NiPointer<TESObjectREFR> LookupReferenceByHandle(RefHandle handle) {
    Count(&GameCallCounts::handleLookup);
    auto* game = Game();
    return NiPointer<TESObjectREFR>(game && handle ? game->LookupReferenceByHandle(handle) : nullptr);
}

NiPointer<Actor> LookupActorByHandle(RefHandle handle) {
    auto ref = LookupReferenceByHandle(handle);
    return NiPointer<Actor>(ref ? ref->As<Actor>() : nullptr);
}

TESForm* LookupFormByID(FormID formID) {
    Count(&GameCallCounts::formLookup);
    auto* game = Game();
    return game ? game->LookupFormByID(formID) : nullptr;
}

TESDataHandler* TESDataHandler::GetSingleton() {
    return Game() ? Game()->GetDataHandler() : nullptr;
}

const TESFile* TESDataHandler::LookupLoadedModByName(std::string_view fileName) const {
    for (auto& file : files) {
        if (file->fileName.size() != fileName.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < fileName.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(file->fileName[i])) ==
                   std::tolower(static_cast<unsigned char>(fileName[i]));
        if (same)
            return file.get();
    }
    return nullptr;
}

TESForm* TESDataHandler::LookupForm(FormID localFormID, std::string_view fileName) const {
    auto* file = LookupLoadedModByName(fileName);
    if (!file)
        return nullptr;
    FormID full = (static_cast<FormID>(file->compileIndex) << 24) | (localFormID & 0x00FFFFFF);
    return RE::LookupFormByID(full);
}

const std::vector<TESForm*>& TESDataHandler::GetFormArray(FormType type) const {
    static const std::vector<TESForm*> none;
    auto it = formArrays.find(type);
    return it == formArrays.end() ? none : it->second;
}

ScriptEventSourceHolder* ScriptEventSourceHolder::GetSingleton() {
    return Game() ? Game()->GetScriptEventSourceHolder() : nullptr;
}

UI* UI::GetSingleton() {
    return Game() ? Game()->GetUI() : nullptr;
}

RefHandle ContainerMenu::GetTargetRefHandle() {
    return Game() ? Game()->GetContainerMenuTarget() : 0;
}

void DebugMessageBox(const char* message) {
    if (auto* game = Game())
        game->ShowMessageBox(message);
}

void DebugNotification(const char* message, const char* sound, bool cancelIfAlreadyQueued) {
    if (auto* game = Game())
        game->ShowNotification(message, sound, cancelIfAlreadyQueued);
}

namespace {
class SleepingTimer final : public GameTimer {
public:
    explicit SleepingTimer(std::chrono::milliseconds delay)
        : deadline_(std::chrono::steady_clock::now() + delay) {}
    void Wait() override { std::this_thread::sleep_until(deadline_); }

private:
    std::chrono::steady_clock::time_point deadline_;
};
} // namespace

std::unique_ptr<GameTimer> StartGameTimer(std::chrono::milliseconds delay) {
    if (auto* game = Game())
        return game->StartTimer(delay);
    return std::make_unique<SleepingTimer>(delay);
}

namespace BSScript {
const char* TypeName(TypeCode type) {
    switch (type) {
    case TypeCode::None:
        return "None";
    case TypeCode::Bool:
        return "Bool";
    case TypeCode::Int:
        return "Int";
    case TypeCode::ObjectReference:
        return "ObjectReference";
    case TypeCode::ActorArray:
        return "Actor[]";
    }
    return "?";
}
} // namespace BSScript

} // namespace RE
