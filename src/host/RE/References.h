#pragma once
// Placed objects, inventories and actors.

#include "RE/Forms.h"

#include <optional>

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
    TESBoundObject* GetObject() const { return object; }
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
    // Entries whose count fell to 0 stay, as the game keeps them.
    std::vector<std::unique_ptr<InventoryEntryData>> entryList;
    InventoryEntryData* Find(const TESBoundObject* obj) const {
        for (auto& e : entryList)
            if (e && e->object == obj)
                return e.get();
        return nullptr;
    }
};

enum class ITEM_REMOVE_REASON : std::uint32_t { kRemove = 0 };

using RefHandle = std::uint32_t;

class TESObjectREFR : public TESForm {
public:
    using InventoryItemMap = std::map<TESBoundObject*, std::pair<std::int32_t, const InventoryEntryData*>>;
    using InventoryFilter = std::function<bool(TESBoundObject&)>;

    TESObjectREFR() : TESForm(FormType::Reference) {}
    explicit TESObjectREFR(FormType type) : TESForm(type) {}
    static bool Matches(const TESForm& f) { return f.IsReference(); }

    TESBoundObject* GetBaseObject() const { return data.objectReference; }
    TESObjectCELL* GetParentCell() const { return parentCell; }
    TESWorldSpace* GetWorldspace() const { return worldSpace; }
    const NiPoint3& GetPosition() const { return data.location; }
    const NiPoint3& GetAngle() const { return data.angle; }
    RefHandle GetHandle() const { return handle; }

    // The reference's change entries; the game creates them on first request.
    InventoryChanges* GetInventoryChanges();
    // Every object the reference holds: base container count plus change delta.
    InventoryItemMap GetInventory(const InventoryFilter& filter = {});

    void AddObjectToContainer(TESBoundObject* obj, ExtraDataList* extra, std::int32_t count,
                              TESObjectREFR* fromRefr);
    RefHandle RemoveItem(TESBoundObject* obj, std::int32_t count, ITEM_REMOVE_REASON reason,
                         ExtraDataList* extra, TESObjectREFR* moveToRef, const NiPoint3* dropLoc = nullptr,
                         const NiPoint3* rotate = nullptr);
    NiPointer<TESObjectREFR> PlaceObjectAtMe(TESBoundObject* base, bool forcePersist);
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

class Actor : public TESObjectREFR {
public:
    static constexpr std::uint32_t kPlayerTeammate = 1u << 26;
    Actor() : TESObjectREFR(FormType::ActorCharacter) {}
    static bool Matches(const TESForm& f) { return f.GetFormType() == FormType::ActorCharacter; }
    bool IsPlayerTeammate() const { return (boolFlags & kPlayerTeammate) != 0; }
    TESNPC* GetActorBase() const { return GetBaseObject() ? GetBaseObject()->As<TESNPC>() : nullptr; }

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
    std::vector<RefHandle> highActorHandles;
};

// The reference a handle names, held until the pointer goes; none when stale.
NiPointer<TESObjectREFR> LookupReferenceByHandle(RefHandle handle);
NiPointer<Actor> LookupActorByHandle(RefHandle handle);

TESForm* LookupFormByID(FormID formID);
template <class T> T* LookupFormByID(FormID formID) {
    auto* form = LookupFormByID(formID);
    return form ? form->As<T>() : nullptr;
}

} // namespace RE
