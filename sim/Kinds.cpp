#include "Kinds.h"

#include "World.h"
#include "plugins/PluginFile.h"

#include <algorithm>
#include <array>
#include <utility>

namespace sim {

namespace {

using plugins::Sig;
using RE::FormType;

template <class T> RE::TESForm* Make(World& world, RE::FormID formID) {
    return world.CreateWithID<T>(formID);
}

// Called only with a form of the kind, which the table's lookup has told.
template <class T> RE::BGSKeywordForm* Keywords(RE::TESForm& form) {
    return &static_cast<T&>(form);
}

// clang-format off
constexpr std::array<KindInfo, 19> kKinds{{
    {FormKind::Weapon, FormType::Weapon, Sig("WEAP"), "weapon", "weapons",
     Make<RE::TESObjectWEAP>, Keywords<RE::TESObjectWEAP>},
    {FormKind::Armor, FormType::Armor, Sig("ARMO"), "armor", "armour",
     Make<RE::TESObjectARMO>, Keywords<RE::TESObjectARMO>},
    {FormKind::Book, FormType::Book, Sig("BOOK"), "book", "books",
     Make<RE::TESObjectBOOK>, Keywords<RE::TESObjectBOOK>},
    {FormKind::Misc, FormType::Misc, Sig("MISC"), "misc", "miscellaneous items",
     Make<RE::TESObjectMISC>, Keywords<RE::TESObjectMISC>},
    {FormKind::Potion, FormType::AlchemyItem, Sig("ALCH"), "potion", "potions",
     Make<RE::AlchemyItem>, Keywords<RE::AlchemyItem>},
    {FormKind::Ingredient, FormType::Ingredient, Sig("INGR"), "ingredient", "ingredients",
     Make<RE::IngredientItem>, Keywords<RE::IngredientItem>},
    {FormKind::SoulGem, FormType::SoulGem, Sig("SLGM"), "soulgem", "soul gems",
     Make<RE::TESSoulGem>, Keywords<RE::TESSoulGem>},
    {FormKind::Keyword, FormType::Keyword, Sig("KYWD"), "keyword", "keywords", Make<RE::BGSKeyword>, nullptr},
    {FormKind::Race, FormType::Race, Sig("RACE"), "race", "races", Make<RE::TESRace>, Keywords<RE::TESRace>},
    {FormKind::Npc, FormType::NPC, Sig("NPC_"), "npc", "npcs", Make<RE::TESNPC>, Keywords<RE::TESNPC>},
    {FormKind::Container, FormType::Container, Sig("CONT"), "container", "containers",
     Make<RE::TESObjectCONT>, nullptr},
    {FormKind::Static, FormType::Static, Sig("STAT"), "static", "statics", Make<RE::TESObjectSTAT>, nullptr},
    {FormKind::Sound, FormType::SoundRecord, Sig("SNDR"), "sound", "sounds",
     Make<RE::BGSSoundDescriptorForm>, nullptr},
    {FormKind::Location, FormType::Location, Sig("LCTN"), "location", "locations",
     Make<RE::BGSLocation>, Keywords<RE::BGSLocation>},
    {FormKind::List, FormType::FormList, Sig("FLST"), "list", "lists", Make<RE::BGSListForm>, nullptr},
    {FormKind::Cell, FormType::Cell, Sig("CELL"), nullptr, "cells", Make<RE::TESObjectCELL>, nullptr},
    {FormKind::WorldSpace, FormType::WorldSpace, Sig("WRLD"), nullptr, "worldspaces",
     Make<RE::TESWorldSpace>, nullptr},
    {FormKind::Reference, FormType::Reference, Sig("REFR"), nullptr, "references", nullptr, nullptr},
    {FormKind::Actor, FormType::ActorCharacter, Sig("ACHR"), nullptr, "actors", nullptr, nullptr},
}};
// clang-format on

constexpr bool InEnumOrder() {
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (static_cast<std::size_t>(kKinds[i].kind) != i)
            return false;
    return true;
}
static_assert(InEnumOrder(), "the table is indexed by the kind");

// Each form type's entry, or -1.
constexpr std::array<std::int8_t, 256> kByType = [] {
    std::array<std::int8_t, 256> at{};
    at.fill(-1);
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        at[static_cast<std::uint8_t>(kKinds[i].type)] = static_cast<std::int8_t>(i);
    return at;
}();

// The signatures in order, each with its entry.
constexpr std::array<std::pair<std::uint32_t, std::size_t>, kKinds.size()> kBySignature = [] {
    std::array<std::pair<std::uint32_t, std::size_t>, kKinds.size()> sorted{};
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        sorted[i] = {kKinds[i].signature, i};
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}();

} // namespace

std::span<const KindInfo> Kinds() {
    return kKinds;
}

std::span<const KindInfo> ItemKinds() {
    return std::span(kKinds).first(static_cast<std::size_t>(FormKind::SoulGem) + 1);
}

const KindInfo& InfoOf(FormKind kind) {
    return kKinds[static_cast<std::size_t>(kind)];
}

const KindInfo* InfoOfType(RE::FormType type) {
    auto at = kByType[static_cast<std::uint8_t>(type)];
    return at < 0 ? nullptr : &kKinds[static_cast<std::size_t>(at)];
}

const KindInfo* InfoOfSignature(std::uint32_t signature) {
    // Once per record of a data file: a binary search of the sorted signatures.
    auto it = std::lower_bound(kBySignature.begin(), kBySignature.end(), signature,
                               [](auto& entry, std::uint32_t s) { return entry.first < s; });
    return it != kBySignature.end() && it->first == signature ? &kKinds[it->second] : nullptr;
}

const KindInfo* InfoOfWord(std::string_view word) {
    auto it = std::find_if(kKinds.begin(), kKinds.end(), [&](auto& k) { return k.word && word == k.word; });
    return it == kKinds.end() ? nullptr : &*it;
}

const char* KindName(FormKind kind) {
    auto* word = InfoOf(kind).word;
    return word ? word : "form";
}

bool IsItemKind(FormKind kind) {
    return InfoOf(kind).IsItem();
}

} // namespace sim
