#pragma once
// Placed objects, inventories and actors.

#include "RE/Forms.h"

#include <optional>
#include <unordered_map>
#include <utility>

namespace RE {

struct NiPoint3 {
    float x = 0, y = 0, z = 0;
    bool operator==(const NiPoint3&) const = default;
};

enum class ExtraDataType : std::uint8_t {
    LeveledItem = 0x2E,
};

class ExtraDataList {
public:
    bool HasType(ExtraDataType type) const {
        for (auto t : types)
            if (t == type)
                return true;
        return false;
    }
    std::vector<ExtraDataType> types;
};

class InventoryEntryData {
public:
    InventoryEntryData(TESBoundObject* obj, std::int32_t delta) : object(obj), countDelta(delta) {}
    // A copy owns copies of the extra data, as the game's copy does.
    InventoryEntryData(const InventoryEntryData& other) : object(other.object), countDelta(other.countDelta) {
        for (auto& list : other.extraLists)
            if (list)
                extraLists.push_back(std::make_unique<ExtraDataList>(*list));
    }
    InventoryEntryData& operator=(const InventoryEntryData&) = delete;
    TESBoundObject* GetObject() { return object; }
    const TESBoundObject* GetObject() const { return object; }
    bool IsLeveled() const {
        for (auto& list : extraLists)
            if (list && list->HasType(ExtraDataType::LeveledItem))
                return true;
        return false;
    }

    TESBoundObject* object;
    std::int32_t countDelta;
    std::vector<std::unique_ptr<ExtraDataList>> extraLists;
};

class InventoryChanges {
public:
    InventoryChanges() : entryList(&entries_) {}
    InventoryChanges(const InventoryChanges&) = delete;
    InventoryChanges& operator=(const InventoryChanges&) = delete;
    // The changes own their entries.
    ~InventoryChanges() {
        for (auto* entry : entries_)
            delete entry;
    }
    // The game's own lookup of an object's first entry. A long-played player
    // holds tens of thousands: past a few, an index of the first entries,
    // extended by what was appended since and made anew when entries went.
    InventoryEntryData* Find(const TESBoundObject* obj) const {
        if (entries_.size() <= kScanned) {
            for (auto* e : entries_)
                if (e && e->object == obj)
                    return e;
            return nullptr;
        }
        if (entries_.size() < indexed_) {
            first_.clear();
            indexed_ = 0;
        }
        for (; indexed_ < entries_.size(); ++indexed_)
            if (auto* e = entries_[indexed_]; e && e->object)
                first_.emplace(e->object, e);
        auto it = first_.find(obj);
        return it == first_.end() ? nullptr : it->second;
    }
    // Takes an entry out and frees it, as the game drops an emptied one.
    void Erase(InventoryEntryData* entry) {
        std::erase(entries_, entry);
        delete entry;
        first_.clear();
        indexed_ = 0;
    }

    // Entries whose count fell to 0 stay, as the game keeps them.
    BSSimpleList<InventoryEntryData*>* entryList;

private:
    static constexpr std::size_t kScanned = 16;
    BSSimpleList<InventoryEntryData*> entries_;
    mutable std::unordered_map<const TESBoundObject*, InventoryEntryData*> first_;
    mutable std::size_t indexed_ = 0;
};

enum class ITEM_REMOVE_REASON : std::uint32_t { kRemove = 0 };

class TESObjectREFR;
class Actor;

// A handle the game resolves to a live object, or to nothing once it is gone.
template <class T> class BSPointerHandle {
public:
    using native_handle_type = std::uint32_t;
    BSPointerHandle() = default;
    // The game's own making of a handle from its number.
    explicit BSPointerHandle(native_handle_type handle) : handle_(handle) {}
    NiPointer<T> get() const;
    native_handle_type native_handle() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != 0; }
    void reset() noexcept { handle_ = 0; }
    friend bool operator==(const BSPointerHandle&, const BSPointerHandle&) = default;

private:
    native_handle_type handle_ = 0;
};
using ObjectRefHandle = BSPointerHandle<TESObjectREFR>;
using ActorHandle = BSPointerHandle<Actor>;

class TESObjectREFR : public TESForm {
public:
    using Count = std::int32_t;
    // Each object's count, with an entry of its own: a copy of its first change
    // entry (a delta of 0 for what only the base container holds).
    using InventoryItemMap = std::map<TESBoundObject*, std::pair<Count, std::unique_ptr<InventoryEntryData>>>;

    TESObjectREFR() : TESForm(FormType::Reference) {}
    explicit TESObjectREFR(FormType type) : TESForm(type) {}
    static bool Matches(const TESForm& f) { return f.AsReference() != nullptr; }

    // The reference a handle names, held until the pointer goes; none when stale.
    static NiPointer<TESObjectREFR> LookupByHandle(RefHandle handle);
    static bool LookupByHandle(RefHandle handle, NiPointer<TESObjectREFR>& out);

    TESBoundObject* GetBaseObject() { return data.objectReference; }
    const TESBoundObject* GetBaseObject() const { return data.objectReference; }
    // The contents the base object starts with, or none.
    TESContainer* GetContainer() const;
    TESObjectCELL* GetParentCell() const { return parentCell; }
    TESWorldSpace* GetWorldspace() const { return worldSpace; }
    const NiPoint3& GetPosition() const { return data.location; }
    const NiPoint3& GetAngle() const { return data.angle; }
    ObjectRefHandle GetHandle() const { return ObjectRefHandle(handle); }

    // The reference's change entries; the game creates them on first request.
    InventoryChanges* GetInventoryChanges(bool noInit = false);
    // Every object the reference holds: its first change entry's delta plus the
    // base container's count, which a leveled entry hides.
    InventoryItemMap GetInventory();
    InventoryItemMap GetInventory(std::function<bool(TESBoundObject&)> filter, bool noInit = false);

    void AddObjectToContainer(TESBoundObject* object, ExtraDataList* extraList, std::int32_t count,
                              TESObjectREFR* fromRefr);
    ObjectRefHandle RemoveItem(TESBoundObject* item, std::int32_t count, ITEM_REMOVE_REASON reason,
                               ExtraDataList* extraList, TESObjectREFR* moveToRef,
                               const NiPoint3* dropLoc = nullptr, const NiPoint3* rotate = nullptr);
    NiPointer<TESObjectREFR> PlaceObjectAtMe(TESBoundObject* baseToPlace, bool forcePersist) const;
    void Disable();

    void IncRefCount() { refCount.fetch_add(1, std::memory_order_relaxed); }
    void DecRefCount() { refCount.fetch_sub(1, std::memory_order_relaxed); }
    std::int32_t GetRefCount() const { return refCount.load(std::memory_order_relaxed); }

    struct Data {
        TESBoundObject* objectReference = nullptr;
        NiPoint3 location;
        NiPoint3 angle;
    };
    Data data;
    TESObjectCELL* parentCell = nullptr;
    TESWorldSpace* worldSpace = nullptr;
    bool persistent = false;
    RefHandle handle = 0;
    std::unique_ptr<InventoryChanges> inventoryChanges;
    std::atomic<std::int32_t> refCount{0};
};

// The reference a handle names; false and none when it is stale.
bool LookupReferenceByHandle(const RefHandle& handle, NiPointer<TESObjectREFR>& out);

class Actor : public TESObjectREFR {
public:
    static constexpr std::uint32_t kPlayerTeammate = 1u << 26;
    Actor() : TESObjectREFR(FormType::ActorCharacter) {}
    static bool Matches(const TESForm& f) { return f.GetFormType() == FormType::ActorCharacter; }
    bool IsPlayerTeammate() const { return (boolFlags & kPlayerTeammate) != 0; }
    TESNPC* GetActorBase() const {
        auto* base = data.objectReference;
        return base ? base->As<TESNPC>() : nullptr;
    }
    ActorHandle GetHandle() const { return ActorHandle(handle); }

    std::uint32_t boolFlags = 0;
};

template <class T> class BSTEventSource;
struct BGSActorCellEvent;

class PlayerCharacter : public Actor {
public:
    static PlayerCharacter* GetSingleton();
    BSTEventSource<BGSActorCellEvent>* AsBGSActorCellEventSource();
};

class ProcessLists {
public:
    static ProcessLists* GetSingleton();
    BSTArray<ActorHandle> highActorHandles;
};

template <> NiPointer<TESObjectREFR> BSPointerHandle<TESObjectREFR>::get() const;
template <> NiPointer<Actor> BSPointerHandle<Actor>::get() const;

inline const TESObjectREFR* TESForm::AsReference() const {
    auto t = static_cast<std::uint8_t>(formType);
    bool reference = t >= static_cast<std::uint8_t>(FormType::Reference) &&
                     t <= static_cast<std::uint8_t>(FormType::PlacedHazard);
    return reference ? static_cast<const TESObjectREFR*>(this) : nullptr;
}

inline TESObjectREFR* TESForm::AsReference() {
    return const_cast<TESObjectREFR*>(std::as_const(*this).AsReference());
}

} // namespace RE
