#pragma once
// The kinds of form the simulated game makes, in one table: the game's form
// type, the record signature of a data file, the word a scenario and the
// reports use, how the form is made and where its keywords are.

#include <RE/Skyrim.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace sim {

class World;

enum class FormKind {
    // The seven kinds an inventory holds, in the order the registry scans them.
    Weapon,
    Armor,
    Book,
    Misc,
    Potion,
    Ingredient,
    SoulGem,
    // Forms a scenario can also name.
    Keyword,
    Race,
    Npc,
    Container,
    Static,
    Sound,
    Location,
    List,
    // Forms only a data file gives.
    Cell,
    WorldSpace,
    Reference,
    Actor,
};

struct KindInfo {
    FormKind kind;
    RE::FormType type;
    std::uint32_t signature; // as the plug-in file reader packs it
    // A scenario's word for it, and how the tools name one; none for the kinds
    // a scenario cannot name.
    const char* word;
    const char* plural;
    // Makes an empty form of the kind with that ID; none for references,
    // which are placed, not made.
    RE::TESForm* (*make)(World& world, RE::FormID formID);
    // The keywords of a form of this kind; none for a kind that carries none.
    RE::BGSKeywordForm* (*keywords)(RE::TESForm& form);

    bool IsItem() const { return kind <= FormKind::SoulGem; }
};

// Every kind, in the enum's order.
std::span<const KindInfo> Kinds();
// The seven item kinds, in the registry's order.
std::span<const KindInfo> ItemKinds();

const KindInfo& InfoOf(FormKind kind);
// None for a type, signature or word no kind has.
const KindInfo* InfoOfType(RE::FormType type);
const KindInfo* InfoOfSignature(std::uint32_t signature);
const KindInfo* InfoOfWord(std::string_view word);

// The name a scenario and the tools give the kind ("weapon"); "form" for one
// a scenario cannot name.
const char* KindName(FormKind kind);
bool IsItemKind(FormKind kind);

} // namespace sim
