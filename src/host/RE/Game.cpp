#include "RE/Runtime.h"

#include <algorithm>
#include <thread>
#include <unordered_set>

namespace RE {

namespace detail {
namespace {
// Only the pointer is kept, so a runtime must outlive its binding. The release store pairs with
// the acquire load: a thread that sees the pointer also sees what was written to the runtime
// before it was bound.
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
template <class F> void CountCall(F field) {
    if (auto* game = Game())
        (game->Counts().*field).fetch_add(1, std::memory_order_relaxed);
}
void Scanned(std::size_t entries) {
    if (auto* game = Game())
        game->Counts().listEntriesScanned.fetch_add(entries, std::memory_order_relaxed);
}
// The list's own arrays, read by the game without counting each read twice.
template <class T> const std::vector<T>& Raw(const BSTArray<T>& array) {
    return array;
}
const std::vector<FormID>& AddedOf(const BGSListForm& list) {
    static const std::vector<FormID> none;
    return list.scriptAddedTempForms ? Raw(*list.scriptAddedTempForms) : none;
}
void Longest(std::uint64_t length) {
    if (auto* game = Game()) {
        auto& longest = game->Counts().listLongestWalk;
        for (auto seen = longest.load(std::memory_order_relaxed);
             seen < length && !longest.compare_exchange_weak(seen, length, std::memory_order_relaxed);)
            ;
    }
}
// A list is searched entry by entry, as the kit's HasForm does: `forms` by
// the form's address, then the temporary forms by ID.
bool Search(const BGSListForm& list, const TESForm& form) {
    auto& forms = Raw(list.forms);
    auto f = std::find(forms.begin(), forms.end(), &form);
    if (f != forms.end()) {
        Scanned(static_cast<std::size_t>(f - forms.begin()) + 1);
        return true;
    }
    auto& added = AddedOf(list);
    auto a = std::find(added.begin(), added.end(), form.GetFormID());
    bool found = a != added.end();
    Scanned(forms.size() + static_cast<std::size_t>(a - added.begin()) + (found ? 1 : 0));
    return found;
}
// A walk of the whole list: counted, and its length kept if it is the longest.
void StartWalk(const BGSListForm& list) {
    Access();
    CountCall(&GameCallCounts::listForEach);
    Longest(Raw(list.forms).size() + AddedOf(list).size());
}
} // namespace

void GameCallCounts::Reset() {
    for (auto* c :
         {&listHasForm, &listForEach, &listAdd, &listRemove, &listRevert, &inventoryRead, &containerAdd,
          &containerRemove, &formLookup, &handleLookup, &inventoryCount, &listLongestWalk,
          &listEntriesScanned, &offMainThread, &referencePlace, &referenceDisable, &changedInReferenceWalk})
        c->store(0);
}

namespace detail {
void CountListPartRead(std::size_t entries) {
    Access();
    Scanned(entries);
}
// The temporary forms' read that follows counts its own entries.
void CountListWalk(const BGSListForm& list) {
    StartWalk(list);
    Scanned(Raw(list.forms).size());
}
// BSTArray calls this before it erases, so `entries` is the size before the removal. Erasing a
// range counts as one removal, however many entries go.
void CountListPartErase(std::size_t entries) {
    Access();
    CountCall(&GameCallCounts::listRemove);
    Scanned(entries);
}
void CountListPartClear() {
    Access();
    CountCall(&GameCallCounts::listRevert);
}
} // namespace detail

BGSKeywordForm::~BGSKeywordForm() {
    if (owned_)
        delete[] keywords;
}

bool BGSKeywordForm::HasKeyword(const BGSKeyword* keyword) const {
    if (!keyword)
        return false;
    // Keywords match by address; two objects with the same editor ID are different keywords here.
    for (auto* k : GetKeywords())
        if (k == keyword)
            return true;
    return false;
}

// Each append moves the keywords to a new array one slot larger, so spans taken earlier from
// GetKeywords() no longer show the current keywords and may point to freed memory. Callers must
// rule out null and duplicates first.
void BGSKeywordForm::Append(BGSKeyword* keyword) {
    auto* array = new BGSKeyword*[numKeywords + 1];
    for (std::uint32_t i = 0; i < numKeywords; ++i)
        array[i] = keywords[i];
    array[numKeywords] = keyword;
    // Tested before owned_ is set below; the other order would free an array that was written in
    // from outside.
    if (owned_)
        delete[] keywords;
    keywords = array;
    ++numKeywords;
    owned_ = true;
}

bool BGSKeywordForm::AddKeyword(BGSKeyword* keyword) {
    if (!keyword || HasKeyword(keyword))
        return false;
    Append(keyword);
    return true;
}

bool BGSKeywordForm::AddKeywords(const std::vector<BGSKeyword*>& added) {
    bool any = false;
    // AddKeyword stands on the left of || so that it runs for every keyword; on the right it would
    // be skipped after the first success. A keyword repeated in `added` is refused the second
    // time.
    for (auto* keyword : added)
        any = AddKeyword(keyword) || any;
    return any;
}

TESForm* TESForm::LookupByID(FormID formID) {
    CountCall(&GameCallCounts::formLookup);
    auto* game = Game();
    return game ? game->LookupFormByID(formID) : nullptr;
}

// Only container and actor bases have fixed contents; any other base, or none, gives null.
TESContainer* TESObjectREFR::GetContainer() const {
    auto* base = data.objectReference;
    if (!base)
        return nullptr;
    if (auto* cont = base->As<TESObjectCONT>())
        return cont;
    if (auto* npc = base->As<TESNPC>())
        return npc;
    return nullptr;
}

namespace {
// The calls that change the game, as counted so far. A change counted while a
// walk's callback runs is one made inside the walk: in the game every such call
// sends its events to every other plug-in while the cell's lock is held. (A
// change made on another thread meanwhile counts too; the simulated game makes
// them all on its main thread.)
std::uint64_t GameChanges(const GameCallCounts& c) {
    std::uint64_t sum = 0;
    for (auto* counter : {&c.containerAdd, &c.containerRemove, &c.listAdd, &c.listRemove, &c.listRevert,
                          &c.referencePlace, &c.referenceDisable})
        sum += counter->load(std::memory_order_relaxed);
    return sum;
}

// A hash set's order: by a mix of each reference's form ID and the seed.
std::uint64_t Mixed(FormID id, std::uint64_t seed) {
    std::uint64_t x = (seed ^ id) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    return x ^ (x >> 29);
}
} // namespace

void TESObjectCELL::ForEachReference(
    std::function<BSContainer::ForEachResult(TESObjectREFR*)> callback) const {
    Access();
    auto* game = Game();
    spinLock.Lock();
    struct Unlock {
        BSSpinLock& lock;
        ~Unlock() { lock.Unlock(); }
    } unlock{spinLock};
    // The lock keeps the set as it is. A mixed order is a list of its own; the
    // placed order is walked in place, by index, so that a callback that
    // changes the set all the same never reads past its end, and a walk that
    // stops early costs no copy of the cell.
    std::vector<TESObjectREFR*> mixed;
    if (auto seed = game ? game->ReferenceWalkSeed() : 0) {
        std::vector<std::pair<std::uint64_t, TESObjectREFR*>> keyed;
        keyed.reserve(references.size());
        for (auto* ref : references)
            keyed.emplace_back(ref ? Mixed(ref->GetFormID(), seed) : 0, ref);
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [key, ref] : keyed)
            mixed.push_back(ref);
    }
    const auto& walked = mixed.empty() ? references : mixed;
    // Whatever changed the game from here to the walk's end changed it inside
    // the walk: the game's calls come from the main thread, which is in it.
    // Read once a walk, not once a reference, so that the count costs the
    // plug-in's measured work nothing that grows with the cell.
    struct Changes {
        GameRuntime* game;
        std::uint64_t before = game ? GameChanges(game->Counts()) : 0;
        ~Changes() {
            if (game)
                if (auto changes = GameChanges(game->Counts()) - before)
                    game->Counts().changedInReferenceWalk.fetch_add(changes, std::memory_order_relaxed);
        }
    } changes{game};
    for (std::size_t i = 0; i < walked.size(); ++i)
        if (auto* ref = walked[i]; ref && callback(ref) == BSContainer::ForEachResult::kStop)
            return;
}

bool BGSListForm::HasForm(const TESForm* form) const {
    Access();
    CountCall(&GameCallCounts::listHasForm);
    return form && Search(*this, *form);
}

// The kit looks the form up first: an ID whose form is gone is in no list.
bool BGSListForm::HasForm(FormID formID) const {
    Access();
    CountCall(&GameCallCounts::listHasForm);
    auto* form = Game() ? Game()->LookupFormByID(formID) : nullptr;
    return form && Search(*this, *form);
}

void BGSListForm::AddForm(TESForm* form) {
    Access();
    CountCall(&GameCallCounts::listAdd);
    if (!form || Search(*this, *form))
        return;
    Insert(*form);
}

namespace {
void Appended(const BGSListForm& list, FormID formID) {
    if (auto* game = Game())
        game->OnListAppended(list, formID);
}
} // namespace

void detail::ListPartRewritten(const BGSListForm& list) {
    if (auto* game = Game())
        game->OnListRewritten(list);
}

void BGSListForm::Insert(TESForm& form) {
    if (IsCreatedDuringPlay(form.GetFormID())) {
        static_cast<std::vector<FormID>&>(TempForms()).push_back(form.GetFormID());
    } else {
        static_cast<std::vector<TESForm*>&>(forms).push_back(&form);
        ++scriptAddedFormCount;
    }
    Appended(*this, form.GetFormID());
}

BSTArray<FormID>& BGSListForm::TempForms() {
    if (!scriptAddedTempForms) {
        temp_ = std::make_unique<BSTArray<FormID>>();
        temp_->CountAsListPart(nullptr, this);
        scriptAddedTempForms = temp_.get();
    }
    return *scriptAddedTempForms;
}

std::size_t BGSListForm::DataFileCount() const {
    auto size = Raw(forms).size();
    return scriptAddedFormCount < size ? size - scriptAddedFormCount : 0;
}

void BGSListForm::AddDataFileForm(TESForm* form) {
    auto& all = static_cast<std::vector<TESForm*>&>(forms);
    all.insert(all.begin() + static_cast<std::ptrdiff_t>(DataFileCount()), form);
    detail::ListPartRewritten(*this);
}

std::vector<FormID> BGSListForm::DataFileIDs() const {
    std::vector<FormID> ids;
    auto& all = Raw(forms);
    for (std::size_t i = 0; i < DataFileCount(); ++i)
        if (all[i])
            ids.push_back(all[i]->GetFormID());
    return ids;
}

std::vector<FormID> BGSListForm::AddedIDs() const {
    std::vector<FormID> ids;
    auto& all = Raw(forms);
    for (std::size_t i = DataFileCount(); i < all.size(); ++i)
        if (all[i])
            ids.push_back(all[i]->GetFormID());
    auto& temp = AddedOf(*this);
    ids.insert(ids.end(), temp.begin(), temp.end());
    return ids;
}

std::vector<FormID> BGSListForm::IDs() const {
    auto ids = DataFileIDs();
    auto added = AddedIDs();
    ids.insert(ids.end(), added.begin(), added.end());
    return ids;
}

void BGSListForm::RemoveAdded(FormID formID) {
    auto& all = static_cast<std::vector<TESForm*>&>(forms);
    auto first = all.begin() + static_cast<std::ptrdiff_t>(DataFileCount());
    auto gone =
        std::remove_if(first, all.end(), [&](const TESForm* f) { return f && f->GetFormID() == formID; });
    auto removed = static_cast<std::size_t>(all.end() - gone);
    scriptAddedFormCount -= static_cast<std::uint32_t>(removed);
    all.erase(gone, all.end());
    if (scriptAddedTempForms)
        removed += std::erase(static_cast<std::vector<FormID>&>(*scriptAddedTempForms), formID);
    if (removed)
        detail::ListPartRewritten(*this);
}

void BGSListForm::RevertToDataFile() {
    static_cast<std::vector<TESForm*>&>(forms).resize(DataFileCount());
    scriptAddedFormCount = 0;
    if (scriptAddedTempForms)
        static_cast<std::vector<FormID>&>(*scriptAddedTempForms).clear();
    detail::ListPartRewritten(*this);
}

void BGSListForm::Import(const std::vector<FormID>& ids) {
    // A save may hold tens of thousands of entries: one set for many, a search for a few.
    const bool bulk = ids.size() > 4;
    std::unordered_set<FormID> listed;
    if (bulk)
        for (auto id : IDs())
            listed.insert(id);
    auto holds = [&](FormID id, const TESForm* form) {
        if (bulk)
            return !listed.insert(id).second;
        auto& all = Raw(forms);
        auto& temp = AddedOf(*this);
        return (form && std::find(all.begin(), all.end(), form) != all.end()) ||
               std::find(temp.begin(), temp.end(), id) != temp.end();
    };
    for (auto id : ids) {
        auto* form = Game() ? Game()->LookupFormByID(id) : nullptr;
        if (holds(id, form))
            continue;
        if (form) {
            Insert(*form);
        } else if (IsCreatedDuringPlay(id)) {
            static_cast<std::vector<FormID>&>(TempForms()).push_back(id);
            Appended(*this, id);
        }
    }
}

void BGSListForm::ForEachForm(std::function<BSContainer::ForEachResult(TESForm*)> callback) const {
    StartWalk(*this);
    std::size_t visited = 0;
    // Scripts' adds may grow `forms` under the callback: go by index, no
    // further than the entries there when the walk started.
    auto& all = Raw(forms);
    for (std::size_t i = 0, n = all.size(); i < n && i < all.size(); ++i) {
        ++visited;
        if (auto* f = all[i]; f && callback(f) == BSContainer::ForEachResult::kStop) {
            Scanned(visited);
            return;
        }
    }
    // The callback may change the list; walk the temporary forms there when it started.
    auto added = AddedOf(*this);
    for (auto id : added) {
        ++visited;
        auto* form = Game() ? Game()->LookupFormByID(id) : nullptr;
        if (form && callback(form) == BSContainer::ForEachResult::kStop)
            break;
    }
    Scanned(visited);
}

namespace {
// With noInit set, a reference without a change record gives null; otherwise the runtime is asked
// to create one. GetInventory comes here directly, so that a read is not also counted as a
// GetInventoryChanges call.
InventoryChanges* ChangesOf(TESObjectREFR& ref, bool noInit) {
    Access();
    if (!ref.inventoryChanges && !noInit && Game())
        return Game()->CreateInventoryChanges(ref);
    return ref.inventoryChanges.get();
}
} // namespace

InventoryChanges* TESObjectREFR::GetInventoryChanges(bool noInit) {
    CountCall(&GameCallCounts::inventoryCount);
    return ChangesOf(*this, noInit);
}

TESObjectREFR::InventoryItemMap TESObjectREFR::GetInventory() {
    return GetInventory([](TESBoundObject&) { return true; });
}

// The kit's own listing (CommonLibSSE-NG src/RE/T/TESObjectREFR.cpp, 054cbcd),
// line for line: the first change entry of an object wins and its copy is
// kept; the base container's entries add to it, several of one object summed,
// unless that change entry is leveled, whose count is the whole count.
TESObjectREFR::InventoryItemMap TESObjectREFR::GetInventory(std::function<bool(TESBoundObject&)> filter,
                                                            bool noInit) {
    Access();
    CountCall(&GameCallCounts::inventoryRead);
    InventoryItemMap results;
    if (auto* changes = ChangesOf(*this, noInit); changes && changes->entryList) {
        for (auto* entry : static_cast<const std::vector<InventoryEntryData*>&>(*changes->entryList))
            if (entry && entry->object && filter(*entry->object))
                results.emplace(entry->object,
                                std::pair{entry->countDelta, std::make_unique<InventoryEntryData>(*entry)});
    }
    if (auto* container = GetContainer()) {
        const auto ignore = [&](TESBoundObject* object) {
            auto it = results.find(object);
            return it != results.end() && it->second.second && it->second.second->IsLeveled();
        };
        container->ForEachContainerObject([&](ContainerObject& c) {
            auto* obj = c.obj;
            if (obj && !ignore(obj) && filter(*obj)) {
                if (auto it = results.find(obj); it == results.end())
                    results.emplace(obj, std::pair{c.count, std::make_unique<InventoryEntryData>(obj, 0)});
                else
                    it->second.first += c.count;
            }
            return BSContainer::ForEachResult::kContinue;
        });
    }
    return results;
}

void TESObjectREFR::AddObjectToContainer(TESBoundObject* object, ExtraDataList* extraList, std::int32_t count,
                                         TESObjectREFR* fromRefr) {
    CountCall(&GameCallCounts::containerAdd);
    if (auto* game = Game())
        game->AddObjectToContainer(*this, object, extraList, count, fromRefr);
}

ObjectRefHandle TESObjectREFR::RemoveItem(TESBoundObject* item, std::int32_t count, ITEM_REMOVE_REASON reason,
                                          ExtraDataList* extraList, TESObjectREFR* moveToRef,
                                          const NiPoint3* dropLoc, const NiPoint3* rotate) {
    CountCall(&GameCallCounts::containerRemove);
    if (auto* game = Game())
        return ObjectRefHandle(
            game->RemoveItem(*this, item, count, reason, extraList, moveToRef, dropLoc, rotate));
    return {};
}

NiPointer<TESObjectREFR> TESObjectREFR::PlaceObjectAtMe(TESBoundObject* baseToPlace,
                                                        bool forcePersist) const {
    CountCall(&GameCallCounts::referencePlace);
    auto* game = Game();
    return NiPointer<TESObjectREFR>(
        game ? game->PlaceObjectAtMe(const_cast<TESObjectREFR&>(*this), baseToPlace, forcePersist) : nullptr);
}

void TESObjectREFR::Disable() {
    CountCall(&GameCallCounts::referenceDisable);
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

NiPointer<TESObjectREFR> TESObjectREFR::LookupByHandle(RefHandle handle) {
    CountCall(&GameCallCounts::handleLookup);
    auto* game = Game();
    // Handle 0 means no reference and never reaches the runtime, though the lookup is counted. The
    // returned pointer holds the reference for as long as it lives.
    return NiPointer<TESObjectREFR>(game && handle ? game->LookupReferenceByHandle(handle) : nullptr);
}

bool TESObjectREFR::LookupByHandle(RefHandle handle, NiPointer<TESObjectREFR>& out) {
    // `out` is overwritten on failure too, which lets go of whatever it held before.
    out = LookupByHandle(handle);
    return static_cast<bool>(out);
}

bool LookupReferenceByHandle(const RefHandle& handle, NiPointer<TESObjectREFR>& out) {
    return TESObjectREFR::LookupByHandle(handle, out);
}

template <> NiPointer<TESObjectREFR> BSPointerHandle<TESObjectREFR>::get() const {
    return TESObjectREFR::LookupByHandle(handle_);
}

template <> NiPointer<Actor> BSPointerHandle<Actor>::get() const {
    auto ref = TESObjectREFR::LookupByHandle(handle_);
    // A handle to a reference that is not an actor gives null, just as an unresolved one does.
    return NiPointer<Actor>(ref ? ref->As<Actor>() : nullptr);
}

TESDataHandler* TESDataHandler::GetSingleton() {
    return Game() ? Game()->GetDataHandler() : nullptr;
}

const TESFile* TESDataHandler::LookupLoadedModByName(std::string_view fileName) const {
    for (auto& file : files) {
        // Equal lengths keep the index below within both names.
        if (file->fileName.size() != fileName.size())
            continue;
        bool same = true;
        // Names match without regard to case. The casts matter because std::tolower is undefined
        // for negative char values.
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
    // FullID puts the file's place in the load order into the ID: local 0x801 becomes 0x05000801
    // in a full file at index 5, and 0xFE002801 in a light file at light index 2.
    return TESForm::LookupByID(file->FullID(localFormID));
}

const std::vector<TESForm*>& TESDataHandler::GetFormArray(FormType type) const {
    // The type is one byte wide and there are 256 arrays, so every value is a valid index; a type
    // with no loaded forms gives an empty array.
    return formArrays[static_cast<std::uint8_t>(type)];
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

namespace BSScript {
// Returns string literals, which callers must not free. A value without a case gives "?".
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
