#pragma once
// Game forms as the plug-in sees them. The game owns every object here; the
// plug-in keeps plain pointers and frees none.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace RE {

using FormID = std::uint32_t;

enum class FormType : std::uint8_t {
    None = 0,
    Keyword = 4,
    Race = 10,
    Armor = 26,
    Book = 27,
    Container = 28,
    Ingredient = 30,
    Misc = 32,
    Static = 34,
    Weapon = 41,
    NPC = 43,
    AlchemyItem = 46,
    SoulGem = 52,
    Cell = 60,
    Reference = 61,
    ActorCharacter = 62,
    ProjectileMissile = 63,
    ReferenceLast = 70,
    WorldSpace = 71,
    FormList = 91,
    Location = 104,
    SoundDescriptor = 130,
};

inline constexpr FormID kPlayerFormID = 0x14;

class BGSKeyword;
class TESObjectREFR;
class TESObjectCELL;
class TESBoundObject;
class GameRuntime;

namespace detail {
// The running game this binary talks to; bound by SKSE::Init in the plug-in
// and by the game itself in the simulator.
GameRuntime* Runtime();
void BindRuntime(GameRuntime* runtime);
} // namespace detail

// Intrusive hold on a game object, as the game hands out references.
template <class T> class NiPointer {
public:
    NiPointer() = default;
    explicit NiPointer(T* p) : ptr_(p) { Acquire(); }
    NiPointer(const NiPointer& o) : ptr_(o.ptr_) { Acquire(); }
    NiPointer(NiPointer&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)) {}
    template <class U> NiPointer(const NiPointer<U>& o) : ptr_(o.get()) { Acquire(); }
    ~NiPointer() { Release(); }
    NiPointer& operator=(NiPointer o) noexcept {
        std::swap(ptr_, o.ptr_);
        return *this;
    }
    void reset() {
        Release();
        ptr_ = nullptr;
    }
    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    T& operator*() const { return *ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    void Acquire() {
        if (ptr_)
            ptr_->IncRefCount();
    }
    void Release() {
        if (ptr_)
            ptr_->DecRefCount();
    }
    T* ptr_ = nullptr;
};

class TESForm {
public:
    static constexpr std::uint32_t kDeleted = 1u << 5;
    static constexpr std::uint32_t kDisabled = 1u << 11;

    TESForm(FormType type) : formType(type) {}
    virtual ~TESForm() = default;
    TESForm(const TESForm&) = delete;
    TESForm& operator=(const TESForm&) = delete;

    FormID GetFormID() const { return formID; }
    FormType GetFormType() const { return formType; }
    bool Is(FormType type) const { return formType == type; }
    std::uint32_t GetFormFlags() const { return formFlags; }
    bool IsDeleted() const { return (formFlags & kDeleted) != 0; }
    bool IsDisabled() const { return (formFlags & kDisabled) != 0; }
    bool IsReference() const {
        auto t = static_cast<std::uint8_t>(formType);
        return t >= static_cast<std::uint8_t>(FormType::Reference) &&
               t <= static_cast<std::uint8_t>(FormType::ReferenceLast);
    }

    // Display name; empty when the form has no name component.
    const char* GetName() const { return fullName.c_str(); }
    bool GetPlayable() const { return playable; }

    bool HasKeyword(const BGSKeyword* keyword) const;
    std::uint32_t GetNumKeywords() const { return static_cast<std::uint32_t>(keywords.size()); }

    // Form-type checked downcast, the way the game tells its forms apart.
    template <class T> T* As() { return T::Matches(*this) ? static_cast<T*>(this) : nullptr; }
    template <class T> const T* As() const {
        return T::Matches(*this) ? static_cast<const T*>(this) : nullptr;
    }
    static bool Matches(const TESForm&) { return true; }

    FormID formID = 0;
    FormType formType;
    std::uint32_t formFlags = 0;
    std::string fullName;
    bool playable = true;
    std::vector<BGSKeyword*> keywords;
};

template <class Self, FormType Type> class FormOf : public TESForm {
public:
    static constexpr FormType kType = Type;
    FormOf() : TESForm(Type) {}
    static bool Matches(const TESForm& f) { return f.GetFormType() == Type; }
};

class BGSKeyword : public FormOf<BGSKeyword, FormType::Keyword> {
public:
    std::string editorID;
};

class TESRace : public FormOf<TESRace, FormType::Race> {};

class BGSLocation : public FormOf<BGSLocation, FormType::Location> {};

class BGSSoundDescriptorForm : public FormOf<BGSSoundDescriptorForm, FormType::SoundDescriptor> {};

class TESWorldSpace : public FormOf<TESWorldSpace, FormType::WorldSpace> {};

// Anything that can be placed in the world or held in an inventory.
class TESBoundObject : public TESForm {
public:
    using TESForm::TESForm;
    static bool Matches(const TESForm& f) {
        switch (f.GetFormType()) {
        case FormType::Armor:
        case FormType::Book:
        case FormType::Container:
        case FormType::Ingredient:
        case FormType::Misc:
        case FormType::Static:
        case FormType::Weapon:
        case FormType::NPC:
        case FormType::AlchemyItem:
        case FormType::SoulGem:
            return true;
        default:
            return false;
        }
    }
};

template <class Self, FormType Type> class BoundOf : public TESBoundObject {
public:
    static constexpr FormType kType = Type;
    BoundOf() : TESBoundObject(Type) {}
    static bool Matches(const TESForm& f) { return f.GetFormType() == Type; }
};

class TESObjectSTAT : public BoundOf<TESObjectSTAT, FormType::Static> {
public:
    const char* GetModel() const { return model.c_str(); }
    std::string model;
};

class TESObjectWEAP : public BoundOf<TESObjectWEAP, FormType::Weapon> {
public:
    struct Data {
        std::uint8_t flags = 0;   // first flag set; 0x08 cannot drop
        std::uint16_t flags2 = 0; // second flag set; 0x2000 bound weapon
    };
    static constexpr std::uint8_t kCantDrop = 0x08;
    static constexpr std::uint16_t kBoundWeapon = 0x2000;
    bool IsBound() const { return (weaponData.flags2 & kBoundWeapon) != 0; }
    bool IsCantDrop() const { return (weaponData.flags & kCantDrop) != 0; }
    Data weaponData;
};

class TESObjectARMO : public BoundOf<TESObjectARMO, FormType::Armor> {
public:
    TESRace* race = nullptr;
};

class TESObjectBOOK : public BoundOf<TESObjectBOOK, FormType::Book> {
public:
    static constexpr std::uint8_t kTeachesSpell = 0x04;
    bool TeachesSpell() const { return (data.flags & kTeachesSpell) != 0; }
    struct Data {
        std::uint8_t flags = 0;
    };
    Data data;
    TESObjectSTAT* inventoryModel = nullptr;
    BGSSoundDescriptorForm* pickupSound = nullptr;
};

class TESObjectMISC : public BoundOf<TESObjectMISC, FormType::Misc> {};
class AlchemyItem : public BoundOf<AlchemyItem, FormType::AlchemyItem> {};
class IngredientItem : public BoundOf<IngredientItem, FormType::Ingredient> {};
class TESSoulGem : public BoundOf<TESSoulGem, FormType::SoulGem> {};

// The fixed contents a container or actor base starts with.
struct ContainerObject {
    std::int32_t count = 0;
    TESBoundObject* obj = nullptr;
};

struct TESContainer {
    // Slots may be empty (null), as the game leaves them.
    std::vector<ContainerObject*> entries;
    std::vector<std::unique_ptr<ContainerObject>> storage;
    void Add(TESBoundObject* obj, std::int32_t count) {
        storage.push_back(std::make_unique<ContainerObject>(ContainerObject{count, obj}));
        entries.push_back(storage.back().get());
    }
    void AddEmptySlot() { entries.push_back(nullptr); }
};

class TESObjectCONT : public BoundOf<TESObjectCONT, FormType::Container> {
public:
    TESContainer container;
};

class TESNPC : public BoundOf<TESNPC, FormType::NPC> {
public:
    TESRace* race = nullptr;
    TESContainer container;
};

// The base container of a container or actor base, or none.
TESContainer* GetBaseContainer(TESBoundObject* base);

class TESObjectCELL : public FormOf<TESObjectCELL, FormType::Cell> {
public:
    static constexpr std::uint16_t kInterior = 1u << 0;
    bool IsInteriorCell() const { return (cellFlags & kInterior) != 0; }
    BGSLocation* GetLocation() const { return location; }
    // References in the cell's own order; the callback returns false to stop.
    void ForEachReference(const std::function<bool(TESObjectREFR&)>& callback) const;

    std::uint16_t cellFlags = 0;
    BGSLocation* location = nullptr;
    TESWorldSpace* worldSpace = nullptr;
    std::vector<TESObjectREFR*> references;
};

enum class BSContainerForEachResult { kContinue, kStop };

class BGSListForm : public FormOf<BGSListForm, FormType::FormList> {
public:
    bool HasForm(const TESForm* form) const;
    void AddForm(TESForm* form);
    void RemoveAddedForm(TESForm* form);
    void Revert();
    // Data-file forms first, then run-time IDs resolved by ID.
    void ForEachForm(const std::function<BSContainerForEachResult(TESForm&)>& callback) const;
    // The same walk by form ID, with nothing looked up; run-time IDs whose form
    // is gone are passed too. The callback must not change the list.
    void ForEachFormID(const std::function<BSContainerForEachResult(FormID)>& callback) const;

    std::vector<TESForm*> forms;              // from the data file; never changed at run time
    std::vector<FormID> scriptAddedTempForms; // added at run time
};

} // namespace RE
