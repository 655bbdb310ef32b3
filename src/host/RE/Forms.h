#pragma once
// Game forms as the plug-in sees them. The game owns every object here; the
// plug-in keeps plain pointers and frees none.

#include "RE/Core.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace RE {

enum class FormType : std::uint8_t {
    None = 0,
    Keyword = 4,
    Race = 14,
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
    PlacedHazard = 70,
    WorldSpace = 71,
    FormList = 91,
    Location = 104,
    SoundRecord = 0x80,
};

class BGSKeyword;
class TESObjectREFR;
class TESObjectCELL;
class TESBoundObject;

// Intrusive hold on a game object, as the game hands out references.
template <class T> class NiPointer {
public:
    NiPointer() = default;
    NiPointer(std::nullptr_t) {}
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

    // The loaded form with this ID, or none.
    static TESForm* LookupByID(FormID formID);
    template <class T> static T* LookupByID(FormID formID) {
        auto* form = LookupByID(formID);
        return form ? form->As<T>() : nullptr;
    }

    FormID GetFormID() const { return formID; }
    FormType GetFormType() const { return formType; }
    bool Is(FormType type) const { return formType == type; }
    std::uint32_t GetFormFlags() const { return formFlags; }
    bool IsDeleted() const { return (formFlags & kDeleted) != 0; }
    bool IsDisabled() const { return (formFlags & kDisabled) != 0; }
    // The game answers through a virtual call that only references override;
    // here the form type tells: references, actors, projectiles and hazards.
    TESObjectREFR* AsReference();
    const TESObjectREFR* AsReference() const;

    // Display name; empty when the form has no name component.
    const char* GetName() const { return fullName; }
    bool GetPlayable() const { return playable; }

    // Form-type checked downcast, the way the game tells its forms apart.
    template <class T> T* As() { return T::Matches(*this) ? static_cast<T*>(this) : nullptr; }
    template <class T> const T* As() const {
        return T::Matches(*this) ? static_cast<const T*>(this) : nullptr;
    }
    static bool Matches(const TESForm&) { return true; }

    FormID formID = 0;
    std::uint32_t formFlags = 0;
    // Text that outlives the form, as the game's pooled strings do.
    const char* fullName = "";
    FormType formType;
    bool playable = true;
};

// The keywords component of the forms that carry keywords: an array and its
// size, as the game lays it out. An array the component made itself (by
// adding) is its own to free; one written in from outside, as a loader does
// with memory that outlives the form, is not.
class BGSKeywordForm {
public:
    BGSKeywordForm() = default;
    BGSKeywordForm(const BGSKeywordForm&) = delete;
    BGSKeywordForm& operator=(const BGSKeywordForm&) = delete;
    virtual ~BGSKeywordForm();
    virtual bool HasKeyword(const BGSKeyword* keyword) const;
    // False, changing nothing, when the keyword is null or there already.
    bool AddKeyword(BGSKeyword* keyword);
    // True when any was added.
    bool AddKeywords(const std::vector<BGSKeyword*>& added);
    std::uint32_t GetNumKeywords() const { return numKeywords; }
    std::span<BGSKeyword*> GetKeywords() { return {keywords, numKeywords}; }
    std::span<BGSKeyword* const> GetKeywords() const { return {keywords, numKeywords}; }

    BGSKeyword** keywords = nullptr;
    std::uint32_t numKeywords = 0;

private:
    void Append(BGSKeyword* keyword);
    bool owned_ = false; // in the kit's padding after the size
};

template <class Self, FormType Type> class FormOf : public TESForm {
public:
    static constexpr FormType FORMTYPE = Type;
    FormOf() : TESForm(Type) {}
    static bool Matches(const TESForm& f) { return f.GetFormType() == Type; }
};

class BGSKeyword : public FormOf<BGSKeyword, FormType::Keyword> {
public:
    std::string editorID;
};

class TESRace : public FormOf<TESRace, FormType::Race>, public BGSKeywordForm {};

class BGSLocation : public FormOf<BGSLocation, FormType::Location>, public BGSKeywordForm {};

class BGSSoundDescriptorForm : public FormOf<BGSSoundDescriptorForm, FormType::SoundRecord> {};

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
    static constexpr FormType FORMTYPE = Type;
    BoundOf() : TESBoundObject(Type) {}
    static bool Matches(const TESForm& f) { return f.GetFormType() == Type; }
};

class TESObjectSTAT : public BoundOf<TESObjectSTAT, FormType::Static> {
public:
    const char* GetModel() const { return model.c_str(); }
    std::string model;
};

class TESObjectWEAP : public BoundOf<TESObjectWEAP, FormType::Weapon>, public BGSKeywordForm {
public:
    struct Data {
        enum class Flag : std::uint8_t { kNone = 0, kCantDrop = 1 << 3 };
        enum class Flag2 : std::uint16_t { kNone = 0, kBoundWeapon = 1 << 13 };
        stl::enumeration<Flag2, std::uint16_t> flags2;
        stl::enumeration<Flag, std::uint8_t> flags;
    };
    bool IsBound() const { return weaponData.flags2.any(Data::Flag2::kBoundWeapon); }
    Data weaponData;
};

class TESObjectARMO : public BoundOf<TESObjectARMO, FormType::Armor>, public BGSKeywordForm {
public:
    TESRace* race = nullptr;
};

class TESObjectBOOK : public BoundOf<TESObjectBOOK, FormType::Book>, public BGSKeywordForm {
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

class TESObjectMISC : public BoundOf<TESObjectMISC, FormType::Misc>, public BGSKeywordForm {};
class AlchemyItem : public BoundOf<AlchemyItem, FormType::AlchemyItem>, public BGSKeywordForm {};
class IngredientItem : public BoundOf<IngredientItem, FormType::Ingredient>, public BGSKeywordForm {};
class TESSoulGem : public BoundOf<TESSoulGem, FormType::SoulGem>, public BGSKeywordForm {};

// The fixed contents a container or actor base starts with.
struct ContainerObject {
    std::int32_t count = 0;
    TESBoundObject* obj = nullptr;
};

class TESContainer {
public:
    TESContainer() = default;
    TESContainer(const TESContainer&) = delete;
    TESContainer& operator=(const TESContainer&) = delete;
    virtual ~TESContainer() = default;

    void ForEachContainerObject(std::function<BSContainer::ForEachResult(ContainerObject&)> fn) const {
        for (std::uint32_t i = 0; i < numContainerObjects; ++i)
            if (auto* entry = containerObjects[i]; entry && fn(*entry) == BSContainer::ForEachResult::kStop)
                break;
    }

    // The game's own filling of the contents; slots may be empty, as the game leaves them.
    void AddObject(TESBoundObject* obj, std::int32_t count) {
        storage_.push_back(std::make_unique<ContainerObject>(ContainerObject{count, obj}));
        Slot(storage_.back().get());
    }
    void AddEmptySlot() { Slot(nullptr); }
    void ClearObjects() {
        slots_.clear();
        containerObjects = nullptr;
        numContainerObjects = 0;
    }

    ContainerObject** containerObjects = nullptr;
    std::uint32_t numContainerObjects = 0;

private:
    void Slot(ContainerObject* entry) {
        slots_.push_back(entry);
        containerObjects = slots_.data();
        numContainerObjects = static_cast<std::uint32_t>(slots_.size());
    }
    std::vector<ContainerObject*> slots_;
    std::vector<std::unique_ptr<ContainerObject>> storage_;
};

class TESObjectCONT : public BoundOf<TESObjectCONT, FormType::Container>, public TESContainer {};

class TESNPC : public BoundOf<TESNPC, FormType::NPC>, public TESContainer, public BGSKeywordForm {
public:
    TESRace* race = nullptr;
};

// The game's lock of a cell's references: the thread holding it may take it
// again; another waits.
class BSSpinLock {
public:
    void Lock() {
        mutex_.lock();
        holds_.fetch_add(1, std::memory_order_relaxed);
    }
    void Unlock() {
        holds_.fetch_sub(1, std::memory_order_relaxed);
        mutex_.unlock();
    }
    bool IsLocked() const { return holds_.load(std::memory_order_relaxed) != 0; }

private:
    std::recursive_mutex mutex_;
    std::atomic<std::uint32_t> holds_{0};
};

class TESObjectCELL : public FormOf<TESObjectCELL, FormType::Cell> {
public:
    static constexpr std::uint16_t kInterior = 1u << 0;
    // The game passes through more states between these two; the simulated
    // game keeps only whether the cell is attached (loaded around the player).
    enum class CellState : std::uint8_t { kNotLoaded = 0, kAttached = 7 };
    bool IsInteriorCell() const { return (cellFlags & kInterior) != 0; }
    bool IsAttached() const { return cellState == CellState::kAttached; }
    BGSLocation* GetLocation() const { return location; }
    // References in the order of the cell's set of them, until the callback
    // stops the walk; the cell's lock is held throughout.
    void ForEachReference(std::function<BSContainer::ForEachResult(TESObjectREFR*)> callback) const;

    std::uint16_t cellFlags = 0;
    CellState cellState = CellState::kNotLoaded;
    // Held while the cell's references are walked.
    mutable BSSpinLock spinLock;
    BGSLocation* location = nullptr;
    TESWorldSpace* worldSpace = nullptr;
    std::vector<TESObjectREFR*> references;
};

// A form list as the game keeps it, in three sections (the Creation Kit wiki,
// "AddForm - FormList", from the executable's code): the data file's entries
// at the front of `forms`; forms not created during play that scripts added,
// appended to `forms` and counted by `scriptAddedFormCount`; and forms created
// during play (form ID 0xFF......) that scripts added, by ID, in
// `scriptAddedTempForms`. A list never holds a form twice. Not known: whether
// the game's count also counts the temporary forms; it is taken to count the
// end of `forms` alone, the entries it says how many of.
class BGSListForm : public FormOf<BGSListForm, FormType::FormList> {
public:
    BGSListForm() { forms.CountAsListPart(this); }

    bool HasForm(const TESForm* form) const;
    bool HasForm(FormID formID) const;
    // Adds to the section the form's ID belongs to; a form already listed is not added again.
    void AddForm(TESForm* form);
    // Every entry of `forms`, then the temporary forms resolved by ID, until the callback stops it.
    void ForEachForm(std::function<BSContainer::ForEachResult(TESForm*)> callback) const;

    BSTArray<TESForm*> forms;                         // the data file's entries, then those scripts added
    BSTArray<FormID>* scriptAddedTempForms = nullptr; // created during play; none until the first such add
    std::uint32_t scriptAddedFormCount = 0;           // the entries at the end of `forms` that scripts added

    // --- The game's own side: the simulated game and tests, never the plug-in ---
    static bool IsCreatedDuringPlay(FormID formID) { return (formID >> 24) == 0xFF; }
    // The temporary forms' array, made on first use.
    BSTArray<FormID>& TempForms();
    std::size_t DataFileCount() const;
    // A data-file entry: it goes before the entries scripts added.
    void AddDataFileForm(TESForm* form);
    std::vector<FormID> DataFileIDs() const;
    // What scripts added: the end of `forms`, then the temporary forms.
    std::vector<FormID> AddedIDs() const;
    // Every entry, as ForEachForm walks them, without looking any up.
    std::vector<FormID> IDs() const;
    // Takes every added entry of the form out, as a script's RemoveAddedForm does.
    void RemoveAdded(FormID formID);
    // Back to the data file's entries alone, as a load starts a list.
    void RevertToDataFile();
    // A save's entries imported after the data file's, skipping any the list
    // holds: the same function as AddForm does it, so each joins its section.
    // An ID that resolves to nothing stays only as a temporary form's, which
    // the game keeps by ID; an entry of `forms` is a form and cannot outlive it.
    // (Assumed: the wiki says how a load imports, not what it does with an ID
    // whose form is gone.)
    void Import(const std::vector<FormID>& ids);

private:
    void Insert(TESForm& form);
    std::unique_ptr<BSTArray<FormID>> temp_;
};

class TESFile {
public:
    static constexpr std::uint32_t kSmallFile = 0x200;
    // Light files share load index 0xFE and are told apart by their own index.
    bool IsLight() const { return (recordFlags & kSmallFile) != 0; }
    std::uint8_t GetCompileIndex() const { return compileIndex; }
    std::uint16_t GetSmallFileCompileIndex() const { return smallFileCompileIndex; }
    // The load-order ID of one of the file's own forms.
    FormID FullID(FormID localFormID) const {
        return IsLight()
                   ? 0xFE000000u | (static_cast<FormID>(smallFileCompileIndex) << 12) | (localFormID & 0xFFF)
                   : (static_cast<FormID>(compileIndex) << 24) | (localFormID & 0x00FFFFFF);
    }

    std::string fileName;
    std::uint32_t recordFlags = 0;
    std::uint8_t compileIndex = 0;
    std::uint16_t smallFileCompileIndex = 0;
};

class TESDataHandler {
public:
    static TESDataHandler* GetSingleton();

    // A form of a plug-in file by its local ID, or none when the file is not
    // loaded or defines no such form.
    TESForm* LookupForm(FormID localFormID, std::string_view fileName) const;
    template <class T> T* LookupForm(FormID localFormID, std::string_view fileName) const {
        auto* form = LookupForm(localFormID, fileName);
        return form ? form->As<T>() : nullptr;
    }
    const TESFile* LookupLoadedModByName(std::string_view fileName) const;

    // Every loaded form of one type, in load order.
    template <class T> class FormArray {
    public:
        explicit FormArray(const std::vector<TESForm*>& forms) : forms_(forms) {}
        class iterator {
        public:
            explicit iterator(std::vector<TESForm*>::const_iterator it) : it_(it) {}
            T* operator*() const { return static_cast<T*>(*it_); }
            iterator& operator++() {
                ++it_;
                return *this;
            }
            bool operator==(const iterator&) const = default;

        private:
            std::vector<TESForm*>::const_iterator it_;
        };
        iterator begin() const { return iterator(forms_.begin()); }
        iterator end() const { return iterator(forms_.end()); }
        std::size_t size() const { return forms_.size(); }
        bool empty() const { return forms_.empty(); }

    private:
        const std::vector<TESForm*>& forms_;
    };
    template <class T> FormArray<T> GetFormArray() const { return FormArray<T>(GetFormArray(T::FORMTYPE)); }
    const std::vector<TESForm*>& GetFormArray(FormType type) const;

    std::vector<std::unique_ptr<TESFile>> files;
    // One array per form type, as the game keeps them.
    std::array<std::vector<TESForm*>, 256> formArrays;
};

} // namespace RE
